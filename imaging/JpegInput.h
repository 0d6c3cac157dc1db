#pragma once
// What a JPEG file's data really holds, judged where libjpeg-turbo cannot.

#include <cstdint>
#include <cstdio>

namespace imaging {

// Bytes of entropy-coded data in the scans of the whole file (restart markers
// and stuffed zero bytes left out), counted without decoding. Reads through
// the descriptor, so the stream's position and buffer are left alone.
std::uint64_t jpegScanDataBytes(std::FILE* file);

} // namespace imaging

#pragma once
// Tiny files that claim far more than they hold, made byte by byte: a reader
// that believes their headers sets aside gigabytes or works for minutes before
// it notices. For the tests (a clear error, no output) and for the benchmark
// that measures time and memory on them. Also the parts of damaged files that
// no tool writes.

#include <string>
#include <vector>

namespace testsupport {

struct HostileFile {
    std::string name;  // file name with its extension
    std::string bytes; // the whole file
    std::string fault; // words of the reader's error that name what is wrong;
                       // empty for a valid file at the edge of a limit, which is read
};

// A 1 x 1 PNG whose ancillary chunk `type` ("tEXt", "iTXt", "zTXt") claims
// 0x7FFFFFFF bytes of data and holds a few.
std::string pngWithHugeChunk(const std::string& type);

// A GIF with a `width` x `height` screen and one 1 x 1 frame (35 bytes).
std::string gifWithHugeScreen(int width, int height);

// An 8-bit run-length coded BMP of `width` x `height` whose data is `data`
// (for example nothing, or an end-of-picture mark at once).
std::string rleBmp(int width, int height, const std::string& data);

// A baseline JPEG header (SOF0, DHT, SOS) for a `width` x `height` grey picture
// followed by a few bytes of data: far too little for its blocks.
std::string jpegWithHugeSize(int width, int height);

// An arithmetic-coded JPEG frame of `width` x `height` with three components
// and one scan, sequential or progressive (its first DC scan), whose data is
// `data` (none: the decoder would take zeros for the whole picture), with
// `comment` in a comment segment before the frame when it is not empty.
std::string arithmeticJpegWithHugeSize(int width, int height, bool progressive, const std::string& data = {},
                                       const std::string& comment = {});

// A valid 1-bit grey PNG of `width` x `height`, all black: some tens of KB.
std::string blackOneBitPng(int width, int height);

// A valid 1-bit BMP of `width` x `height`, all black.
std::string blackOneBitBmp(int width, int height);

// The blocks of a zlib stream that store `data` uncompressed, the last one
// marked final when `final` is set; without the stream's header and checksum.
std::string storedDeflateBlocks(const std::string& data, bool final);

// zlib's checksum (Adler-32) of `data`, as the stream stores it.
std::string adler32(const std::string& data);

// An 8-bit RGB PNG of `width` x `height` whose one IDAT chunk holds `zlib`.
std::string pngWithZlibStream(int width, int height, const std::string& zlib);

// Every kind of hostile header above, as the engine's tests and the benchmark use them.
std::vector<HostileFile> hostileFiles();

} // namespace testsupport

#pragma once
// What a JPEG file's data really holds, judged where libjpeg-turbo cannot.
//
// The arithmetic decoder takes the end of its data, by a marker or by the end
// of the file, as the start of an endless run of zero bytes: the coder leaves
// off the zero bytes that end a scan, so that is how a complete scan is read.
// A scan cut short reads on the same way and gives a picture whose rest is
// made up. The Huffman decoder has no such convention and reports the end.

#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

namespace imaging {

// Bytes of entropy-coded data in the scans of the whole file (restart markers
// and stuffed zero bytes left out), counted without decoding. Reads through
// the descriptor, so the stream's position and buffer are left alone.
std::uint64_t jpegScanDataBytes(std::FILE* file);

// The decoder's input from a file. Where the file ends inside the data of an
// arithmetic-coded scan, the decoder is handed the zero bytes that a complete
// scan leaves off, counted, before an end marker; an MCU that needs more of
// them than a complete scan ever does and is not made of what those zeros
// give (blocks that change nothing, or that repeat the MCU before) is a scan
// cut short: decoding ends with libjpeg's "Premature end of JPEG file".
// Elsewhere the end of the file is handled as libjpeg's stdio source does:
// the warning JWRN_JPEG_EOF and an end-of-image marker.
struct JpegFileInput {
    jpeg_source_mgr pub; // first: libjpeg sees only this
    std::FILE* file = nullptr;
    std::unique_ptr<JOCTET[]> buffer;
    bool startOfFile = true;
    bool lastDataRead = false; // the buffer holds the end of the file
    bool fileEnded = false;
    int zerosGiven = 0;
    // The watch on the arithmetic decoder of the current scan.
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
    bool decoding = false;
    int scan = 0;
    JDIMENSION mcu = 0;
    int lastDc[MAX_COMPS_IN_SCAN] = {};
    bool haveLastChange = false;
    int lastChange[C_MAX_BLOCKS_IN_MCU][DCTSIZE2] = {};
};

// Makes `input` the source of `cinfo`, reading `file` from its current position.
void attachJpegFileInput(j_decompress_ptr cinfo, JpegFileInput& input, std::FILE* file);

// Puts the watch on the entropy decoder of the scan about to be decoded, when
// the file is arithmetic-coded; libjpeg chooses a decoder for each scan, so
// this is called before every row that is decoded (the progress monitor).
void watchArithmeticDecoding(j_decompress_ptr cinfo);

} // namespace imaging

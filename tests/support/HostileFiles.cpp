/*
 * Builds hostile and edge-case image files in memory, byte by byte, from small big- and
 * little-endian integer encoders, a CRC-32 and a PNG chunk wrapper. Each builder returns the whole
 * file as a string. The PNG, GIF, BMP and JPEG builders write their headers field by field, so a
 * length or size can claim far more than the bytes that follow. blackOneBitPng goes through libpng
 * instead and yields a valid file. hostileFiles pairs the outputs with file names and expected
 * error words, and the zlib helpers let tests assemble their own IDAT streams for
 * pngWithZlibStream.
 */
#include "support/HostileFiles.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>

namespace testsupport {

namespace {

// Table-driven CRC-32, the checksum a PNG chunk stores over its type and data. The register starts
// at all ones and is inverted at the end.
std::uint32_t crc32(const std::string& bytes) {
    // The 256-entry table is built once, on the first call, by the lambda. A function-local static
    // is initialised only once, even across threads.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Eight shifts per entry, folding in the reflected polynomial whenever a 1 bit drops
            // out at the bottom.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG lengths, CRCs and dimensions and JPEG segment fields need.
// be32(1) gives 00 00 00 01.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Little-endian counterparts for BMP and GIF fields. The 16-bit ones keep only the low 16 bits, so
// a side above 65535 wraps.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string be16(unsigned v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// The length covers only the data. The CRC covers type plus data but not the length.
std::string pngChunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

} // namespace

// Signature, then a valid 1 x 1 IHDR, then a chunk header claiming 0x7FFFFFFF bytes, the largest a
// PNG chunk may declare. Only "Comment", a zero byte and "hello" follow, 13 bytes, with no CRC and
// no IEND, so the file ends deep inside the claimed chunk.
std::string pngWithHugeChunk(const std::string& type) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", be32(1) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5));
    png += be32(0x7FFFFFFFu) + type + "Comment" + std::string(1, '\0') + "hello";
    return png;
}

// The screen size goes into the logical screen descriptor whatever the single 1 x 1 frame covers.
// The file is 6 + 4 + 3 + 6 + 10 + 5 + 1 = 35 bytes for any size.
std::string gifWithHugeScreen(int width, int height) {
    std::string gif = "GIF89a";
    gif += le16(static_cast<unsigned>(width)) + le16(static_cast<unsigned>(height));
    gif += std::string("\x80\x00\x00", 3);                           // a global table of two colours
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);               // black, white
    gif += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10); // a 1 x 1 frame at 0,0
    // LZW, minimum code size 2: clear (4), index 0, end (5) in 3-bit codes.
    gif += std::string("\x02\x02\x44\x01\x00", 5);
    // The GIF trailer.
    gif += ";";
    return gif;
}

// File header (14), info header (40) and a two-entry palette (8) put the pixel data at offset 62.
// File size and image size follow data.size(), so only width and height overstate what is there.
std::string rleBmp(int width, int height, const std::string& data) {
    const std::uint32_t offset = 14 + 40 + 8;
    std::string bmp = "BM" + le32(offset + static_cast<std::uint32_t>(data.size())) + le32(0) + le32(offset);
    bmp += le32(40) + le32(static_cast<std::uint32_t>(width)) + le32(static_cast<std::uint32_t>(height));
    // One plane, 8 bits per pixel, compression 1 (RLE8), then the length of the coded data.
    bmp += le16(1) + le16(8) + le32(1) + le32(static_cast<std::uint32_t>(data.size()));
    bmp += le32(2835) + le32(2835) + le32(2) + le32(0);
    // Palette entries in blue, green, red, reserved order: index 0 black, index 1 white.
    bmp += std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
    return bmp + data;
}

std::string jpegWithHugeSize(int width, int height) {
    // Segment lengths count their own two bytes. DQT is 2 + 1 id byte + 64 entries = 67. SOF0 is 2
    // + precision 1 + height 2 + width 2 + component count 1 + one 3-byte component = 11.
    std::string jpeg("\xff\xd8", 2);
    // Quantisation table 0, all ones.
    jpeg += std::string("\xff\xdb", 2) + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
    // Baseline frame, one component, 1 x 1 sampling, table 0.
    jpeg += std::string("\xff\xc0", 2) + be16(11) + std::string(1, '\x08') + be16(static_cast<unsigned>(height)) +
            be16(static_cast<unsigned>(width)) + std::string("\x01\x01\x11\x00", 4);
    // DC table 0 and AC table 0, each with one 1-bit code for the symbol 0.
    const std::string counts = std::string(1, '\x01') + std::string(15, '\0');
    // Each DHT is 2 length bytes + the class/id byte + 16 code-length counts + one symbol = 20.
    // Class/id 0x00 is DC table 0, 0x10 is AC table 0.
    jpeg += std::string("\xff\xc4", 2) + be16(2 + 17 + 1) + std::string(1, '\x00') + counts + std::string(1, '\0');
    jpeg += std::string("\xff\xc4", 2) + be16(2 + 17 + 1) + std::string(1, '\x10') + counts + std::string(1, '\0');
    // SOS length 8 is 2 + component count + one selector/table pair + spectral start 0, end 63 and
    // the approximation byte.
    jpeg += std::string("\xff\xda", 2) + be16(8) + std::string("\x01\x01\x00\x00\x3f\x00", 6);
    // Sixteen bytes of coded zeros, a tiny share of what the blocks of a 16384 x 16384 frame need,
    // so a decoder runs out of data long before the end.
    jpeg += std::string(16, '\0');
    return jpeg + std::string("\xff\xd9", 2);
}

std::string arithmeticJpegWithHugeSize(int width, int height, bool progressive, const std::string& data,
                                       const std::string& comment) {
    // Same quantisation table as the baseline builder. Below, the frame length 17 is 2 + 1 + 2 + 2
    // + 1 + three 3-byte components. The scan length 12 is 2 + 1 + three 2-byte selectors + 3. The
    // scan's spectral end is 63 when sequential and 0 for a progressive first DC scan.
    std::string jpeg("\xff\xd8", 2);
    jpeg += std::string("\xff\xdb", 2) + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
    // The length counts its own two bytes, so 65000 characters give 65002, still within the 16-bit
    // field.
    if (!comment.empty())
        jpeg += std::string("\xff\xfe", 2) + be16(static_cast<unsigned>(comment.size() + 2)) + comment;
    // Frame: arithmetic coding (SOF9 sequential, SOF10 progressive), three
    // components with 1 x 1 sampling, all on table 0.
    jpeg += std::string("\xff", 1) + (progressive ? "\xca" : "\xc9") + be16(17) + std::string(1, '\x08') +
            be16(static_cast<unsigned>(height)) + be16(static_cast<unsigned>(width)) + std::string(1, '\x03') +
            std::string("\x01\x11\x00\x02\x11\x00\x03\x11\x00", 9);
    // One interleaved scan of the three: the whole picture, or its DC values.
    jpeg += std::string("\xff\xda", 2) + be16(12) + std::string("\x03\x01\x00\x02\x00\x03\x00", 7) +
            std::string(1, '\0') + std::string(1, progressive ? '\0' : '\x3f') + std::string(1, '\0');
    // data goes in raw between the scan header and EOI. With none, the decoder meets the end
    // marker at once.
    return jpeg + data + std::string("\xff\xd9", 2);
}

// On any libpng error, control comes back through setjmp with a nonzero value. The structs are
// then freed and an empty string is returned.
std::string blackOneBitPng(int width, int height) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // The write callback appends each piece of output to `out`, reached through the io pointer. No
    // flush callback is given.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    // One-bit grey, so a zero sample is black. Level 9 squeezes the all-zero rows, 2500 bytes each
    // at width 20000, down to tens of KB.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    // (width + 7) / 8 bytes per row, all zero. The same row is written height times.
    std::vector<png_byte> row((static_cast<std::size_t>(width) + 7) / 8, 0);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// BMP rows are padded to whole 4-byte words. Width 150000 gives (150000 + 31) / 32 = 4688 words =
// 18752 bytes per row, so a height of 2 makes 37504 bytes.
std::string blackOneBitBmp(int width, int height) {
    const std::uint32_t stride = ((static_cast<std::uint32_t>(width) + 31) / 32) * 4;
    const std::uint32_t offset = 14 + 40 + 8;
    const std::uint32_t size = stride * static_cast<std::uint32_t>(height);
    std::string bmp = "BM" + le32(offset + size) + le32(0) + le32(offset);
    bmp += le32(40) + le32(static_cast<std::uint32_t>(width)) + le32(static_cast<std::uint32_t>(height));
    // One bit per pixel, compression 0 (none). Palette index 0 is black, so all-zero data is an
    // all-black picture.
    bmp += le16(1) + le16(1) + le32(0) + le32(size);
    bmp += le32(2835) + le32(2835) + le32(2) + le32(0);
    bmp += std::string("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
    return bmp + std::string(size, '\0');
}

// Cuts data into stored blocks of at most 65535 bytes, the most LEN holds. Each block gets a
// header byte with BFINAL in bit 0 and type 00, then LEN and its one's complement NLEN. For
// example, 70000 bytes give blocks of 65535 and 4465, and only the second is final when `final` is
// set. The do-while emits one empty block for empty data.
std::string storedDeflateBlocks(const std::string& data, bool final) {
    std::string out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        const bool last = final && at + n == data.size();
        out += std::string(1, last ? '\x01' : '\x00') + le16(static_cast<unsigned>(n)) +
               le16(static_cast<unsigned>(n) ^ 0xFFFFu) + data.substr(at, n);
        at += n;
    } while (at < data.size());
    return out;
}

// a starts at 1 and b at 0, both modulo 65521, stored big-endian as b then a. "a" (97) gives a =
// 98 and b = 98, the bytes 00 62 00 62.
std::string adler32(const std::string& data) {
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return be32(b << 16 | a);
}

// The zlib bytes go unchanged into one IDAT, header and checksum included, followed by an empty
// IEND. IHDR uses the same depth and colour fields as pngWithHugeChunk, with the given size.
std::string pngWithZlibStream(int width, int height, const std::string& zlib) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                                std::string("\x08\x02\x00\x00\x00", 5));
    return png + pngChunk("IDAT", zlib) + pngChunk("IEND", "");
}

// Each entry is a file name, the bytes and the expected error words; an empty fault marks a file
// that must be read.
std::vector<HostileFile> hostileFiles() {
    const std::string chunk = "a chunk claims more data than the file holds";
    const std::string arithmetic = "the picture data is far too short for the picture's size";
    // The first BMP's data brings the file to exactly 1024 bytes. In RLE8, "\x05\x01" is one run
    // of five pixels of index 1 after which the data stops, and "\x00\x01" is the end-of-bitmap
    // escape, ending the picture at its start.
    return {
        {"text-chunk.png", pngWithHugeChunk("tEXt"), chunk},
        {"itxt-chunk.png", pngWithHugeChunk("iTXt"), chunk},
        {"ztxt-chunk.png", pngWithHugeChunk("zTXt"), chunk},
        {"huge-screen.gif", gifWithHugeScreen(46000, 46000), "the picture is too large"},
        {"large-screen.gif", gifWithHugeScreen(8192, 8192), "the screen is far larger than its picture"},
        {"huge-rle-ends-at-once.bmp", rleBmp(46000, 46000, std::string(1024 - 62, '\0')), "the picture is too large"},
        {"rle-truncated.bmp", rleBmp(8192, 8192, std::string("\x05\x01", 2)), "the picture data is truncated"},
        {"rle-end-of-picture-at-once.bmp", rleBmp(8192, 8192, std::string("\x00\x01", 2)),
         "the picture data covers only a small part of the picture"},
        {"huge-size.jpg", jpegWithHugeSize(16384, 16384), "premature end of data segment"},
        // Arithmetic coding takes next to nothing for an area of one colour: the
        // data must hold a byte for every 8,192 pixels of a picture beyond 16
        // megapixels, however the file is padded.
        {"huge-arithmetic.jpg", arithmeticJpegWithHugeSize(16384, 16384, false), arithmetic},
        {"huge-arithmetic-progressive.jpg", arithmeticJpegWithHugeSize(16384, 16384, true), arithmetic},
        {"huge-arithmetic-padded.jpg", arithmeticJpegWithHugeSize(16384, 16384, false, std::string(8, '\0')),
         arithmetic},
        {"huge-arithmetic-progressive-padded.jpg", arithmeticJpegWithHugeSize(16384, 16384, true, std::string(8, '\0')),
         arithmetic},
        {"huge-arithmetic-4k-padding.jpg", arithmeticJpegWithHugeSize(16384, 16384, false, std::string(4096, '\0')),
         arithmetic},
        {"huge-arithmetic-long-comment.jpg",
         arithmeticJpegWithHugeSize(16384, 16384, false, std::string(8, '\0'), std::string(65000, 'c')), arithmetic},
        {"large-arithmetic-padded.jpg", arithmeticJpegWithHugeSize(4100, 4100, false, std::string(2000, '\0')),
         arithmetic},
        {"huge-one-bit.png", blackOneBitPng(20000, 20000), "the picture is too large"},
        // Within the limit of a side, though wider than a JPEG may be: read.
        {"wide-one-bit.bmp", blackOneBitBmp(150000, 2), ""},
    };
}

} // namespace testsupport

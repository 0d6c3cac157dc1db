#include "imaging/BmpCodec.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// Extracts a bit field scaled to 0..255.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Field(std::uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    std::uint8_t get(std::uint32_t v) const {
        if (!mask) return 0;
        std::uint32_t x = (v & mask) >> shift;
        std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<std::uint8_t>(max ? (x * 255 + max / 2) / max : 0);
    }
};

// Walks a run-length stream from `pos` for a picture `h` rows high and calls
// paint(x, y, n, indexAt) for each run and each literal group: n pixels from
// (x, y), indexAt(i) the palette index of the i-th of them. An EInOutError from
// `fail` when the data ends before the stream does.
template <class Fail, class Paint>
void walkRle(const std::string& data, std::size_t pos, bool four, std::int64_t h, const Fail& fail,
             const Paint& paint) {
    auto nibbleOrByte = [four](unsigned i, unsigned b) { return four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b; };
    std::int64_t x = 0, y = 0;
    while (y < h) {
        if (pos + 2 > data.size()) throw fail("the picture data is truncated");
        const unsigned count = static_cast<unsigned char>(data[pos]);
        const unsigned value = static_cast<unsigned char>(data[pos + 1]);
        pos += 2;
        if (count > 0) {
            paint(x, y, count, [&](unsigned i) { return nibbleOrByte(i, value); });
            x += count;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (pos + 2 > data.size()) throw fail("the picture data is truncated");
            x += static_cast<unsigned char>(data[pos]);
            y += static_cast<unsigned char>(data[pos + 1]);
            pos += 2;
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (pos + bytes > data.size()) throw fail("the picture data is truncated");
            const std::size_t start = pos;
            paint(x, y, value, [&](unsigned i) {
                return nibbleOrByte(i, static_cast<unsigned char>(data[start + (four ? i / 2 : i)]));
            });
            x += value;
            pos += (bytes + 1) & ~std::size_t(1);
        }
    }
}

// How many pixels of a w x h picture a run-length stream sets (runs and literal
// groups, without what its gaps and an early end leave out): known before the
// picture is made.
template <class Fail>
std::uint64_t rleCoveredPixels(const std::string& data, std::size_t pos, bool four, std::int64_t w, std::int64_t h,
                               const Fail& fail) {
    std::uint64_t covered = 0;
    walkRle(data, pos, four, h, fail, [&](std::int64_t x, std::int64_t y, std::int64_t n, const auto&) {
        if (y < h && x < w) covered += static_cast<std::uint64_t>(std::min(n, w - x));
    });
    return covered;
}

// The error of a damaged file, naming it.
struct BmpFault {
    const std::string& path;
    EInOutError operator()(const std::string& what) const {
        return EInOutError("Cannot read the BMP file \"" + path + "\": " + what);
    }
};

// What the file header and the information header say.
struct BmpHeader {
    std::uint32_t offBits = 0;
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::int32_t xppm = 0;
    std::int32_t yppm = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t paletteEntry = 4;

    bool runLength() const { return compression == 1 || compression == 2; }
};

// The headers, the size check and the tests of compression and depth: a file
// that passes them has a picture of that size and a coding this reader knows.
BmpHeader readHeader(const std::string& data, const BmpFault& fail) {
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') throw fail("not a BMP file");
    BmpHeader h;
    h.offBits = le32(data, 10);
    h.headerSize = le32(data, 14);
    if (h.headerSize < 12 || 14 + static_cast<std::size_t>(h.headerSize) > data.size())
        throw fail("the header is damaged");
    if (h.headerSize == 12) {
        h.width = le16(data, 18);
        h.height = static_cast<std::int16_t>(le16(data, 20));
        h.bpp = le16(data, 24);
        h.paletteEntry = 3;
    } else {
        if (h.headerSize < 40) throw fail("the header is damaged");
        h.width = static_cast<std::int32_t>(le32(data, 18));
        h.height = static_cast<std::int32_t>(le32(data, 22));
        h.bpp = le16(data, 28);
        h.compression = le32(data, 30);
        h.xppm = static_cast<std::int32_t>(le32(data, 38));
        h.yppm = static_cast<std::int32_t>(le32(data, 42));
        h.colorsUsed = le32(data, 46);
        if (h.compression == 3 || h.compression == 6) {
            std::size_t at = h.headerSize >= 52 ? 54 : 14 + h.headerSize;
            if (at + 12 > data.size()) throw fail("the header is damaged");
            for (int i = 0; i < 3; ++i) h.masks[i] = le32(data, at + 4 * static_cast<std::size_t>(i));
        }
    }
    h.topDown = h.height < 0;
    if (h.topDown) h.height = -h.height;
    if (const char* fault = pictureSizeFault(h.width, h.height)) throw fail(fault);
    if (h.compression != 0 && h.compression != 1 && h.compression != 2 && h.compression != 3 && h.compression != 6)
        throw fail("the compression is not supported");
    if ((h.compression == 1 && h.bpp != 8) || (h.compression == 2 && h.bpp != 4)) throw fail("the header is damaged");
    if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
        throw fail("unsupported bit depth");
    return h;
}

// The colour table of a palette picture, filled up to 2^bpp entries with black;
// empty for a picture without one.
std::vector<Rgb> readPalette(const std::string& data, const BmpHeader& h, const BmpFault& fail) {
    std::vector<Rgb> palette;
    if (h.bpp > 8) return palette;
    std::size_t count = h.colorsUsed ? h.colorsUsed : (std::size_t(1) << h.bpp);
    if (count > 256) count = 256;
    std::size_t at = 14 + h.headerSize;
    if (h.compression == 3 && h.headerSize == 40) at += 12;
    for (std::size_t i = 0; i < count && at + h.paletteEntry * (i + 1) <= data.size(); ++i) {
        std::size_t p = at + h.paletteEntry * i;
        palette.push_back({static_cast<std::uint8_t>(data[p + 2]), static_cast<std::uint8_t>(data[p + 1]),
                           static_cast<std::uint8_t>(data[p])});
    }
    if (palette.empty()) throw fail("the colour table is missing");
    palette.resize(std::size_t(1) << h.bpp, Rgb{0, 0, 0});
    return palette;
}

// Bytes of one uncompressed row, padded to four.
std::size_t rowStride(const BmpHeader& h) {
    return ((static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.bpp) + 31) / 32) * 4;
}

// The data must back the picture before it is made: uncompressed rows must all
// be in the file; runs may leave most of the picture out, but a few bytes must
// not make gigabytes of background.
void checkDataBacksSize(const std::string& data, const BmpHeader& h, const BmpFault& fail) {
    if (h.offBits >= data.size()) throw fail("the picture data is missing");
    if (!h.runLength()) {
        if (h.offBits + rowStride(h) * static_cast<std::size_t>(h.height) > data.size())
            throw fail("the picture data is truncated");
        return;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    const std::uint64_t covered = rleCoveredPixels(data, h.offBits, h.compression == 2, h.width, h.height, fail);
    if (total > kUnbackedPixelsAllowed && covered < total / 16)
        throw fail("the picture data covers only a small part of the picture");
}

// Where file row `fileRow` goes in the picture: BMP rows run bottom-up unless
// the height was negative.
std::uint8_t* pictureRow(Bitmap& bitmap, const BmpHeader& h, std::int64_t fileRow) {
    const int y = static_cast<int>(h.topDown ? fileRow : h.height - 1 - fileRow);
    return bitmap.row(y);
}

// Paints a run-length coded picture over its first palette colour, which shows
// where the runs leave gaps.
void paintRunLength(Bitmap& bitmap, const std::string& data, const BmpHeader& h, const std::vector<Rgb>& palette,
                    const BmpFault& fail) {
    bitmap.fill(palette[0]);
    walkRle(data, h.offBits, h.compression == 2, h.height, fail,
            [&](std::int64_t x, std::int64_t y, std::int64_t n, const auto& indexAt) {
                if (y >= h.height) return;
                std::uint8_t* row = pictureRow(bitmap, h, y);
                for (std::int64_t i = 0; i < n && x + i < h.width; ++i) {
                    const Rgb c = palette[indexAt(static_cast<unsigned>(i))];
                    std::uint8_t* p = row + 3 * static_cast<std::size_t>(x + i);
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            });
}

// The bit fields of a 16- or 32-bit picture: the header's masks, or the
// format's defaults (5-5-5, 8-8-8).
std::array<Field, 3> colourFields(const BmpHeader& h) {
    if (h.compression == 3 || h.compression == 6) return {Field(h.masks[0]), Field(h.masks[1]), Field(h.masks[2])};
    if (h.bpp == 16) return {Field(0x7C00), Field(0x03E0), Field(0x001F)};
    if (h.bpp == 32) return {Field(0x00FF0000), Field(0x0000FF00), Field(0x000000FF)};
    return {Field(), Field(), Field()};
}

// Decodes the uncompressed rows.
void decodeRows(Bitmap& bitmap, const std::string& data, const BmpHeader& h, const std::vector<Rgb>& palette) {
    const std::array<Field, 3> fields = colourFields(h);
    const std::size_t stride = rowStride(h);
    const int w = static_cast<int>(h.width);
    for (std::int64_t row = 0; row < h.height; ++row) {
        const auto* in =
            reinterpret_cast<const unsigned char*>(data.data()) + h.offBits + stride * static_cast<std::size_t>(row);
        std::uint8_t* out = pictureRow(bitmap, h, row);
        for (int x = 0; x < w; ++x, out += 3) {
            Rgb c;
            switch (h.bpp) {
                case 1:
                    c = palette[(in[x >> 3] >> (7 - (x & 7))) & 1];
                    break;
                case 4:
                    c = palette[(x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4)];
                    break;
                case 8:
                    c = palette[in[x]];
                    break;
                case 24:
                    c = {in[3 * x + 2], in[3 * x + 1], in[3 * x]};
                    break;
                case 16: {
                    std::uint32_t v = std::uint32_t(in[2 * x]) | std::uint32_t(in[2 * x + 1]) << 8;
                    c = {fields[0].get(v), fields[1].get(v), fields[2].get(v)};
                    break;
                }
                default: {
                    const unsigned char* p = in + 4 * x;
                    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                      std::uint32_t(p[3]) << 24;
                    c = {fields[0].get(v), fields[1].get(v), fields[2].get(v)};
                }
            }
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
        }
    }
}

} // namespace

DecodedImage readBmp(const std::string& path) {
    const std::string data = platform::readWholeFile(path);
    const BmpFault fail{path};
    const BmpHeader header = readHeader(data, fail);
    const std::vector<Rgb> palette = readPalette(data, header, fail);
    checkDataBacksSize(data, header, fail);

    DecodedImage result;
    if (header.xppm > 0) result.dpiX = static_cast<int>(header.xppm * 0.0254 + 0.5);
    if (header.yppm > 0) result.dpiY = static_cast<int>(header.yppm * 0.0254 + 0.5);
    result.bitmap = Bitmap(static_cast<int>(header.width), static_cast<int>(header.height));
    if (header.runLength())
        paintRunLength(result.bitmap, data, header, palette, fail);
    else
        decodeRows(result.bitmap, data, header, palette);
    return result;
}

void writeBmp(std::FILE* out, const Bitmap& bitmap, int dpiX, int dpiY, const std::string& name) {
    if (bitmap.empty()) throw EInOutError("Cannot write an empty picture to \"" + name + "\"");
    const std::size_t stride = (static_cast<std::size_t>(bitmap.width()) * 3 + 3) & ~std::size_t(3);
    const std::uint64_t imageSize = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(bitmap.height());
    if (imageSize + 54 > 0xFFFFFFFFull) throw EInOutError("The picture is too large for a BMP file: \"" + name + "\"");
    std::string header(54, '\0');
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        header[at] = static_cast<char>(v);
        header[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // Pixels per metre; a resolution beyond a million dots per inch is stored as that.
    auto ppm = [](int dpi) {
        return static_cast<std::uint32_t>((dpi > 0 ? std::min(dpi, 1000000) : 72) / 0.0254 + 0.5);
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, static_cast<std::uint32_t>(imageSize + 54));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(bitmap.width()));
    put32(22, static_cast<std::uint32_t>(bitmap.height()));
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<std::uint32_t>(imageSize));
    put32(38, ppm(dpiX));
    put32(42, ppm(dpiY));
    platform::writeToStream(out, header.data(), header.size(), name);
    std::vector<std::uint8_t> line(stride, 0);
    for (int y = bitmap.height() - 1; y >= 0; --y) {
        const std::uint8_t* in = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, in += 3) {
            line[3 * static_cast<std::size_t>(x)] = in[2];
            line[3 * static_cast<std::size_t>(x) + 1] = in[1];
            line[3 * static_cast<std::size_t>(x) + 2] = in[0];
        }
        platform::writeToStream(out, line.data(), stride, name);
    }
}

} // namespace imaging

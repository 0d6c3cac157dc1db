#include "imaging/BmpCodec.h"

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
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

} // namespace

DecodedImage readBmp(const std::string& path) {
    const std::string data = platform::readWholeFile(path);
    auto fail = [&path](const std::string& what) {
        return EInOutError("Cannot read the BMP file \"" + path + "\": " + what);
    };
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') throw fail("not a BMP file");
    const std::uint32_t offBits = le32(data, 10);
    const std::uint32_t headerSize = le32(data, 14);
    if (headerSize < 12 || 14 + static_cast<std::size_t>(headerSize) > data.size()) throw fail("the header is damaged");
    std::int64_t width = 0, height = 0;
    int bpp = 0;
    std::uint32_t compression = 0, colorsUsed = 0;
    std::int32_t xppm = 0, yppm = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    std::size_t paletteEntry = 4;
    if (headerSize == 12) {
        width = le16(data, 18);
        height = static_cast<std::int16_t>(le16(data, 20));
        bpp = le16(data, 24);
        paletteEntry = 3;
    } else {
        if (headerSize < 40) throw fail("the header is damaged");
        width = static_cast<std::int32_t>(le32(data, 18));
        height = static_cast<std::int32_t>(le32(data, 22));
        bpp = le16(data, 28);
        compression = le32(data, 30);
        xppm = static_cast<std::int32_t>(le32(data, 38));
        yppm = static_cast<std::int32_t>(le32(data, 42));
        colorsUsed = le32(data, 46);
        if (compression == 3 || compression == 6) {
            std::size_t at = headerSize >= 52 ? 54 : 14 + headerSize;
            if (at + 12 > data.size()) throw fail("the header is damaged");
            for (int i = 0; i < 3; ++i) masks[i] = le32(data, at + 4 * static_cast<std::size_t>(i));
        }
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > 100000 || height > 100000) throw fail("the picture has no valid size");
    if (!pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        throw fail("the picture is too large");
    if (compression != 0 && compression != 1 && compression != 2 && compression != 3 && compression != 6)
        throw fail("the compression is not supported");
    if ((compression == 1 && bpp != 8) || (compression == 2 && bpp != 4)) throw fail("the header is damaged");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) throw fail("unsupported bit depth");

    std::vector<Rgb> palette;
    if (bpp <= 8) {
        std::size_t count = colorsUsed ? colorsUsed : (std::size_t(1) << bpp);
        if (count > 256) count = 256;
        std::size_t at = 14 + headerSize;
        if (compression == 3 && headerSize == 40) at += 12;
        for (std::size_t i = 0; i < count && at + paletteEntry * (i + 1) <= data.size(); ++i) {
            std::size_t p = at + paletteEntry * i;
            palette.push_back({static_cast<std::uint8_t>(data[p + 2]), static_cast<std::uint8_t>(data[p + 1]),
                               static_cast<std::uint8_t>(data[p])});
        }
        if (palette.empty()) throw fail("the colour table is missing");
        palette.resize(std::size_t(1) << bpp, Rgb{0, 0, 0});
    }
    if (offBits >= data.size()) throw fail("the picture data is missing");

    DecodedImage result;
    if (xppm > 0) result.dpiX = static_cast<int>(xppm * 0.0254 + 0.5);
    if (yppm > 0) result.dpiY = static_cast<int>(yppm * 0.0254 + 0.5);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // Uncompressed rows: the file must hold all of them before the picture is made.
    const std::size_t stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
    if (compression != 1 && compression != 2 && offBits + stride * static_cast<std::size_t>(h) > data.size())
        throw fail("the picture data is truncated");
    if (compression == 1 || compression == 2) {
        // Runs may leave most of the picture out; a few bytes must not make
        // gigabytes of background.
        const std::uint64_t total = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        const std::uint64_t covered = rleCoveredPixels(data, offBits, compression == 2, w, h, fail);
        if (total > kUnbackedPixelsAllowed && covered < total / 16)
            throw fail("the picture data covers only a small part of the picture");
    }
    result.bitmap = Bitmap(w, h);
    auto outRow = [&](int fileRow) { return result.bitmap.row(topDown ? fileRow : h - 1 - fileRow); };

    if (compression == 1 || compression == 2) {
        result.bitmap.fill(palette[0]);
        walkRle(data, offBits, compression == 2, h, fail,
                [&](std::int64_t x, std::int64_t y, std::int64_t n, const auto& indexAt) {
                    if (y >= h) return;
                    for (std::int64_t i = 0; i < n && x + i < w; ++i) {
                        const Rgb c = palette[indexAt(static_cast<unsigned>(i))];
                        std::uint8_t* p = outRow(static_cast<int>(y)) + 3 * static_cast<std::size_t>(x + i);
                        p[0] = c.r;
                        p[1] = c.g;
                        p[2] = c.b;
                    }
                });
        return result;
    }

    Field fields[3];
    if (compression == 3 || compression == 6) {
        for (int i = 0; i < 3; ++i) fields[i] = Field(masks[i]);
    } else if (bpp == 16) {
        fields[0] = Field(0x7C00);
        fields[1] = Field(0x03E0);
        fields[2] = Field(0x001F);
    } else if (bpp == 32) {
        fields[0] = Field(0x00FF0000);
        fields[1] = Field(0x0000FF00);
        fields[2] = Field(0x000000FF);
    }
    for (int row = 0; row < h; ++row) {
        const auto* in =
            reinterpret_cast<const unsigned char*>(data.data()) + offBits + stride * static_cast<std::size_t>(row);
        std::uint8_t* out = outRow(row);
        for (int x = 0; x < w; ++x, out += 3) {
            Rgb c;
            switch (bpp) {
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
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<std::uint8_t> line(stride, 0);
    for (int y = bitmap.height() - 1; ok && y >= 0; --y) {
        const std::uint8_t* in = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, in += 3) {
            line[3 * static_cast<std::size_t>(x)] = in[2];
            line[3 * static_cast<std::size_t>(x) + 1] = in[1];
            line[3 * static_cast<std::size_t>(x) + 2] = in[0];
        }
        ok = std::fwrite(line.data(), 1, stride, out) == stride;
    }
    if (!ok) throw EInOutError("Cannot write file \"" + name + "\". " + std::strerror(errno));
}

} // namespace imaging

/*
 * Reads and writes Photoshop PSD files. Reading loads the whole file into one string, then
 * readHeader, readSections, readResources, decodePlanes and composePicture run in that order over
 * it; each checks bounds before it indexes and throws damage as an EInOutError built by PsdFault.
 * Writing builds the header, the image resources and the layer records in memory and writes them
 * first. It then streams each layer's PackBits channels, and last a merged picture made from the
 * layers over the background. Only 8-bit RGB is written, while 8- or 16-bit RGB, CMYK, grey,
 * indexed and duotone files are read.
 */
#include "imaging/PsdCodec.h"

#include "imaging/ColorManagement.h"
#include "imaging/MetadataIO.h"
#include "imaging/PixelMemory.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Big-endian read of four bytes at `at`; the caller must already have checked that they lie inside
// the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}
std::uint16_t be16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]));
}

// Appends the low 16 bits of v, high byte first, and ignores higher bits: 0x1234 gives 0x12 then
// 0x34.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
// Big-endian, as two put16 calls of the high and the low half.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// Unpacks one PackBits row; false when the data runs out.
bool unpackBits(const std::string& in, std::size_t& pos, std::size_t end, std::uint8_t* out, std::size_t size) {
    std::size_t n = 0;
    while (n < size) {
        if (pos >= end) return false;
        // The signed header byte: 0..127 means header+1 literal bytes follow, -1..-127 means the
        // next byte repeated 1-header times, and -128 is a no-op that is skipped.
        int header = static_cast<signed char>(in[pos++]);
        if (header >= 0) {
            std::size_t count = static_cast<std::size_t>(header) + 1;
            if (pos + count > end) return false;
            // Output is clipped to the row size, but pos still moves past the whole run so that
            // the next row starts in the right place.
            std::size_t take = std::min(count, size - n);
            std::memcpy(out + n, in.data() + pos, take);
            n += take;
            pos += count;
        } else if (header != -128) {
            // For example, header -3 gives 4 copies of the next byte.
            std::size_t count = static_cast<std::size_t>(1 - header);
            if (pos >= end) return false;
            std::size_t take = std::min(count, size - n);
            std::memset(out + n, static_cast<unsigned char>(in[pos]), take);
            n += take;
            ++pos;
        }
    }
    return true;
}

// Width and height from a JPEG's frame header; 0 when not found.
void jpegSize(const std::string& jpeg, std::uint32_t& width, std::uint32_t& height) {
    width = height = 0;
    // Starts after the two-byte start-of-image marker; the walk also ends at the first position
    // that does not hold 0xFF.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[pos]) == 0xFF) {
        unsigned marker = static_cast<unsigned char>(jpeg[pos + 1]);
        std::size_t length = be16(jpeg, pos + 2);
        // Frame markers C0..CF, leaving out C4, C8 and CC, which share the range. The payload is a
        // length (2 bytes), a precision (1), a height (2) and a width (2), hence pos+5 and pos+7.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (pos + 9 <= jpeg.size()) {
                height = be16(jpeg, pos + 5);
                width = be16(jpeg, pos + 7);
            }
            return;
        }
        // Start of scan: entropy-coded data follows, with no more headers to walk.
        if (marker == 0xDA) return;
        // A segment's length counts its own two length bytes but not the marker.
        pos += 2 + length;
    }
}

// A length byte, then at most 255 bytes of the name, zero-padded so that the whole, length byte
// included, is a multiple of `multiple`. With 4, "Sky" takes 4 bytes and "Layer" takes 6 padded to
// 8.
std::string pascalName(const std::string& name, std::size_t multiple) {
    std::string text = name.substr(0, 255);
    std::string out;
    out += static_cast<char>(text.size());
    out += text;
    while (out.size() % multiple) out += '\0';
    return out;
}

// The name as UTF-16BE for the Unicode layer name block (UTF-8 decoded).
std::string utf16Name(const std::string& name) {
    std::vector<std::uint32_t> cps;
    for (std::size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        std::uint32_t cp = c;
        // The lead byte gives the number of continuation bytes, and 0x3F >> extra masks its
        // payload bits (0x1F, 0x0F, 0x07). For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29
        // = 0xE9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        ++i;
        for (int k = 0; k < extra && i < name.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(name[i]) & 0x3F);
        cps.push_back(cp);
    }
    std::string units;
    std::uint32_t count = 0;
    for (std::uint32_t cp : cps) {
        // A code point beyond the basic plane becomes a surrogate pair. For example, U+1F600 minus
        // 0x10000 is 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put16(units, 0xD800 + (cp >> 10));
            put16(units, 0xDC00 + (cp & 0x3FF));
            count += 2;
        } else {
            put16(units, cp);
            ++count;
        }
    }
    std::string out;
    // The count of UTF-16 units comes first, then the units, and the whole is padded to a multiple
    // of 4.
    put32(out, count);
    out += units;
    if (out.size() % 4) out.append(4 - out.size() % 4, '\0');
    return out;
}

// One channel of a bitmap, PackBits-compressed row by row: the row byte counts
// and the packed rows.
struct PackedChannel {
    // One entry per row, in row order, with the number of packed bytes that row produced.
    std::vector<std::uint16_t> counts;
    // All rows' packed bytes, back to back.
    std::string data;
};

// Takes channel `channel` of the interleaved RGB rows (every third byte) into a scratch row and
// packs it. With widths of at most 30000, a packed row stays at most 30235 bytes, so the count
// fits 16 bits.
PackedChannel packChannel(const Bitmap& bitmap, int channel) {
    PackedChannel packed;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.width()));
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* in = bitmap.row(y) + channel;
        for (int x = 0; x < bitmap.width(); ++x) row[static_cast<std::size_t>(x)] = in[3 * static_cast<std::size_t>(x)];
        std::size_t before = packed.data.size();
        packBits(row.data(), row.size(), packed.data);
        packed.counts.push_back(static_cast<std::uint16_t>(packed.data.size() - before));
    }
    return packed;
}

// The error of a damaged file, naming it.
struct PsdFault {
    // A reference to the caller's path, so the functor must not outlive it.
    const std::string& path;
    // Returns the error for the caller to throw.
    EInOutError operator()(const std::string& what) const {
        return EInOutError("Cannot read the PSD file \"" + path + "\": " + what);
    }
};

// What the file header says, and how many channels make the merged picture
// (3 RGB, 4 CMYK, 1 grey, indexed or duotone).
struct PsdHeader {
    // Channel count stored in the file, which can exceed the channels used.
    unsigned channels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned depth = 0;
    // Colour mode code: 1 grey, 2 indexed, 3 RGB, 4 CMYK, 8 duotone are accepted.
    unsigned mode = 0;
    // Channels read for the merged picture; extra ones such as alpha are skipped.
    unsigned needed = 0;
};

// The header, the size check and the tests of depth and colour mode.
PsdHeader readHeader(const std::string& data, const PsdFault& fail) {
    // The signature "8BPS" and version 1; offsets 6..11 are reserved, and the fixed header ends at
    // 26 bytes.
    if (data.size() < 26 || data.compare(0, 4, "8BPS") != 0 || be16(data, 4) != 1) throw fail("not a PSD file");
    PsdHeader h;
    h.channels = be16(data, 12);
    h.height = be32(data, 14);
    h.width = be32(data, 18);
    h.depth = be16(data, 22);
    h.mode = be16(data, 24);
    // Only 1..56 channels are accepted.
    if (h.channels == 0 || h.channels > 56) throw fail("the header is damaged");
    if (const char* fault = pictureSizeFault(h.width, h.height)) throw fail(fault);
    if (h.depth != 8 && h.depth != 16) throw fail("unsupported bit depth");
    // Any other mode (bitmap, multichannel, Lab) maps to 0 and is refused below.
    h.needed = h.mode == 3 ? 3 : h.mode == 4 ? 4 : (h.mode == 1 || h.mode == 2 || h.mode == 8) ? 1 : 0;
    if (h.needed == 0) throw fail("unsupported colour mode");
    if (h.channels < h.needed) throw fail("the header is damaged");
    // Indexed samples address a 256-entry table, so only 8 bits are taken.
    if (h.mode == 2 && h.depth != 8) throw fail("the header is damaged");
    return h;
}

// Where the colour table and the image resources lie, and where the merged
// picture's data begins (after the layer section, which is not read).
struct PsdSections {
    std::size_t colorStart = 0;
    std::size_t colorLength = 0;
    std::size_t resourceStart = 0;
    std::size_t resourceLength = 0;
    std::size_t pictureStart = 0;
};

// Three sections follow the header in order (colour mode data, image resources, layer and mask
// info), each with a 4-byte big-endian length before it.
PsdSections readSections(const std::string& data, const PsdFault& fail) {
    std::size_t pos = 26;
    auto section = [&](std::size_t& start) {
        if (pos + 4 > data.size()) throw fail("the file is truncated");
        std::size_t length = be32(data, pos);
        start = pos + 4;
        // The length is at most 0xFFFFFFFF, so the sum stays within size_t on a 64-bit build.
        if (start + length > data.size()) throw fail("the file is truncated");
        pos = start + length;
        return length;
    };
    PsdSections sections;
    sections.colorLength = section(sections.colorStart);
    sections.resourceLength = section(sections.resourceStart);
    std::size_t layerStart = 0;
    section(layerStart);
    // The layer section is skipped whole; the merged picture data starts right after it.
    sections.pictureStart = pos;
    return sections;
}

// The image resources that a reader hands on: resolution and ICC profile.
void readResources(const std::string& data, const PsdSections& sections, DecodedImage& result) {
    const std::size_t end = sections.resourceStart + sections.resourceLength;
    // Twelve bytes is the smallest resource: signature 4, id 2, empty name 2, size 4. A malformed
    // resource ends the walk quietly and keeps what was read so far.
    for (std::size_t r = sections.resourceStart; r + 12 <= end;) {
        if (data.compare(r, 4, "8BIM") != 0) break;
        unsigned id = be16(data, r + 4);
        std::size_t nameLength = static_cast<unsigned char>(data[r + 6]);
        // The Pascal name, length byte included, is padded to an even size: an empty name takes 2
        // bytes, and a 3-byte name takes 4.
        std::size_t sizeAt = r + 6 + ((nameLength + 2) & ~std::size_t(1));
        if (sizeAt + 4 > end) break;
        std::size_t size = be32(data, sizeAt);
        std::size_t body = sizeAt + 4;
        if (body + size > end) break;
        // Resolution info: 16.16 fixed horizontal value and a 2-byte unit at body, vertical ones
        // at body+8. Unit 2 is per centimetre: 28.35 times 2.54 rounds to 72.
        if (id == 1005 && size >= 16) {
            auto dpi = [&](std::size_t at) {
                double v = be32(data, at) / 65536.0;
                if (be16(data, at + 4) == 2) v *= 2.54;
                return static_cast<int>(v + 0.5);
            };
            result.dpiX = dpi(body);
            result.dpiY = dpi(body + 8);
        } else if (id == 1039) {
            // The ICC profile, kept whole.
            result.icc = data.substr(body, size);
        }
        // Resource data is padded to an even size.
        r = body + size + (size & 1);
    }
}

// The merged picture's channels, one plane of 8-bit samples each (the high
// byte of 16-bit ones). The file must hold the rows, or their byte counts,
// before any plane is made.
std::vector<PixelBuffer<std::uint8_t>> decodePlanes(const std::string& data, std::size_t pos, const PsdHeader& h,
                                                    const PsdFault& fail) {
    if (pos + 2 > data.size()) throw fail("the picture data is missing");
    // 0 for raw samples, 1 for PackBits rows; any other value is refused.
    const unsigned compression = be16(data, pos);
    pos += 2;
    const std::size_t bytesPerSample = h.depth / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) * bytesPerSample;
    if (compression == 0) {
        // Raw data needs only the used planes, each of height rows of rowBytes bytes; channels
        // after them are not read.
        if (pos + rowBytes * h.height * h.needed > data.size()) throw fail("the picture data is truncated");
    } else if (compression == 1) {
        // PackBits data starts with a 2-byte count for every row of every channel in the file,
        // extra channels included.
        if (pos + 2ull * h.height * h.channels > data.size()) throw fail("the picture data is truncated");
    } else {
        throw fail("unsupported compression");
    }
    // Every byte of a plane is written below before it is used.
    std::vector<PixelBuffer<std::uint8_t>> planes;
    for (unsigned c = 0; c < h.needed; ++c)
        planes.push_back(allocatePixels<std::uint8_t>(static_cast<std::size_t>(h.width) * h.height));
    std::vector<std::uint8_t> row(rowBytes);
    // Packed rows begin after the whole count table.
    std::size_t dataPos = compression == 1 ? pos + 2ull * h.height * h.channels : pos;
    for (unsigned c = 0; c < h.needed; ++c) {
        for (std::uint32_t y = 0; y < h.height; ++y) {
            if (compression == 0) {
                std::memcpy(row.data(), data.data() + dataPos, rowBytes);
                dataPos += rowBytes;
            } else {
                // Channel c's counts sit after c*height counts of the channels before it.
                std::size_t count = be16(data, pos + 2 * (static_cast<std::size_t>(c) * h.height + y));
                // Clamped so that unpackBits cannot read past the file; too few bytes there fail
                // as damage.
                std::size_t end = std::min(data.size(), dataPos + count);
                std::size_t p = dataPos;
                if (!unpackBits(data, p, end, row.data(), rowBytes)) throw fail("the picture data is damaged");
                dataPos += count;
                // A row that unpacked fully but whose count claims bytes beyond the file still
                // fails.
                if (dataPos > data.size()) throw fail("the picture data is truncated");
            }
            std::uint8_t* plane = planes[c].get() + static_cast<std::size_t>(y) * h.width;
            // A 16-bit sample is big-endian, so x*bytesPerSample picks its high byte.
            for (std::uint32_t x = 0; x < h.width; ++x) plane[x] = row[x * bytesPerSample];
        }
    }
    return planes;
}

// The planes combined into RGB by the colour mode: CMYK through the profile or
// the plain formula, indexed through the colour table, grey and duotone as grey.
Bitmap composePicture(const std::string& data, const PsdHeader& h, const PsdSections& sections,
                      const std::vector<PixelBuffer<std::uint8_t>>& planes, const std::string& cmykProfile) {
    Bitmap bitmap(static_cast<int>(h.width), static_cast<int>(h.height));
    std::unique_ptr<CmykConverter> converter;
    std::vector<std::uint8_t> cmyk;
    if (h.mode == 4) {
        // Built once; each interleaved CMYK row goes to it in turn.
        converter = std::make_unique<CmykConverter>(cmykProfile, true);
        cmyk.resize(static_cast<std::size_t>(h.width) * 4);
    }
    const std::size_t colorStart = sections.colorStart;
    for (std::uint32_t y = 0; y < h.height; ++y) {
        std::uint8_t* out = bitmap.row(static_cast<int>(y));
        std::size_t base = static_cast<std::size_t>(y) * h.width;
        if (h.mode == 4) {
            for (std::uint32_t x = 0; x < h.width; ++x)
                for (unsigned c = 0; c < 4; ++c) cmyk[x * 4 + c] = planes[c][base + x];
            converter->convertRow(cmyk.data(), out, static_cast<int>(h.width));
            continue;
        }
        for (std::uint32_t x = 0; x < h.width; ++x, out += 3) {
            if (h.mode == 3) {
                out[0] = planes[0][base + x];
                out[1] = planes[1][base + x];
                out[2] = planes[2][base + x];
            } else if (h.mode == 2) {
                std::size_t i = planes[0][base + x];
                // The table is 256 reds, then 256 greens, then 256 blues, and i is at most 255.
                // With a shorter table the index is shown as grey.
                if (sections.colorLength >= 768) {
                    out[0] = static_cast<std::uint8_t>(data[colorStart + i]);
                    out[1] = static_cast<std::uint8_t>(data[colorStart + 256 + i]);
                    out[2] = static_cast<std::uint8_t>(data[colorStart + 512 + i]);
                } else {
                    out[0] = out[1] = out[2] = static_cast<std::uint8_t>(i);
                }
            } else {
                // Grey and duotone: the one plane goes to all three channels.
                out[0] = out[1] = out[2] = planes[0][base + x];
            }
        }
    }
    return bitmap;
}

} // namespace

// Runs of 2..128 equal bytes become the header 1-run and the byte. Literal stretches of up to 128
// bytes end before any equal pair and get the header literal-1. For example, A A A B C gives FE A,
// then 01 B C.
void packBits(const std::uint8_t* data, std::size_t size, std::string& out) {
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = 1;
        while (i + run < size && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 2) {
            out += static_cast<char>(static_cast<signed char>(1 - static_cast<int>(run)));
            out += static_cast<char>(data[i]);
            i += run;
            continue;
        }
        std::size_t start = i;
        std::size_t literal = 0;
        while (i < size && literal < 128) {
            if (i + 1 < size && data[i] == data[i + 1]) break;
            ++i;
            ++literal;
        }
        out += static_cast<char>(literal - 1);
        out.append(reinterpret_cast<const char*>(data + start), literal);
    }
}

DecodedImage readPsd(const std::string& path, bool cmykThroughProfile) {
    const std::string data = platform::readWholeFile(path);
    const PsdFault fail{path};
    const PsdHeader header = readHeader(data, fail);
    const PsdSections sections = readSections(data, fail);
    DecodedImage result;
    readResources(data, sections, result);
    const std::vector<PixelBuffer<std::uint8_t>> planes = decodePlanes(data, sections.pictureStart, header, fail);
    // CMYK goes through the file's own profile only when asked; otherwise the converter gets an
    // empty one.
    result.bitmap = composePicture(data, header, sections, planes, cmykThroughProfile ? result.icc : std::string());
    // The bitmap is RGB, so only a profile whose colour space reads "RGB " is kept; after a CMYK
    // conversion its profile is dropped.
    if (iccColorSpace(result.icc) != "RGB ") result.icc.clear();
    return result;
}

void writePsd(std::FILE* out, const ImageView& view, const EmbeddedMetadata& metadata, const std::string& thumbnailJpeg,
              const std::string& name) {
    // The canvas is the largest width and height over all layers, and every layer is placed at its
    // top-left corner.
    int width = 0, height = 0;
    for (int i = 0; i < view.layerCount(); ++i) {
        width = std::max(width, view.layer(i).bitmap.width());
        height = std::max(height, view.layer(i).bitmap.height());
    }
    if (width == 0 || height == 0) throw EInOutError("Cannot write an empty picture to \"" + name + "\"");
    // 30000 pixels a side is the PSD limit.
    if (width > 30000 || height > 30000) throw EInOutError("The picture is too large for a PSD file: \"" + name + "\"");

    // Signature, version 1, six reserved bytes, 3 channels, height, width, 8 bits, mode 3 (RGB),
    // then an empty colour mode section.
    std::string head = "8BPS";
    put16(head, 1);
    head.append(6, '\0');
    put16(head, 3);
    put32(head, static_cast<std::uint32_t>(height));
    put32(head, static_cast<std::uint32_t>(width));
    put16(head, 8);
    put16(head, 3);
    put32(head, 0); // no colour mode data

    std::string resources;
    std::string resolution;
    // 16.16 fixed point: at most 65535 dots per inch.
    auto fixed = [](int dpi) { return static_cast<std::uint32_t>((dpi > 0 ? std::min(dpi, 65535) : 72)) << 16; };
    put32(resolution, fixed(metadata.dpiX));
    // Unit codes of 1: per inch, with the width shown in inches.
    put16(resolution, 1);
    put16(resolution, 1);
    put32(resolution, fixed(metadata.dpiY));
    put16(resolution, 1);
    put16(resolution, 1);
    resources += photoshopResource(1005, resolution);
    if (!metadata.iptc.empty()) resources += photoshopResource(1028, metadata.iptc);
    if (!metadata.icc.empty()) resources += photoshopResource(1039, metadata.icc);
    if (!thumbnailJpeg.empty()) {
        std::uint32_t tw = 0, th = 0;
        jpegSize(thumbnailJpeg, tw, th);
        // No thumbnail is written when the JPEG's frame header gives no size.
        if (tw && th) {
            std::string thumb;
            // The thumbnail record: format 1 (JPEG), width, height, 24-bit row bytes padded to 4,
            // total size, JPEG size, 24 bits, 1 plane, then the JPEG. A width of 161 gives 484 row
            // bytes.
            std::uint32_t widthBytes = (tw * 24 + 31) / 32 * 4;
            put32(thumb, 1);
            put32(thumb, tw);
            put32(thumb, th);
            put32(thumb, widthBytes);
            put32(thumb, widthBytes * th);
            put32(thumb, static_cast<std::uint32_t>(thumbnailJpeg.size()));
            put16(thumb, 24);
            put16(thumb, 1);
            thumb += thumbnailJpeg;
            resources += photoshopResource(1036, thumb);
        }
    }
    if (!metadata.xmp.empty()) resources += photoshopResource(1060, metadata.xmp);
    // The length of the resource section precedes it.
    put32(head, static_cast<std::uint32_t>(resources.size()));
    head += resources;

    // Layers: records, then the channel data of every layer in order.
    std::string records;
    put16(records, static_cast<std::uint32_t>(view.layerCount()));
    std::vector<std::array<PackedChannel, 3>> packed;
    for (int i = 0; i < view.layerCount(); ++i) {
        const Layer& layer = view.layer(i);
        std::array<PackedChannel, 3> channels;
        for (int c = 0; c < 3; ++c) channels[static_cast<std::size_t>(c)] = packChannel(layer.bitmap, c);
        // Bounds top, left, bottom, right: every layer is placed at 0,0 with its own size.
        put32(records, 0);
        put32(records, 0);
        put32(records, static_cast<std::uint32_t>(layer.bitmap.height()));
        put32(records, static_cast<std::uint32_t>(layer.bitmap.width()));
        put16(records, 3);
        for (int c = 0; c < 3; ++c) {
            const PackedChannel& ch = channels[static_cast<std::size_t>(c)];
            put16(records, static_cast<std::uint32_t>(c));
            // Channel ids 0, 1, 2 for red, green, blue. Each length counts the 2-byte compression
            // field, the row counts and the packed rows written later.
            put32(records, static_cast<std::uint32_t>(2 + 2 * ch.counts.size() + ch.data.size()));
        }
        // Blend signature and the normal blend mode.
        records += "8BIMnorm";
        records += static_cast<char>(255); // opacity
        records += '\0';                   // clipping: base
        records += '\0';                   // flags: visible
        records += '\0';                   // filler
        std::string extra;
        put32(extra, 0); // no layer mask
        put32(extra, 0); // no blending ranges
        extra += pascalName(layer.name, 4);
        std::string unicodeName = utf16Name(layer.name);
        extra += "8BIMluni";
        put32(extra, static_cast<std::uint32_t>(unicodeName.size()));
        extra += unicodeName;
        // The length of the extra data (mask, blending ranges, names) precedes it.
        put32(records, static_cast<std::uint32_t>(extra.size()));
        records += extra;
        packed.push_back(std::move(channels));
    }
    // The layer info counts the records, which begin with the layer count, plus all channel data,
    // padded to an even size.
    std::uint64_t layerInfoSize = records.size();
    for (const auto& channels : packed)
        for (const PackedChannel& ch : channels) layerInfoSize += 2 + 2 * ch.counts.size() + ch.data.size();
    const bool pad = layerInfoSize & 1;
    if (pad) ++layerInfoSize;
    // The sizes are 32-bit fields, with room left for the length fields written around the layer
    // info.
    if (layerInfoSize + 12 > 0xFFFFFFFFull)
        throw EInOutError("The picture is too large for a PSD file: \"" + name + "\"");
    // The layer and mask section holds the layer info length field, the layer info and the 4-byte
    // global mask length.
    put32(head, static_cast<std::uint32_t>(layerInfoSize + 4 + 4));
    put32(head, static_cast<std::uint32_t>(layerInfoSize));
    head += records;

    // The channel data below must follow in the same layer and channel order as the records.
    platform::writeToStream(out, head.data(), head.size(), name);
    auto writeChannel = [&](const PackedChannel& ch, bool withCompression) {
        std::string prefix;
        if (withCompression) put16(prefix, 1);
        for (std::uint16_t count : ch.counts) put16(prefix, count);
        platform::writeToStream(out, prefix.data(), prefix.size(), name);
        platform::writeToStream(out, ch.data.data(), ch.data.size(), name);
    };
    for (const auto& channels : packed)
        for (const PackedChannel& ch : channels) writeChannel(ch, true);
    std::string tail;
    // The pad byte matches the one counted in layerInfoSize.
    if (pad) tail += '\0';
    put32(tail, 0); // no global layer mask
    // The merged picture has one compression field, then all three count tables, then all packed
    // data, hence the two loops below.
    put16(tail, 1); // merged picture: PackBits
    platform::writeToStream(out, tail.data(), tail.size(), name);
    // The layer channels are released before the merged bitmap is made.
    packed.clear();

    // The merged picture: the layers drawn in order over the background.
    Bitmap merged(width, height, view.background);
    for (int i = 0; i < view.layerCount(); ++i) {
        const Bitmap& b = view.layer(i).bitmap;
        // Layers are copied without blending, each later one replacing what is under its top-left
        // rectangle.
        for (int y = 0; y < b.height(); ++y) std::memcpy(merged.row(y), b.row(y), b.stride());
    }
    std::array<PackedChannel, 3> channels;
    for (int c = 0; c < 3; ++c) channels[static_cast<std::size_t>(c)] = packChannel(merged, c);
    for (const PackedChannel& ch : channels) {
        std::string counts;
        for (std::uint16_t count : ch.counts) put16(counts, count);
        platform::writeToStream(out, counts.data(), counts.size(), name);
    }
    for (const PackedChannel& ch : channels) platform::writeToStream(out, ch.data.data(), ch.data.size(), name);
}

} // namespace imaging

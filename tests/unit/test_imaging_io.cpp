// Image files through the view: readers and writers of every format, checked
// with independent tools (exiftool, tiffinfo, ImageMagick) and libraries.

#include "platform/AtomicFile.h"
#include "imaging/ColorManagement.h"
#include "imaging/FileKind.h"
#include "imaging/FormatSet.h"
#include "imaging/ImageView.h"
#include "imaging/JpegInput.h"
#include "platform/Exceptions.h"
#include "platform/UnfinishedFiles.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

using imaging::Bitmap;
using imaging::FileFormat;
using imaging::ImageView;
using imaging::Rgb;
using imaging::TiffCompression;
using testsupport::meanDifference;
using testsupport::TempDir;
using testsupport::toolOutput;
using testsupport::trimmed;

namespace fs = std::filesystem;

namespace {

// Red ramps from 0 to 255 across x, green down y, and blue mixes both, so no two nearby pixels
// match and a shifted or swapped channel shows. With w = 67, x = 33 gives red 33 * 255 / 66 = 127.
// w and h must be at least 2, since both are divided by their value minus 1.
Bitmap pattern(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(x, y,
                       Rgb{static_cast<std::uint8_t>(x * 255 / (w - 1)), static_cast<std::uint8_t>(y * 255 / (h - 1)),
                           static_cast<std::uint8_t>((x * 7 + y * 13) & 0xFF)});
    return b;
}

// The bitmap is assigned into the view's current layer; the view's params keep their defaults.
ImageView viewWith(const Bitmap& b) {
    ImageView v;
    v.bitmap() = b;
    return v;
}

// True if any entry in dir has a name starting with a dot; rfind with position 0 tests only for
// that prefix, which is where hidden staging files of an interrupted write would show up.
bool leftovers(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".", 0) == 0) return true;
    return false;
}

} // namespace

// ------------------------------------------------------------------ round trips

struct RoundTripCase {
    const char* name;
    FileFormat format;
    TiffCompression compression;
    bool lossless;
    // A substring looked for in the compression field that ImageMagick's identify prints; nullptr
    // skips that check for formats where it is not compared.
    const char* identifyCompression; // what ImageMagick reports, or nullptr
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// One case per format: save with explicit resolution and compression, check the file with
// identify, then read it back through the view and compare size, resolution and pixels.
TEST_P(RoundTrip, WritesAndReadsBackPixelsAndResolution) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    fs::path file = dir / c.name;
    ImageView out = viewWith(pattern(67, 41));
    out.params.dpiX = 300;
    out.params.dpiY = 150;
    out.params.jpegQuality = 95;
    out.params.tiffCompression = c.compression;
    out.saveToFile(file.string(), c.format);
    // A completed save leaves no hidden temporary file beside the target.
    EXPECT_FALSE(leftovers(dir.path()));

    // An independent reader sees the size, the resolution and the compression.
    std::string info = trimmed(
        toolOutput({"identify", "-units", "PixelsPerInch", "-format", "%w %h %x %y %C\\n", file.string() + "[0]"}));
    EXPECT_EQ(info.substr(0, 6), "67 41 ") << info;
    // The resolutions are searched for anywhere in the line, since identify may print them with
    // decimals.
    EXPECT_NE(info.find("300"), std::string::npos) << info;
    EXPECT_NE(info.find("150"), std::string::npos) << info;
    if (c.identifyCompression) {
        EXPECT_NE(info.find(c.identifyCompression), std::string::npos) << info;
    }

    ImageView in;
    in.loadFromFile(file.string());
    EXPECT_EQ(in.width(), 67);
    EXPECT_EQ(in.height(), 41);
    EXPECT_EQ(in.params.dpiX, 300);
    EXPECT_EQ(in.params.dpiY, 150);
    // The writer leaves the view's picture as it was.
    EXPECT_TRUE(out.bitmap() == pattern(67, 41));
    if (c.lossless) {
        EXPECT_TRUE(in.bitmap() == out.bitmap());
    } else {
        // JPEG is lossy, so it only needs to stay close: a mean difference under 8 at quality 95.
        EXPECT_LT(meanDifference(in.bitmap(), out.bitmap()), 8.0);
    }
    if (c.format == FileFormat::Tiff) {
        // Only TIFF records its compression back into the view's params on reading.
        EXPECT_EQ(in.params.tiffCompression, c.compression);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(RoundTripCase{"a.jpg", FileFormat::Jpeg, TiffCompression::None, false, "JPEG"},
                      RoundTripCase{"a.tif", FileFormat::Tiff, TiffCompression::None, true, "None"},
                      RoundTripCase{"b.tif", FileFormat::Tiff, TiffCompression::Lzw, true, "LZW"},
                      RoundTripCase{"c.tif", FileFormat::Tiff, TiffCompression::PackBits, true, "RLE"},
                      RoundTripCase{"a.png", FileFormat::Png, TiffCompression::None, true, nullptr},
                      RoundTripCase{"a.bmp", FileFormat::Bmp, TiffCompression::None, true, nullptr},
                      RoundTripCase{"a.psd", FileFormat::Psd, TiffCompression::None, true, nullptr}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "a.jpg" becomes
        // "a_jpg".
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// A resolution beyond what a format holds is stored as the largest it holds,
// not as a number that wrapped around.
TEST(ImagingFiles, HugeResolutionIsStoredAsTheLargestTheFormatHolds) {
    TempDir dir;
    ImageView v = viewWith(pattern(8, 6));
    // The largest int as dots per inch, far beyond any resolution field the formats can store.
    v.params.dpiX = v.params.dpiY = std::numeric_limits<int>::max();
    // The expected ceiling per format: 1000000 for PNG and BMP, 65535 for PSD and JPEG.
    const std::vector<std::pair<std::string, int>> cases = {
        {"big.png", 1000000}, {"big.bmp", 1000000}, {"big.psd", 65535}, {"big.jpg", 65535}};
    for (const auto& [name, dpi] : cases) {
        SCOPED_TRACE(name);
        // No format is passed, so the writer is chosen from the file's extension.
        v.saveToFile((dir / name).string());
        ImageView in;
        in.loadFromFile((dir / name).string());
        EXPECT_EQ(in.params.dpiX, dpi);
        EXPECT_EQ(in.params.dpiY, dpi);
    }
}

TEST(ImagingJpeg, WriterSettingsReachTheFile) {
    TempDir dir;
    ImageView v = viewWith(pattern(64, 64));
    v.params.jpegQuality = 40;
    v.params.jpegProgressive = true;
    v.params.jpegOptimalHuffman = true;
    fs::path file = dir / "p.jpg";
    v.saveToFile(file.string());
    // identify's %Q reports the stored quality and %[interlace] reports "JPEG" for a progressive
    // file.
    EXPECT_EQ(trimmed(toolOutput({"identify", "-format", "%Q %[interlace]", file.string()})), "40 JPEG");
    v.params.jpegProgressive = false;
    v.params.jpegQuality = 90;
    // Writing over the same file with new settings must reflect them, so no setting lingers from
    // the earlier save.
    v.saveToFile(file.string());
    EXPECT_EQ(trimmed(toolOutput({"identify", "-format", "%Q %[interlace]", file.string()})), "90 None");
}

// Files made by ImageMagick in depths, colour models and layouts the view's own writers may not
// produce must all arrive as 8-bit RGB of the right colour.
TEST(ImagingFiles, ReadsImageMagickVariantsAsEightBitRgb) {
    TempDir dir;
    struct Case {
        const char* file;
        std::vector<std::string> options;
        Rgb expected;
    };
    // Every file is 16 x 8, filled with one colour.
    const std::vector<Case> cases = {
        {"grey.png", {"xc:gray50", "-type", "Grayscale"}, Rgb{127, 127, 127}},
        {"deep.png", {"xc:#3366cc", "-depth", "16"}, Rgb{0x33, 0x66, 0xcc}},
        {"palette.png", {"xc:#3366cc", "-type", "Palette", "PNG8:"}, Rgb{0x33, 0x66, 0xcc}},
        {"alpha.png", {"xc:#3366cc80"}, Rgb{0x33, 0x66, 0xcc}},
        {"deep.tif", {"xc:#3366cc", "-depth", "16"}, Rgb{0x33, 0x66, 0xcc}},
        {"grey.tif", {"xc:gray50", "-type", "Grayscale"}, Rgb{127, 127, 127}},
        {"tiled.tif", {"xc:#3366cc", "-define", "tiff:tile-geometry=16x16"}, Rgb{0x33, 0x66, 0xcc}},
        {"cmyk.tif", {"xc:red", "-colorspace", "CMYK"}, Rgb{255, 0, 0}},
        {"anim.gif", {"xc:#3366cc", "xc:red"}, Rgb{0x33, 0x66, 0xcc}},
        {"pal8.bmp", {"xc:#3366cc", "-type", "Palette", "BMP3:"}, Rgb{0x33, 0x66, 0xcc}},
        {"rle.bmp", {"xc:#3366cc", "-type", "Palette", "-compress", "RLE", "BMP3:"}, Rgb{0x33, 0x66, 0xcc}},
        {"v5.bmp", {"xc:#3366cc"}, Rgb{0x33, 0x66, 0xcc}},
        {"im.psd", {"xc:#3366cc"}, Rgb{0x33, 0x66, 0xcc}},
        {"deep.psd", {"xc:#3366cc", "-depth", "16"}, Rgb{0x33, 0x66, 0xcc}},
        {"cmyk.psd", {"xc:red", "-colorspace", "CMYK"}, Rgb{255, 0, 0}},
        {"grey.psd", {"xc:gray50", "-type", "Grayscale"}, Rgb{127, 127, 127}},
        {"grey.jpg", {"xc:gray50", "-type", "Grayscale"}, Rgb{127, 127, 127}},
        {"cmyk.jpg", {"xc:red", "-colorspace", "CMYK"}, Rgb{255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> argv = {"convert", "-size", "16x8"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string target = (dir / c.file).string();
        // An option ending in ':' is an output-format prefix such as "PNG8:" or "BMP3:", which
        // ImageMagick reads only when glued to the front of the output path, so it is moved from
        // the options onto the target.
        if (!argv.empty() && argv.back().back() == ':') {
            target = argv.back() + target;
            argv.pop_back();
        }
        argv.push_back(target);
        toolOutput(argv);
        ImageView v;
        v.loadFromFile((dir / c.file).string());
        ASSERT_EQ(v.width(), 16);
        ASSERT_EQ(v.height(), 8);
        // The GIF is made of two frames; reading must take the first colour and, with no
        // resolution stored, default to 72 dpi.
        if (std::string(c.file) == "anim.gif") {
            EXPECT_EQ(v.params.dpiX, 72); // no resolution in the file
            EXPECT_EQ(v.params.dpiY, 72);
        }
        Rgb p = v.bitmap().pixel(5, 3);
        // A tolerance of 3 per channel absorbs rounding from grey, 16-bit and CMYK conversions;
        // gray50 arrives as 127.
        EXPECT_NEAR(p.r, c.expected.r, 3);
        EXPECT_NEAR(p.g, c.expected.g, 3);
        EXPECT_NEAR(p.b, c.expected.b, 3);
    }
}

TEST(ImagingFiles, ExtensionChoosesTheReaderAndContentStandsInWhereItChoosesNone) {
    TempDir dir;
    ImageView v = viewWith(pattern(20, 10));
    v.saveToFile((dir / "real.png").string());
    // The same PNG under an upper-case extension, no extension and an extension that names no
    // picture reader; all three must load by content.
    fs::copy_file(dir / "real.png", dir / "UPPER.PNG");
    fs::copy_file(dir / "real.png", dir / "noext");
    fs::copy_file(dir / "real.png", dir / "photo.pdf");
    for (const char* name : {"UPPER.PNG", "noext", "photo.pdf"}) {
        ImageView in;
        in.loadFromFile((dir / name).string());
        EXPECT_TRUE(in.bitmap() == v.bitmap()) << name;
    }
    // An extension that names a reader wins over the content: a PNG named
    // .jpg goes to the JPEG reader, which refuses it with a clear error.
    fs::copy_file(dir / "real.png", dir / "named.jpg");
    try {
        ImageView wrong;
        wrong.loadFromFile((dir / "named.jpg").string());
        // Reached only if loading did not throw.
        ADD_FAILURE() << "a PNG named .jpg was read";
    } catch (const EInOutError& e) {
        // The error must name both the reader that refused the file and the file itself.
        EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("named.jpg"), std::string::npos) << e.what();
    }
    testsupport::writeFile(dir / "junk.xyz", std::string(300, 'q'));
    ImageView in;
    // A known 3 x 3 picture lets the checks below see that a failed load leaves the view
    // untouched.
    in.bitmap() = Bitmap(3, 3, Rgb{1, 2, 3});
    EXPECT_THROW(in.loadFromFile((dir / "junk.xyz").string()), EInOutError);
    EXPECT_EQ(in.width(), 3); // the view keeps what it had
    EXPECT_THROW(in.loadFromFile((dir / "missing.jpg").string()), EFOpenError);
    // A directory path fails at opening, like a missing file, not as a format error.
    EXPECT_THROW(in.loadFromFile(dir.path().string()), EFOpenError);
    // A pipe or a device is no picture file; reading one might never end.
    testsupport::Deadline deadline("reading a FIFO or a device");
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    EXPECT_THROW(in.loadFromFile((dir / "pipe.bmp").string()), EFOpenError);
    // The zero device, made in the test's folder; a user other than root may
    // make none and links to the system's.
    if (::geteuid() == 0)
        ASSERT_EQ(::mknod((dir / "zero.psd").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    else
        fs::create_symlink("/dev/zero", dir / "zero.psd");
    EXPECT_THROW(in.loadFromFile((dir / "zero.psd").string()), EFOpenError);
    // After every failed load above, the view still holds the 3 x 3 picture.
    EXPECT_EQ(in.width(), 3);
}

// ------------------------------------------------------------------ damaged files

TEST(ImagingFiles, TruncatedAndCorruptFilesGiveAClearError) {
    TempDir dir;
    ImageView v = viewWith(pattern(120, 90));
    const std::vector<std::string> names = {"t.jpg", "t.tif", "t.png", "t.bmp", "t.psd", "t.gif"};
    // The GIF comes from ImageMagick; the loop below saves every other format through the view's
    // writers.
    toolOutput({"convert", "-size", "120x90", "gradient:red-blue", (dir / "t.gif").string()});
    for (const std::string& name : names) {
        if (name != "t.gif") v.saveToFile((dir / name).string());
        const std::string good = testsupport::readFile(dir / name);
        struct Damage {
            const char* what;
            std::string bytes;
            bool mustFail;
        };
        std::string flipped = good;
        // Inverts up to 64 bytes starting a third of the way in, stopping at the end for a short
        // file.
        for (std::size_t i = good.size() / 3; i < good.size() / 3 + 64 && i < good.size(); ++i)
            flipped[i] = static_cast<char>(~flipped[i]);
        std::string zeroHeader = good;
        // Overwrites bytes 4 to 39 with 0xff, bounded by the file's size.
        for (std::size_t i = 4; i < 40 && i < good.size(); ++i) zeroHeader[i] = '\xff';
        // Truncated and empty files must fail; flipped bytes and a damaged header may either load
        // or fail, but any failure must name the file.
        const std::vector<Damage> damages = {
            {"half", good.substr(0, good.size() / 2), true},
            {"header only", good.substr(0, 20), true},
            {"empty", std::string(), true},
            {"flipped bytes", flipped, false},
            {"bad header", zeroHeader, false},
        };
        for (const Damage& d : damages) {
            SCOPED_TRACE(name + " " + d.what);
            fs::path broken = dir / ("broken_" + name);
            testsupport::writeFile(broken, d.bytes);
            ImageView in;
            try {
                in.loadFromFile(broken.string());
                EXPECT_FALSE(d.mustFail) << "loaded a damaged file";
            } catch (const Exception& e) {
                EXPECT_NE(std::string(e.what()).find("broken_" + name), std::string::npos) << e.what();
            }
        }
    }
}

TEST(ImagingFiles, RandomlyDamagedFilesNeverCrashTheReaders) {
    TempDir dir;
    ImageView v = viewWith(pattern(40, 30));
    // Metadata and an EXIF thumbnail are set before saving, so the readers also meet whatever
    // extra blocks the writers store.
    v.params.exifSoftware = "X";
    v.params.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
    v.refreshExifThumbnail();
    v.params.tiffCompression = TiffCompression::Lzw;
    std::vector<std::string> names = {"f.jpg", "f.tif", "f.png", "f.bmp", "f.psd"};
    for (const std::string& name : names) v.saveToFile((dir / name).string());
    toolOutput({"convert", "-size", "40x30", "gradient:red-blue", (dir / "f.gif").string()});
    toolOutput({"convert", "-size", "40x30", "gradient:red-blue", "-type", "Palette", "-compress", "RLE",
                "BMP3:" + (dir / "r.bmp").string()});
    names.push_back("f.gif");
    names.push_back("r.bmp");
    // A fixed seed makes every run apply the same damage, so a failure can be reproduced.
    std::mt19937 random(20240501);
    for (const std::string& name : names) {
        const std::string good = testsupport::readFile(dir / name);
        // The damaged copy keeps the original's extension, so the same reader is chosen.
        const std::string ext = name.substr(name.rfind('.'));
        for (int i = 0; i < 40; ++i) {
            std::string bytes = good;
            // Between 1 and 6 damages per copy; the empty check guards the modulo below against a
            // zero range.
            for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n && !bytes.empty(); ++k) {
                // Damage mostly the headers, sometimes anywhere; sometimes cut the file.
                std::size_t range = (random() % 2) ? std::min<std::size_t>(bytes.size(), 200) : bytes.size();
                std::size_t at = random() % range;
                // Three kinds of damage: a random byte, a 0xff or 0 byte, or cutting the file just
                // after the chosen position.
                switch (random() % 3) {
                    case 0:
                        bytes[at] = static_cast<char>(random());
                        break;
                    case 1:
                        bytes[at] = (random() % 2) ? '\xff' : '\0';
                        break;
                    default:
                        bytes.resize(at + 1);
                        break;
                }
            }
            fs::path file = dir / ("damaged" + ext);
            testsupport::writeFile(file, bytes);
            // Kind detection also runs on every damaged file; its result is ignored, only that it
            // returns matters.
            imaging::FormatSet().detectFileKind(file.string());
            ImageView in;
            // Either a clear error of the suite, or a real picture: never an
            // empty one passed off as loaded, and never another kind of error.
            try {
                in.loadFromFile(file.string());
                // A load that does not throw must hand back a real picture, never an empty bitmap.
                EXPECT_FALSE(in.bitmap().empty()) << name << " damage " << i;
            } catch (const Exception&) {}
        }
    }
}

// ------------------------------------------------------------------ hostile headers

namespace {

// The standard reflected CRC-32 that PNG uses, computed bit by bit over bytes [from, to). The term
// 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed in without a branch.
std::uint32_t crc32(const std::string& bytes, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= static_cast<unsigned char>(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the low 16 bits of v little-endian at at and at + 1; the string must already be long
// enough, as operator[] does not grow it.
void putLe16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void putLe32(std::string& s, std::size_t at, std::uint32_t v) {
    putLe16(s, at, v & 0xFFFF);
    putLe16(s, at + 2, v >> 16);
}
// Big-endian counterpart of putLe16, most significant byte first.
void putBe16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void putBe32(std::string& s, std::size_t at, std::uint32_t v) {
    putBe16(s, at, v >> 16);
    putBe16(s, at + 2, v & 0xFFFF);
}

// A GIF whose screen and only frame claim w x h, with a few bytes of picture data.
std::string hostileGif(std::uint32_t w, std::uint32_t h) {
    std::string s = "GIF89a";
    // Seven zero bytes hold the screen descriptor, whose width and height are then written at
    // offsets 6 and 8.
    s.append(7, '\0');
    putLe16(s, 6, w);
    putLe16(s, 8, h);
    s[10] = '\x80'; // global colour table of 2 entries
    s += std::string("\0\0\0\xff\xff\xff", 6);
    // The image descriptor starts with ','; position stays zero and the frame claims the same w x
    // h as the screen.
    std::string frame(10, '\0');
    frame[0] = ',';
    putLe16(frame, 5, w);
    putLe16(frame, 7, h);
    s += frame;
    s += std::string("\x02\x02\x4c\x01\x00\x3b", 6); // LZW data for a pixel or two, trailer
    return s;
}

// A little-endian TIFF of w x h pixels at `bits` bits, grey or RGB, with 16 bytes of strip data.
std::string hostileTiff(std::uint32_t w, std::uint32_t h, unsigned bits, bool rgb) {
    std::string s("II*\0\x08\0\0\0", 8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // The strip data goes right after the directory: 8 header bytes, a 2-byte entry count, 9
    // entries of 12 bytes and a 4-byte next-directory offset, 8 + 2 + 108 + 4 = 122.
    const std::uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    // Width, height and bit depth come from the arguments and the rgb flag picks two values; one
    // strip at dataAt holds the 16 bytes appended at the end, far less than w x h pixels need.
    const std::vector<Entry> entries = {{256, 4, w},
                                        {257, 4, h},
                                        {258, 3, bits},
                                        {259, 3, 1},
                                        {262, 3, rgb ? 2u : 1u},
                                        {273, 4, dataAt},
                                        {277, 3, rgb ? 3u : 1u},
                                        {278, 4, h},
                                        {279, 4, 16}};
    // The directory is an entry count, 12-byte entries and a zero next-directory offset, which
    // ends the chain after this one directory.
    std::string ifd(2 + entries.size() * 12 + 4, '\0');
    putLe16(ifd, 0, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 2 + 12 * i;
        putLe16(ifd, at, entries[i].tag);
        putLe16(ifd, at + 2, entries[i].type);
        putLe32(ifd, at + 4, 1);
        // Type 3 entries take a 16-bit value, the others a 32-bit one, matching how a TIFF reader
        // decodes the value field by type.
        if (entries[i].type == 3)
            putLe16(ifd, at + 8, entries[i].value);
        else
            putLe32(ifd, at + 8, entries[i].value);
    }
    return s + ifd + std::string(16, '\x55');
}

} // namespace

// Files whose headers claim enormous pictures (beyond what any reader should
// try to hold, or far beyond the data that follows) fail with a clear error
// before the reader sets aside memory for the claimed size.
TEST(ImagingFiles, HostileHeadersWithHugeSizesFailCleanly) {
    TempDir dir;
    ImageView v = viewWith(pattern(40, 30));
    // Real files from the view's writers serve as templates, so only the size fields are false and
    // every other part still parses.
    for (const char* name : {"s.jpg", "s.png", "s.bmp", "s.psd"}) v.saveToFile((dir / name).string());
    toolOutput({"convert", "-size", "40x30", "gradient:red-blue", "-type", "Palette", "-compress", "RLE",
                "BMP3:" + (dir / "r.bmp").string()});
    const std::string jpeg = testsupport::readFile(dir / "s.jpg");
    const std::string png = testsupport::readFile(dir / "s.png");
    const std::string bmp = testsupport::readFile(dir / "s.bmp");
    const std::string rle = testsupport::readFile(dir / "r.bmp");
    const std::string psd = testsupport::readFile(dir / "s.psd");

    auto jpegOf = [&](std::uint32_t w, std::uint32_t h) {
        std::string s = jpeg;
        // Assumes the saved JPEG contains an FF C0 frame header; height is written 5 bytes after
        // the marker and width 7 bytes after it.
        std::size_t sof = s.find("\xff\xc0");
        putBe16(s, sof + 5, h);
        putBe16(s, sof + 7, w);
        return s;
    };
    auto pngOf = [&](std::uint32_t w, std::uint32_t h) {
        std::string s = png;
        putBe32(s, 16, w);
        putBe32(s, 20, h);
        // Recomputes the checksum of the header chunk after the size change, so the file is
        // refused for its size and not for a bad CRC.
        putBe32(s, 29, crc32(s, 12, 29));
        return s;
    };
    // Takes the template by value so the same function serves both the plain and the RLE BMP.
    auto bmpOf = [](std::string s, std::uint32_t w, std::uint32_t h) {
        putLe32(s, 18, w);
        putLe32(s, 22, h);
        return s;
    };
    auto psdOf = [&](std::uint32_t w, std::uint32_t h) {
        std::string s = psd;
        // The PSD header holds the height before the width.
        putBe32(s, 14, h);
        putBe32(s, 18, w);
        return s;
    };
    // The "huge" sizes exceed any plausible limit; the "large" ones look possible but 30000 x
    // 30000 is 900 million pixels, 2.7 GB at three bytes each, backed by only a few bytes of data.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"huge.jpg", jpegOf(65500, 65500)},
        {"huge.png", pngOf(100000, 100000)},
        {"wide.png", pngOf(1000000, 3000)},
        {"huge.bmp", bmpOf(bmp, 100000, 100000)},
        {"large.bmp", bmpOf(bmp, 30000, 30000)},
        {"huge_rle.bmp", bmpOf(rle, 100000, 100000)},
        {"huge.psd", psdOf(100000, 100000)},
        {"large.psd", psdOf(30000, 30000)},
        {"huge.gif", hostileGif(65535, 65535)},
        {"large.gif", hostileGif(30000, 30000)},
        {"huge.tif", hostileTiff(100000, 100000, 8, true)},
        {"large.tif", hostileTiff(30000, 30000, 8, true)},
        {"large_bilevel.tif", hostileTiff(30000, 30000, 1, false)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        testsupport::writeFile(dir / name, bytes);
        ImageView in;
        try {
            in.loadFromFile((dir / name).string());
            ADD_FAILURE() << "loaded a file with a hostile header";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no clear error: " << e.what();
        }
        // A refused file leaves the new view with no picture.
        EXPECT_TRUE(in.bitmap().empty());
    }
}

// A grey progressive JPEG whose coefficients are sent in single-coefficient
// bands, each refined bit by bit: 704 valid scans, every one a pass over the
// whole picture.
void writeManyScanJpeg(const fs::path& file) {
    // Each band adds one first scan at point transform 10 and ten refinement scans stepping the
    // bit from 10 down to 1, 11 scans in all; the DC band plus 63 AC bands give 64 x 11 = 704.
    std::vector<jpeg_scan_info> scans;
    auto add = [&](int ss, int se) {
        scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, ss, se, 0, 10});
        for (int k = 10; k >= 1; --k) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, ss, se, k, k - 1});
    };
    add(0, 0);
    for (int coefficient = 1; coefficient <= 63; ++coefficient) add(coefficient, coefficient);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // ASSERT_NE returns from this void function on failure, leaving the test without a file.
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = 32;
    cinfo.image_height = 16;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // jpeg_set_defaults resets the scan script, so the custom one must be set after it; scans must
    // stay alive until compression ends.
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(32);
    // One grey ramp row, 0 to 248 in steps of 8, written for all 16 lines.
    for (int x = 0; x < 32; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 8);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

// A JPEG with hundreds of scans is refused (each scan costs a pass over the
// whole picture, so a large one would keep the reader busy for hours); an
// ordinary progressive JPEG loads.
TEST(ImagingFiles, JpegWithHundredsOfScansIsRefusedProgressiveLoads) {
    TempDir dir;
    writeManyScanJpeg(dir / "scans.jpg");
    ImageView in;
    try {
        in.loadFromFile((dir / "scans.jpg").string());
        ADD_FAILURE() << "a JPEG with 704 scans was read";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("scans.jpg"), std::string::npos) << e.what();
    }
    ImageView v = viewWith(pattern(40, 30));
    v.params.jpegProgressive = true;
    v.params.jpegQuality = 95;
    v.saveToFile((dir / "progressive.jpg").string());
    // A progressive JPEG from the view's own writer has a normal number of scans and must still
    // load and stay close to the source.
    in.loadFromFile((dir / "progressive.jpg").string());
    EXPECT_LT(meanDifference(in.bitmap(), v.bitmap()), 8.0);
}

// The bytes of scan data that a JPEG file holds, which must back the size of
// an arithmetic-coded picture: counted from the markers alone, without the
// segments around them, stuffed zero bytes, restart markers and fill bytes.
TEST(ImagingJpeg, ScanDataIsCountedFromTheMarkers) {
    auto segment = [](char marker, const std::string& payload) {
        // The 2-byte big-endian length counts itself plus the payload, as JPEG segment lengths do.
        const std::size_t length = payload.size() + 2;
        return std::string("\xff", 1) + marker + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
               payload;
    };
    const std::string soi("\xff\xd8", 2), eoi("\xff\xd9", 2);
    const std::string sos = segment('\xda', std::string("\x01\x01\x00\x00\x3f\x00", 6));
    // The payload contains bytes that look like markers, so a counter must skip segments by their
    // length instead of scanning for FF.
    const std::string tables = segment('\xc4', std::string("\x00\xff\xda\xff", 4)); // marker-like bytes inside
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t expected;
    };
    // A stuffed FF 00 counts as one data byte; restart markers, fill FFs before a marker and
    // anything after the end-of-image marker count nothing; a file that does not start as a JPEG
    // counts 0.
    const Case cases[] = {
        {"plain data", soi + sos + "abc" + eoi, 3},
        {"a stuffed zero byte",
         soi + sos +
             std::string("a\xff\x00"
                         "b",
                         4) +
             eoi,
         3},
        {"restart markers",
         soi + sos +
             std::string("ab\xff\xd0"
                         "cd\xff\xd7"
                         "e",
                         9) +
             eoi,
         5},
        {"two scans with tables between", soi + sos + "abc" + tables + sos + "de" + eoi, 5},
        {"fill bytes before a marker", soi + sos + std::string("ab\xff\xff\xff", 5) + eoi, 2},
        {"bytes between segments", soi + tables + "junk" + sos + "ab" + eoi, 2},
        {"a comment", soi + segment('\xfe', sos + "comment") + sos + "ab" + eoi, 2},
        {"the file ends in the data", soi + sos + "abcd", 4},
        {"data after the end of the image", soi + sos + "ab" + eoi + sos + "cd", 2},
        {"no JPEG", "GIF89a" + sos + "ab", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(dir / "scan.jpg", c.bytes);
        std::FILE* file = std::fopen((dir / "scan.jpg").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // jpegScanDataBytes reads from an open FILE*; the test opens and closes it around each
        // call.
        EXPECT_EQ(imaging::jpegScanDataBytes(file), c.expected);
        std::fclose(file);
    }
}

// ------------------------------------------------------------------ file kinds

TEST(ImagingFiles, UnfinishedFilesAreRemovedForASignalHandlerAndFinishedOnesStay) {
    TempDir dir;
    {
        // Files written and dropped earlier leave no trace behind.
        for (int i = 0; i < 40; ++i) platform::AtomicFile dropped((dir / "dropped.jpg").string());
    }
    platform::AtomicFile done((dir / "done.jpg").string());
    std::fputs("complete", done.stream());
    done.commit();
    // Unnamed while written where the file system allows it: nothing shows.
    platform::AtomicFile unnamed((dir / "unnamed.png").string());
    std::fputs("half", unnamed.stream());
    std::fflush(unnamed.stream());
    // Elsewhere a hidden name, which the handler removes.
    platform::AtomicFile open((dir / "open.tif").string(), platform::AtomicFile::Staging::Named);
    std::fputs("half", open.stream());
    std::fflush(open.stream());
    ASSERT_TRUE(std::filesystem::exists(open.tempPath()));
    ASSERT_FALSE(open.unnamed());
    // A temporary file of another kind (the input of a conversion tool), named for removal.
    const std::string toolInput = (dir / "tmpAB12cd").string();
    testsupport::writeFile(toolInput, "picture for the tool");
    // Registers a file the writers did not create, so the cleanup removes it too.
    platform::rememberUnfinishedFile(toolInput.c_str());

    // The call a signal handler would make while writers are still open.
    platform::removeUnfinishedFiles();
    EXPECT_FALSE(std::filesystem::exists(open.tempPath()));
    EXPECT_FALSE(std::filesystem::exists(toolInput));
    EXPECT_EQ(testsupport::readFile(dir / "done.jpg"), "complete");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // Only the committed file remains: the named temporary and the tool's input are gone and the
    // unnamed file never showed.
    EXPECT_EQ(names, std::vector<std::string>{"done.jpg"});
}

TEST(ImagingFileKind, TellsKindsByContentNotByName) {
    TempDir dir;
    ImageView v = viewWith(pattern(16, 16));
    v.saveToFile((dir / "photo.pdf").string(), FileFormat::Jpeg);
    v.saveToFile((dir / "a.tif").string());
    v.saveToFile((dir / "a.png").string());
    v.saveToFile((dir / "a.bmp").string());
    v.saveToFile((dir / "a.psd").string());
    toolOutput({"convert", "-size", "8x8", "xc:red", (dir / "a.gif").string()});
    // Files that are no picture still get a nonzero kind from their content; the same kind is
    // expected for a marker at the start and after 100 spaces, while text, empty files, folders
    // and missing files get 0.
    testsupport::writeFile(dir / "x.jpg", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
    testsupport::writeFile(dir / "late.pdf", std::string(100, ' ') + "%PDF-1.7\n");
    testsupport::writeFile(dir / "a.ps", "%!PS-Adobe-3.0\n");
    testsupport::writeFile(dir / "a.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(40, '\0'));
    testsupport::writeFile(
        dir / "a.wmv",
        std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + std::string(40, '\0'));
    testsupport::writeFile(dir / "a.mpg", std::string("\0\0\x01\xBA", 4) + std::string(40, '\0'));
    testsupport::writeFile(dir / "a.mp4", std::string("\0\0\0\x18"
                                                      "ftypisom",
                                                      12) +
                                              std::string(40, '\0'));
    testsupport::writeFile(dir / "a.crw", std::string("II\x1a\0\0\0HEAPCCDR", 14) + std::string(40, '\0'));
    testsupport::writeFile(dir / "a.txt", "hello, world\n");
    testsupport::writeFile(dir / "empty.jpg", "");
    fs::create_directory(dir / "folder.jpg");

    const std::vector<std::pair<std::string, int>> expected = {
        {"photo.pdf", imaging::kindJpeg},
        {"a.tif", imaging::kindTiff},
        {"a.png", imaging::kindPng},
        {"a.bmp", imaging::kindBmp},
        {"a.psd", imaging::kindPsd},
        {"a.gif", imaging::kindGif},
        {"x.jpg", 18},
        {"late.pdf", 18},
        {"a.ps", 17},
        {"a.avi", 15},
        {"a.wmv", 22},
        {"a.mpg", 23},
        {"a.mp4", 23},
        {"a.crw", 20},
        {"a.txt", 0},
        {"empty.jpg", 0},
        {"folder.jpg", 0},
        {"missing.jpg", 0},
    };
    const imaging::FormatSet formats;
    for (const auto& [name, kind] : expected)
        EXPECT_EQ(formats.detectFileKind((dir / name).string()).kind, kind) << name;
}

// A kind of 0 either means "no picture" or "could not look": only the second
// may change by itself, so a lister looks again.
TEST(ImagingFileKind, SaysWhetherTheFileCouldBeRead) {
    TempDir dir;
    testsupport::writeFile(dir / "a.txt", "hello, world\n");
    testsupport::writeFile(dir / "locked.jpg", "\xFF\xD8\xFF\xE0");
    // With no permissions the file cannot be opened, except by root, which reads it regardless.
    fs::permissions(dir / "locked.jpg", fs::perms::none);
    fs::create_directory(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    const bool root = ::geteuid() == 0; // reads whatever the permissions say
    struct Case {
        std::string name;
        int kind;
        imaging::FileAccess access;
    };
    // A kind of 0 comes with an access result that tells a readable non-picture apart from a file
    // that could not be opened and from a path that is not a regular file.
    const std::vector<Case> cases = {
        {"a.txt", imaging::kindUnknown, imaging::FileAccess::Read},
        {"missing.jpg", imaging::kindUnknown, imaging::FileAccess::Unreadable},
        {"locked.jpg", root ? imaging::kindJpeg : imaging::kindUnknown,
         root ? imaging::FileAccess::Read : imaging::FileAccess::Unreadable},
        {"folder.jpg", imaging::kindUnknown, imaging::FileAccess::NotAFile},
        {"pipe.jpg", imaging::kindUnknown, imaging::FileAccess::NotAFile},
    };
    const imaging::FormatSet formats;
    // Opening a FIFO for reading can block; the deadline turns a hang into a failure.
    testsupport::Deadline deadline("looking at a FIFO");
    for (const Case& c : cases) {
        const imaging::DetectedKind detected = formats.detectFileKind((dir / c.name).string());
        EXPECT_EQ(detected.kind, c.kind) << c.name;
        EXPECT_EQ(detected.access, c.access) << c.name;
    }
}

TEST(ImagingFileKind, UnusablePluginsAreSkippedSilently) {
    imaging::FormatSet formats;
    formats.addPlugin("no-such-plugin.so");
    formats.addPlugin("/no/such/folder/other.so");
    // A library that loads but is no plug-in is skipped like one that cannot be found.
    formats.addPlugin("libm.so.6"); // loads, but is no plug-in
    EXPECT_TRUE(formats.pluginFormats().empty());
    EXPECT_EQ(formats.kindForExtension("x.dng"), 0);
    // Extension lookup ignores case: "x.JPG" maps to the built-in JPEG kind.
    EXPECT_EQ(formats.kindForExtension("x.JPG"), imaging::kindJpeg);
}

// Two owners of format sets never change each other's reading.
TEST(ImagingFileKind, RemovingAFormatChangesOnlyItsOwnSet) {
    TempDir dir;
    ImageView v = viewWith(pattern(8, 8));
    v.saveToFile((dir / "a.png").string());
    imaging::FormatSet withoutPng;
    withoutPng.removeFormat(imaging::kindPng);
    const imaging::FormatSet all;
    EXPECT_EQ(withoutPng.kindForExtension("a.png"), 0);
    EXPECT_EQ(all.kindForExtension("a.png"), imaging::kindPng);
    ImageView in;
    // The loader takes the format set as an argument; the set without PNG cannot read the file,
    // while a separate full set still can.
    EXPECT_THROW(in.loadFromFile((dir / "a.png").string(), withoutPng), EInOutError);
    in.loadFromFile((dir / "a.png").string(), all);
    EXPECT_EQ(in.width(), 8);
}

// ------------------------------------------------------------------ layers

TEST(ImagingView, LayersAddCopyAndRemove) {
    ImageView v;
    // A new view already has one layer, with an empty bitmap.
    EXPECT_EQ(v.layerCount(), 1);
    EXPECT_TRUE(v.bitmap().empty());
    v.bitmap() = Bitmap(4, 3, Rgb{9, 9, 9});
    v.layer(0).name = "first";
    // addLayer returns the new layer's index and makes it current.
    EXPECT_EQ(v.addLayer(), 1);
    EXPECT_EQ(v.currentLayer(), 1);
    v.copyLayer(0, 1);
    EXPECT_EQ(v.layer(1).name, "first");
    EXPECT_TRUE(v.layer(1).bitmap == v.layer(0).bitmap);
    // Changing the copy leaves the source's pixels as they were, so copyLayer duplicates the
    // pixels.
    v.layer(1).bitmap.setPixel(0, 0, Rgb{1, 1, 1});
    EXPECT_EQ(v.layer(0).bitmap.pixel(0, 0), (Rgb{9, 9, 9}));
    v.addLayer();
    v.setCurrentLayer(0);
    // Removing a layer above the current one keeps the current index at 0.
    v.removeLayer(2);
    EXPECT_EQ(v.layerCount(), 2);
    EXPECT_EQ(v.currentLayer(), 0);
    // Index 2 is out of range once two layers remain, and throws EListError.
    EXPECT_THROW(v.setCurrentLayer(2), EListError);
    v.removeLayer(1);
    // The last remaining layer cannot be removed.
    EXPECT_THROW(v.removeLayer(0), EListError);
}

// Moving a layer hands its pixels over instead of copying them: the engine
// relies on it to hold a one-layer output's picture once.
TEST(ImagingView, MoveLayerHandsThePixelsOver) {
    ImageView v;
    v.bitmap() = Bitmap(4, 3, Rgb{9, 8, 7});
    v.layer(0).name = "first";
    const std::uint8_t* pixels = v.bitmap().data();
    v.addLayer();
    v.moveLayer(0, 1);
    EXPECT_EQ(v.layer(1).name, "first");
    // The same pixel buffer address shows the move handed the pixels over instead of copying them.
    EXPECT_EQ(v.layer(1).bitmap.data(), pixels);
    EXPECT_EQ(v.layer(1).bitmap.pixel(3, 2), (Rgb{9, 8, 7}));
    // The source layer is left with an empty bitmap but keeps its name.
    EXPECT_TRUE(v.layer(0).bitmap.empty());
    EXPECT_EQ(v.layer(0).name, "first");
    // Moving a layer onto itself keeps its pixels.
    v.moveLayer(1, 1);
    EXPECT_EQ(v.layer(1).bitmap.data(), pixels);
    // A move to an index out of range throws and leaves the source's pixels in place.
    EXPECT_THROW(v.moveLayer(1, 2), EListError);
    EXPECT_EQ(v.layer(1).bitmap.data(), pixels);
}

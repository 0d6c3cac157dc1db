// End-to-end tests of the engine on inputs made to hurt it: tiny pictures whose
// headers claim gigabytes, JPEG files that end early or only lack their final
// marker, PNG data that does not inflate, and configuration files that are no
// regular files or far too large.
// Time and memory on the hostile pictures are measured by bench/hostile_files.sh.

#include "test_kalvex_support.h"

#include "support/HostileFiles.h"
#include "support/TestImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kalvextest;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The run failed with one error line of the given class, status 1.
void expectErrorLine(const RunResult& r, const std::string& prefix) {
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = testsupport::splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
}

} // namespace

// Each file fails with a clear error line naming it, status 1, and leaves no
// output, and the error names the file's fault; a valid file at the edge of a
// limit is read and written. The engine runs with 2 GiB of address space (not
// under the address sanitizer, which reserves far more), so a reader that
// believes the header fails for want of memory, not with output.
TEST(KalvexHostile, PicturesThatClaimFarMoreThanTheyHold) {
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<std::string> limit;
#else
    const std::vector<std::string> limit = {"prlimit", "--as=2147483648"};
#endif
    for (const testsupport::HostileFile& file : testsupport::hostileFiles()) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        writeFile(dir / file.name, file.bytes);
        std::vector<std::string> argv = limit;
        // TIFF takes any size that a reader takes.
        for (const std::string& a :
             {kalvexPath(), file.name, std::string("out.tif"), std::string("AUTOMATIC"), std::string("/silent")})
            argv.push_back(a);
        RunOptions options;
        options.cwd = dir.path();
        RunResult r = testsupport::run(argv, options);
        if (file.fault.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(exifTag(dir / "out.tif", "ImageSize"), exifTag(dir / file.name, "ImageSize"));
            continue;
        }
        expectErrorLine(r, "EInOutError: ");
        EXPECT_NE(r.out.find(file.name), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(file.fault), std::string::npos) << r.out;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{file.name});
    }
}

namespace {

// The pixels of a picture file, as ImageMagick's signature of them.
std::string pixelSignature(const fs::path& file) {
    return identify(file, "%#");
}

// The engine reads `name` in `dir` as the picture `reference` there (a BMP or
// PNG that an independent decoder wrote): its outputs of both hold the same
// pixels, so both gave it the same picture.
void expectReadAs(const fs::path& dir, const std::string& name, const std::string& reference) {
    RunResult r = kalvex({name, name + ".bmp", "AUTOMATIC", "/silent"}, dir);
    ASSERT_EQ(r.status, 0) << r.out;
    RunResult ref = kalvex({reference, reference + ".out.bmp", "AUTOMATIC", "/silent"}, dir);
    ASSERT_EQ(ref.status, 0) << ref.out;
    EXPECT_EQ(pixelSignature(dir / (name + ".bmp")), pixelSignature(dir / (reference + ".out.bmp")));
}

// The run refused the file: one error line that names it and `fault`, no output.
void expectRefused(const fs::path& dir, const std::string& name, const std::string& fault) {
    RunResult r = kalvex({name, name + ".bmp", "AUTOMATIC", "/silent"}, dir);
    expectErrorLine(r, "EInOutError: ");
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fault), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / (name + ".bmp")));
}

// The picture that libjpeg's djpeg decodes from `jpeg` in `dir`, as a BMP there.
std::string djpegBmp(const fs::path& dir, const std::string& jpeg) {
    const std::string bmp = "djpeg-" + jpeg + ".bmp";
    tool({"djpeg", "-bmp", "-outfile", (dir / bmp).string(), (dir / jpeg).string()});
    return bmp;
}

// JPEG codings of the test pictures, as cjpeg's options. One component a scan
// (non-interleaved) takes the scan script "scans.txt" in the folder.
struct Coding {
    std::string name;
    std::vector<std::string> options;
};

const std::vector<Coding>& codings() {
    static const std::vector<Coding> all = {
        {"huffman", {}},
        {"huffman-progressive", {"-progressive"}},
        {"huffman-one-component-a-scan", {"-scans", "scans.txt"}},
        {"arithmetic", {"-arithmetic"}},
        {"arithmetic-progressive", {"-arithmetic", "-progressive"}},
        {"arithmetic-one-component-a-scan", {"-arithmetic", "-scans", "scans.txt"}},
        {"arithmetic-restarts", {"-arithmetic", "-restart", "1"}},
    };
    return all;
}

// Pictures for the JPEG files of the tests in `dir`: a noisy photograph, one
// of a single colour, a photograph above a larger plain band, and a halftone
// screen; and the scan script.
void makeJpegSources(const fs::path& dir) {
    tool({"convert", "-seed", "7", "-size", "320x240", "plasma:", "+noise", "Gaussian", (dir / "photo.ppm").string()});
    tool({"convert", "-size", "320x240", "xc:#3366cc", (dir / "flat.ppm").string()});
    tool({"convert", "-seed", "3", "-size", "320x120", "plasma:", "+noise", "Gaussian", "-size", "320x240", "xc:white",
          "-append", (dir / "plain-bottom.ppm").string()});
    tool({"convert", "-size", "320x240", "pattern:gray50", (dir / "halftone.ppm").string()});
    writeFile(dir / "scans.txt", "0;\n1;\n2;\n");
}

// cjpeg with the coding's options, from `source` to `name` in `dir`; the
// file's bytes.
std::string cjpeg(const fs::path& dir, const std::string& source, const Coding& coding, const std::string& name,
                  int quality = 90) {
    std::vector<std::string> argv = {"cjpeg", "-quality", std::to_string(quality)};
    for (const std::string& option : coding.options)
        argv.push_back(option == "scans.txt" ? (dir / option).string() : option);
    for (const std::string& a : {std::string("-outfile"), (dir / name).string(), (dir / source).string()})
        argv.push_back(a);
    tool(argv);
    const std::string bytes = testsupport::readFile(dir / name);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xff\xd9") << name;
    return bytes;
}

} // namespace

// A JPEG whose data is complete but whose end-of-image marker is missing is
// read as the complete file is, in every coding: also where a scan holds one
// component, and where arithmetic coding, having left off the zero bytes of a
// plain or regular end, makes the decoder meet the end of the file rows before
// the last.
TEST(KalvexHostile, JpegWithoutItsEndMarker) {
    TempDir dir;
    makeJpegSources(dir.path());
    for (const std::string source : {"photo", "flat", "plain-bottom", "halftone"}) {
        for (const Coding& coding : codings()) {
            const std::string whole = source + "-" + coding.name + ".jpg";
            SCOPED_TRACE(whole);
            const std::string bytes = cjpeg(dir.path(), source + ".ppm", coding, whole);
            const std::string name = "no-end-marker-" + whole;
            writeFile(dir / name, bytes.substr(0, bytes.size() - 2));
            expectReadAs(dir.path(), name, djpegBmp(dir.path(), whole));
        }
    }
}

// A JPEG cut anywhere in its picture data is refused, whatever its coding: the
// arithmetic decoder, which reads on past the end of the file as if the data
// went on with zero bytes, as the Huffman one that reports the end. Cut late,
// arithmetic-coded data would give all but a band at the bottom of the picture,
// made up.
TEST(KalvexHostile, JpegCutInsideItsData) {
    TempDir dir;
    makeJpegSources(dir.path());
    for (const Coding& coding : codings()) {
        const std::string whole = coding.name + ".jpg";
        const std::string bytes = cjpeg(dir.path(), "photo.ppm", coding, whole);
        const std::size_t firstScan = bytes.find("\xff\xda");
        const std::size_t lastScan = bytes.rfind("\xff\xda");
        // The data of the first scan ends at the first marker after its header
        // that is no stuffed byte (FF 00) and no restart marker.
        std::size_t firstScanEnd =
            firstScan + 2 +
            (static_cast<unsigned char>(bytes[firstScan + 2]) << 8 | static_cast<unsigned char>(bytes[firstScan + 3]));
        while (!(bytes[firstScanEnd] == '\xff' && bytes[firstScanEnd + 1] != '\0' &&
                 (static_cast<unsigned char>(bytes[firstScanEnd + 1]) & 0xF8) != 0xD0))
            ++firstScanEnd;
        const std::vector<std::pair<std::string, std::size_t>> cuts = {
            {"half", bytes.size() / 2},
            {"in-first-scan", (firstScan + firstScanEnd) / 2},
            {"before-last-scan", lastScan},
            {"in-last-scan", lastScan + (bytes.size() - lastScan) * 3 / 4},
            {"at-99.0", bytes.size() * 990 / 1000},
            {"at-99.5", bytes.size() * 995 / 1000},
            {"at-99.9", bytes.size() * 999 / 1000},
        };
        for (const auto& [cut, length] : cuts) {
            if (cut == "before-last-scan" && lastScan == firstScan) continue; // no picture data at all
            const std::string name = coding.name + "-cut-" + cut + ".jpg";
            SCOPED_TRACE(name);
            writeFile(dir / name, bytes.substr(0, length));
            expectRefused(dir.path(), name, "remature end of");
        }
    }
}

// Arithmetic-coded data with some bytes in its middle overwritten either does
// not decode, or decodes to a picture before its end: both are refused with
// the warning of libjpeg's djpeg, not read on as blocks left empty or as the
// picture made up.
TEST(KalvexHostile, ArithmeticJpegWithDamagedData) {
    TempDir dir;
    makeJpegSources(dir.path());
    for (const Coding& coding : codings()) {
        if (coding.name.rfind("arithmetic", 0) != 0) continue;
        const std::string bytes = cjpeg(dir.path(), "photo.ppm", coding, coding.name + ".jpg");
        const std::size_t lastScan = bytes.rfind("\xff\xda");
        for (const int tenths : {3, 5, 7}) {
            std::string damaged = bytes;
            damaged.replace(lastScan + (bytes.size() - lastScan) * tenths / 10, 64, std::string(64, '\x55'));
            const std::string name = coding.name + "-damaged-at-" + std::to_string(tenths) + "-tenths.jpg";
            SCOPED_TRACE(name);
            writeFile(dir / name, damaged);
            const RunResult djpeg =
                testsupport::run({"djpeg", "-outfile", (dir / "djpeg.ppm").string(), (dir / name).string()});
            ASSERT_EQ(djpeg.err.rfind("Corrupt JPEG data: ", 0), 0u) << djpeg.err;
            expectRefused(dir.path(), name, djpeg.err.substr(0, djpeg.err.find('\n')));
        }
    }
}

// Arithmetic coding must back a large picture with a byte for every 8,192
// pixels (PicturesThatClaimFarMoreThanTheyHold): a smooth photograph enlarged
// to 16.8 megapixels and saved at the lowest quality holds a byte for about
// 4,400 and is read, as djpeg reads it.
TEST(KalvexHostile, LargeArithmeticPhotographIsRead) {
    TempDir dir;
    tool({"convert", "-seed", "11", "-size", "410x410", "plasma:", "-resize", "4100x4100!",
          (dir / "large.ppm").string()});
    cjpeg(dir.path(), "large.ppm", Coding{"arithmetic", {"-arithmetic"}}, "large.jpg", 1);
    expectReadAs(dir.path(), "large.jpg", djpegBmp(dir.path(), "large.jpg"));
}

// PNG data that zlib cannot inflate to its end is refused with libpng's word
// for the fault, also where the fault lies after the last row: a stream that
// breaks off, or rows that are not what the stream's checksum says. A complete
// stream is read, also when more data than the rows need, or bytes after it,
// follow.
TEST(KalvexHostile, PngWhoseDataDoesNotInflate) {
    TempDir dir;
    const int width = 40, height = 30;
    // Rows of filter type 0 and their pixels; `shift` changes every pixel.
    auto rows = [&](int shift) {
        std::string raw;
        for (int y = 0; y < height; ++y) {
            raw += '\0';
            for (int x = 0; x < width * 3; ++x) raw += static_cast<char>((x * 7 + y * 3 + shift) & 0xFF);
        }
        return raw;
    };
    const std::string header("\x78\x01", 2);
    const std::string picture = rows(0);
    const std::string more = picture + std::string(1, '\0');
    struct Case {
        std::string name;
        std::string zlib;
        std::string fault; // libpng's message, or "" for a file that is read
    };
    const Case cases[] = {
        {"breaks-off.png", header + testsupport::storedDeflateBlocks(more, false) + "\xff", "IDAT: invalid block type"},
        {"rows-not-as-written.png",
         header + testsupport::storedDeflateBlocks(rows(1) + std::string(1, '\0'), true) + testsupport::adler32(more),
         "IDAT: incorrect data check"},
        {"stream-cut.png", header + testsupport::storedDeflateBlocks(picture, true).substr(0, picture.size() / 2),
         "Not enough image data"},
        {"complete.png", header + testsupport::storedDeflateBlocks(picture, true) + testsupport::adler32(picture), ""},
        {"complete-with-more-data.png",
         header + testsupport::storedDeflateBlocks(more, true) + testsupport::adler32(more), ""},
        {"complete-with-bytes-after.png",
         header + testsupport::storedDeflateBlocks(picture, true) + testsupport::adler32(picture) +
             std::string(4, '\0'),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, testsupport::pngWithZlibStream(width, height, c.zlib));
        // libpng's own checker, which inflates the stream to its end, agrees.
        const RunResult pngfix = testsupport::run({"pngfix", (dir / c.name).string()});
        EXPECT_EQ(pngfix.status == 0, c.fault.empty()) << pngfix.out << pngfix.err;
        if (!c.fault.empty()) {
            expectRefused(dir.path(), c.name, c.fault);
            continue;
        }
        const std::string reference = "magick-" + c.name + ".bmp";
        testsupport::run({"convert", (dir / c.name).string(), (dir / reference).string()});
        expectReadAs(dir.path(), c.name, reference);
    }
}

// A configuration that is no regular file, or larger than any real one, is
// refused by the parameter check: a FIFO does not hold the run up, a device
// is not read until memory runs out.
TEST(KalvexHostile, ConfigurationThatIsNoPlainFile) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg");
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ini");
    writeFile(dir / "huge.ini", "[Flip]\r\nhorizontal=TRUE\r\n" + std::string((1 << 20) + 1, ';'));
    std::vector<std::string> configs = {"fifo.ini", "folder.ini", "huge.ini"};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((dir / "zero.ini").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        configs.push_back("zero.ini");
    }
    for (const std::string& config : configs) {
        SCOPED_TRACE(config);
        RunResult r = kalvex({"in.jpg", "out.jpg", config}, dir.path());
        expectErrorLine(r, "Exception: Not valid configuration file");
        EXPECT_FALSE(fs::exists(dir / "out.jpg"));
    }
    // A large configuration within the limit is still read.
    writeFile(dir / "large.ini", "[Flip]\r\nhorizontal=TRUE\r\n" + std::string((1 << 20) - 100, ';'));
    RunResult r = kalvex({"in.jpg", "out.jpg", "large.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Flip Horizontally : Enabled"), std::string::npos) << r.out;
}

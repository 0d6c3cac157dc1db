// End-to-end tests of the engine's inputs: EXIF orientation on load (and the
// switch that turns it off), camera raw files through the plug-in beside the
// engine, and a raw file when the plug-in is missing.

#include "test_kalvex_support.h"

#include "support/TestImages.h"

#include <cstdint>
#include <optional>

using namespace kalvextest;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A 64 x 48 Bayer (RGGB) digital negative, grey on the left, red on the right,
// with a neutral as-shot white balance.
void writeDng(const fs::path& file) {
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    testsupport::writeDng(file, neutral);
}

// A little-endian TIFF's bytes with one entry of its first directory changed:
// its tag number to `newTag`, and its value, a single SHORT or LONG, to `value`
// when one is given.
std::string patchedEntry(std::string bytes, std::uint16_t tag, std::uint16_t newTag,
                         std::optional<std::uint32_t> value = std::nullopt) {
    auto get = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
        return v;
    };
    auto put = [&](std::size_t at, int size, std::uint32_t v) {
        for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<char>(v >> (8 * i));
    };
    const std::size_t directory = get(4, 4);
    for (std::uint32_t i = 0; i < get(directory, 2); ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (get(entry, 2) != tag) continue;
        put(entry, 2, newTag);
        if (value) put(entry + 8, get(entry + 2, 2) == 3 ? 2 : 4, *value);
        return bytes;
    }
    ADD_FAILURE() << "no tag " << tag;
    return bytes;
}

} // namespace

// A picture stored sideways (EXIF orientation 6, "Rotate 90 CW") is turned
// upright on load and its tag written as 1; with autoRotate=FALSE it stays as
// stored, tag included.
TEST(KalvexInputs, ExifOrientation) {
    TempDir dir;
    makePhoto(dir / "side.jpg", 400, 300, {"-EXIF:Orientation#=6"});
    writeFile(dir / "keep.ini", "[Rotate]\nautoRotate=FALSE\n");
    writeFile(dir / "lower.ini", "[Rotate]\nautoRotate=false\n");
    struct Case {
        std::string config;
        std::string size;
        std::string orientation;
        bool disabledLine;
    };
    const Case cases[] = {
        {"AUTOMATIC", "300x400", "1", false},
        {"keep.ini", "400x300", "6", true},
        // Compared exactly: "false" in lower case leaves the orientation on.
        {"lower.ini", "300x400", "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        RunResult r = kalvex({"side.jpg", "out.jpg", c.config}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(sizeOf(dir / "out.jpg"), c.size);
        RunResult tag = testsupport::run({"exiftool", "-n", "-s3", "-EXIF:Orientation", (dir / "out.jpg").string()});
        EXPECT_EQ(tag.out, c.orientation + "\n");
        EXPECT_EQ(r.out.find("\nAutomatic image orientation: Disabled \n") != std::string::npos, c.disabledLine);
    }
}

// An orientation that names no turn (0, 9, a text, a fraction, two numbers)
// counts as upright whatever the configuration, and the output says 1, so no
// reader guesses and libtiff takes every TIFF (with a profile too, whose road
// reads the converted picture back); a TIFF input that carries one reads too.
TEST(KalvexInputs, InvalidOrientationCountsAsUpright) {
    TempDir dir;
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    writeFile(dir / "keep.ini", "[Rotate]\nautoRotate=FALSE\n");
    writeFile(dir / "icc.ini", "[ColorManagement]\niccprofile=/usr/share/color/icc/ghostscript/a98.icc\n");
    struct Input {
        std::string name, type, value;
    };
    const Input inputs[] = {
        {"zero.jpg", "Short", "0"},  {"nine.jpg", "Short", "9"},           {"large.jpg", "Short", "65535"},
        {"text.jpg", "Ascii", "6"}, {"fraction.jpg", "Rational", "6/1"}, {"two.jpg", "Short", "6 6"},
    };
    std::vector<std::string> names;
    for (const Input& in : inputs) {
        makePhoto(dir / in.name, 400, 300);
        testsupport::setExifEntry(dir / in.name, 0x0112, in.type, in.value);
        names.push_back(in.name);
    }
    makePhoto(dir / "forTiff.jpg", 400, 300);
    tool({"convert", (dir / "forTiff.jpg").string(), (dir / "nine.tif").string()});
    tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=9", (dir / "nine.tif").string()});
    ASSERT_EQ(exifTag(dir / "nine.tif", "Orientation#"), "9");
    names.push_back("nine.tif");

    // The JPEG writer, the TIFF writer and the TIFF road through the conversion tool.
    const std::pair<std::string, std::string> runs[] = {
        {"AUTOMATIC", "out.jpg"}, {"keep.ini", "out.tif"}, {"icc.ini", "out.tif"}};
    for (const std::string& input : names) {
        for (const auto& [config, output] : runs) {
            SCOPED_TRACE(input + " " + config + " " + output);
            RunResult r = kalvex({input, output, config, "/silent"}, dir.path(), {{"TMPDIR", tmp.string()}});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
            RunResult tags =
                tool({"exiftool", "-s3", "-EXIF:Orientation#", "-ImageSize", (dir / output).string()});
            EXPECT_EQ(tags.out, "1\n400x300\n");
            if (output == "out.tif") {
                RunResult info = testsupport::run({"tiffinfo", (dir / output).string()});
                EXPECT_EQ(info.status, 0);
                EXPECT_EQ(info.err, "");
                EXPECT_NE(info.out.find("Orientation: row 0 top, col 0 lhs"), std::string::npos) << info.out;
            }
            EXPECT_TRUE(entries(tmp).empty());
        }
    }
}

TEST(KalvexInputs, CameraRawThroughThePlugin) {
    ASSERT_TRUE(fs::exists(testsupport::binPath("dcrawlib.so"))) << "the plug-in is built beside kalvex";
    TempDir dir;
    writeDng(dir / "shot.dng");
    RunResult r = kalvex({"shot.dng", "shot.tif", "AUTOMATIC"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(sizeOf(dir / "shot.tif"), "64x48");
    // The red half stays red.
    const std::string pixel = identify(dir / "shot.tif", "%[fx:int(255*p{56,24}.r)] %[fx:int(255*p{56,24}.g)]");
    int red = 0, green = 0;
    std::istringstream(pixel) >> red >> green;
    EXPECT_GT(red, green + 60) << pixel;
    // The raw file's sensor layout and digital-negative tags stay behind: the
    // output is a plain TIFF, not a DNG.
    EXPECT_EQ(exifTag(dir / "shot.tif", "FileType"), "TIFF");
    for (const char* tag :
         {"DNGVersion", "CFAPattern2", "CFARepeatPatternDim", "WhiteLevel", "ColorMatrix1", "AsShotNeutral"})
        EXPECT_EQ(exifTag(dir / "shot.tif", tag), "") << tag;
}

// A damaged camera raw file: LibRaw's own report, which it would print on
// standard error, becomes the cause in the engine's one error line; nothing
// else is printed and no output is made. Picture data that runs past the
// file's end ends LibRaw's read; values beyond the sensor's range do not, but
// the picture would show them, so they end the run too.
TEST(KalvexInputs, DamagedCameraRawGivesOneErrorLine) {
    TempDir dir;
    writeDng(dir / "shot.dng");
    const std::string good = testsupport::readFile(dir / "shot.dng");
    constexpr std::uint16_t kStripOffsets = 273, kBitsPerSample = 258, kDngVersion = 50706;
    writeFile(dir / "cut.dng",
              patchedEntry(good, kStripOffsets, kStripOffsets, static_cast<std::uint32_t>(good.size() / 2)));
    // No longer a digital negative (its version tag renamed), with 14-bit
    // samples that hold values up to 50000.
    writeFile(dir / "damaged.nef",
              patchedEntry(patchedEntry(good, kBitsPerSample, kBitsPerSample, 14), kDngVersion, 65000));
    const struct {
        std::string name, reason;
    } cases[] = {{"cut.dng", "Unexpected end of file"}, {"damaged.nef", "the picture data is damaged near byte "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = kalvex({c.name, "out.jpg", "AUTOMATIC", "/silent"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].rfind("EInOutError: Cannot read the camera raw file \"", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("/" + c.name + "\": " + c.reason), std::string::npos) << lines[0];
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"cut.dng", "damaged.nef", "shot.dng"}));
    }
}

// Without the plug-in beside the engine nothing is reported at start; a raw
// file then fails to load with an error line and status 1.
TEST(KalvexInputs, CameraRawWithoutThePlugin) {
    TempDir dir, bin;
    fs::copy_file(kalvexPath(), bin / "kalvex");
    fs::permissions(bin / "kalvex", fs::perms::owner_all);
    writeDng(dir / "shot.dng");
    makePhoto(dir / "in.jpg", 32, 24);
    RunOptions options;
    options.cwd = dir.path();
    RunResult ok = testsupport::run({(bin / "kalvex").string(), "in.jpg", "out.jpg", "AUTOMATIC"}, options);
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_EQ(ok.err, "");
    RunResult r = testsupport::run({(bin / "kalvex").string(), "shot.dng", "out2.jpg", "AUTOMATIC"}, options);
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = testsupport::splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("EInOutError: ", 0), 0u) << lines.back();
    EXPECT_FALSE(fs::exists(dir / "out2.jpg"));
}

// Tags that cameras write into the number range of the DNG tags (Panasonic's
// titles) travel with the picture into a JPEG and a TIFF; the DNG tags stay
// behind.
TEST(KalvexInputs, CameraTagsBesideTheDngTags) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 64, 48,
              {"-IFD0:PanasonicTitle=Holiday", "-IFD0:PanasonicTitle2=Beach", "-IFD0:DNGVersion=1.4.0.0",
               "-IFD0:UniqueCameraModel=Kalvex Cam", "-IFD0:AsShotNeutral=0.5 1 0.8"});
    ASSERT_EQ(exifTag(dir / "in.jpg", "DNGVersion"), "1.4.0.0");
    ASSERT_EQ(exifTag(dir / "in.jpg", "PanasonicTitle2"), "Beach");
    for (const std::string out : {"out.jpg", "out.tif"}) {
        SCOPED_TRACE(out);
        RunResult r = kalvex({"in.jpg", out, "AUTOMATIC", "/silent"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(exifTag(dir / out, "PanasonicTitle"), "Holiday");
        EXPECT_EQ(exifTag(dir / out, "PanasonicTitle2"), "Beach");
        for (const char* tag : {"DNGVersion", "UniqueCameraModel", "AsShotNeutral"})
            EXPECT_EQ(exifTag(dir / out, tag), "") << tag;
    }
}

// An embedded RGB profile that the engine cannot use (its header claims 2^28
// tags) is not converted from, and not carried into any output either.
TEST(KalvexInputs, DamagedEmbeddedProfileStaysBehind) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 64, 48);
    std::string profile(4096, '\0');
    auto put32 = [&profile](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<std::uint32_t>(profile.size()));
    put32(8, 0x02100000);
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, "RGB ");
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    put32(128, 1u << 28);
    writeFile(dir / "bad.icc", profile);
    tool({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + (dir / "bad.icc").string(),
          (dir / "in.jpg").string()});
    auto embedded = [](const fs::path& file) {
        return testsupport::run({"exiftool", "-b", "-ICC_Profile", file.string()}).out;
    };
    ASSERT_TRUE(embedded(dir / "in.jpg") == profile);
    for (const std::string out : {"out.jpg", "out.tif", "out.png", "out.psd"}) {
        SCOPED_TRACE(out);
        RunResult r = kalvex({"in.jpg", out, "AUTOMATIC", "/silent"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(embedded(dir / out).size(), 0u);
    }
}

// The camera-raw plug-in dcrawlib.so as built: its formats in a format set, file
// kinds, loading only when needed, and reading a small digital negative that
// the test writes with libtiff.

#include "imaging/FileKind.h"
#include "imaging/FormatSet.h"
#include "imaging/ImageView.h"
#include "platform/Exceptions.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using imaging::ImageView;
using testsupport::TempDir;
using testsupport::writeDng;

namespace fs = std::filesystem;

namespace {

class RawPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(testsupport::binPath("dcrawlib.so")));
        formats.removeFormat(imaging::kindCameraRaw);
        formats.addPlugin(testsupport::binPath("dcrawlib.so").string());
    }
    imaging::FormatSet formats;
};

// True while the module is mapped into this process.
bool moduleLoaded(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/" + fileName) != std::string::npos) return true;
    return false;
}

} // namespace

TEST_F(RawPlugin, DeclaresItsFormatAndClaimsItsExtensions) {
    auto declared = formats.pluginFormats();
    ASSERT_EQ(declared.size(), 1u);
    EXPECT_EQ(declared[0].kind, imaging::kindFirstPlugin);
    EXPECT_EQ(declared[0].name, "Camera RAW");
    EXPECT_EQ(formats.kindForExtension("a/b/photo.NEF"), imaging::kindFirstPlugin);
    EXPECT_EQ(formats.kindForExtension("photo.jpg"), imaging::kindJpeg);
    // Naming the same module again adds nothing.
    formats.addPlugin(testsupport::binPath("dcrawlib.so").string());
    EXPECT_EQ(formats.pluginFormats().size(), 1u);
    // Another set knows nothing of this one's plug-in.
    EXPECT_EQ(imaging::FormatSet().kindForExtension("photo.nef"), imaging::kindUnknown);
}

// Start-up stays quick: a JPEG is found and read without the module, which is
// loaded the first time a file's extension needs it.
TEST_F(RawPlugin, LoadedOnlyWhenAFileNeedsIt) {
    ASSERT_FALSE(moduleLoaded("dcrawlib.so"));
    TempDir dir;
    ImageView v;
    v.bitmap() = imaging::Bitmap(8, 8, imaging::Rgb{10, 20, 30});
    v.saveToFile((dir / "photo.jpg").string());
    EXPECT_EQ(formats.detectFileKind((dir / "photo.jpg").string()).kind, imaging::kindJpeg);
    ImageView in;
    in.loadFromFile((dir / "photo.jpg").string(), formats);
    EXPECT_FALSE(moduleLoaded("dcrawlib.so"));

    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    writeDng(dir / "shot.dng", neutral);
    EXPECT_EQ(formats.detectFileKind((dir / "shot.dng").string()).kind, imaging::kindFirstPlugin);
    EXPECT_TRUE(moduleLoaded("dcrawlib.so"));
}

TEST_F(RawPlugin, ReadsADigitalNegativeWithTheCameraWhiteBalance) {
    TempDir dir;
    const float warm[3] = {0.5f, 1.0f, 1.0f}; // the camera saw a red cast
    fs::path dng = dir / "shot.dng";
    writeDng(dng, warm);
    EXPECT_EQ(formats.detectFileKind(dng.string()).kind, imaging::kindFirstPlugin);
    fs::copy_file(dng, dir / "shot.bin");
    EXPECT_EQ(formats.detectFileKind((dir / "shot.bin").string()).kind, imaging::kindCameraRaw);

    ImageView withCamera;
    withCamera.params.rawCameraWhiteBalance = true;
    withCamera.loadFromFile(dng.string(), formats);
    ASSERT_EQ(withCamera.width(), 64);
    ASSERT_EQ(withCamera.height(), 48);
    imaging::Rgb red = withCamera.bitmap().pixel(56, 24);
    EXPECT_GT(red.r, red.g + 60);
    EXPECT_GT(red.r, red.b + 60);
    imaging::Rgb greyWith = withCamera.bitmap().pixel(8, 24);

    ImageView without;
    without.params.rawCameraWhiteBalance = false;
    without.loadFromFile(dng.string(), formats);
    imaging::Rgb greyWithout = without.bitmap().pixel(8, 24);
    // The camera's white balance doubles red against the default balance.
    EXPECT_GT(int(greyWith.r) - int(greyWith.g), int(greyWithout.r) - int(greyWithout.g) + 20)
        << int(greyWith.r) << "," << int(greyWith.g) << " vs " << int(greyWithout.r) << "," << int(greyWithout.g);
}

TEST_F(RawPlugin, DamagedRawFilesGiveAClearError) {
    TempDir dir;
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    writeDng(dir / "good.dng", neutral);
    std::string bytes = testsupport::readFile(dir / "good.dng");
    testsupport::writeFile(dir / "cut.dng", bytes.substr(0, bytes.size() / 3));
    testsupport::writeFile(dir / "text.nef", "not a raw file at all");
    for (const char* name : {"cut.dng", "text.nef"}) {
        ImageView v;
        EXPECT_THROW(v.loadFromFile((dir / name).string(), formats), EInOutError) << name;
    }
}

TEST(RawPluginAbsent, RawFilesThenHaveNoReader) {
    imaging::FormatSet formats;
    formats.removeFormat(imaging::kindCameraRaw);
    formats.addPlugin("dcrawlib.so"); // not in the test program's folder
    EXPECT_TRUE(formats.pluginFormats().empty());
    TempDir dir;
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    writeDng(dir / "shot.nef", neutral);
    EXPECT_EQ(formats.detectFileKind((dir / "shot.nef").string()).kind, imaging::kindCameraRaw);
    ImageView v;
    EXPECT_THROW(v.loadFromFile((dir / "shot.nef").string(), formats), EInOutError);
}

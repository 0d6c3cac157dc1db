// The camera-raw plug-in dcrawlib.so as built: registration, file kinds and
// reading a small digital negative that the test writes with libtiff.

#include "imaging/FileKind.h"
#include "imaging/ImageView.h"
#include "platform/Exceptions.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        ASSERT_TRUE(imaging::registerPlugin(testsupport::binPath("dcrawlib.so").string()));
    }
    void TearDown() override { imaging::unregisterPlugins(); }
};

} // namespace

TEST_F(RawPlugin, DeclaresItsFormatAndClaimsItsExtensions) {
    auto formats = imaging::pluginFormats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].kind, imaging::kindFirstPlugin);
    EXPECT_EQ(formats[0].name, "Camera RAW");
    EXPECT_EQ(imaging::kindForExtension("a/b/photo.NEF"), imaging::kindFirstPlugin);
    EXPECT_EQ(imaging::kindForExtension("photo.jpg"), imaging::kindJpeg);
    // Registering the same module again adds nothing.
    EXPECT_TRUE(imaging::registerPlugin(testsupport::binPath("dcrawlib.so").string()));
    EXPECT_EQ(imaging::pluginFormats().size(), 1u);
}

TEST_F(RawPlugin, ReadsADigitalNegativeWithTheCameraWhiteBalance) {
    TempDir dir;
    const float warm[3] = {0.5f, 1.0f, 1.0f}; // the camera saw a red cast
    fs::path dng = dir / "shot.dng";
    writeDng(dng, warm);
    EXPECT_EQ(imaging::detectFileKind(dng.string()), imaging::kindFirstPlugin);
    fs::copy_file(dng, dir / "shot.bin");
    EXPECT_EQ(imaging::detectFileKind((dir / "shot.bin").string()), imaging::kindCameraRaw);

    ImageView withCamera;
    withCamera.params.rawCameraWhiteBalance = true;
    withCamera.loadFromFile(dng.string());
    ASSERT_EQ(withCamera.width(), 64);
    ASSERT_EQ(withCamera.height(), 48);
    imaging::Rgb red = withCamera.bitmap().pixel(56, 24);
    EXPECT_GT(red.r, red.g + 60);
    EXPECT_GT(red.r, red.b + 60);
    imaging::Rgb greyWith = withCamera.bitmap().pixel(8, 24);

    ImageView without;
    without.params.rawCameraWhiteBalance = false;
    without.loadFromFile(dng.string());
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
        EXPECT_THROW(v.loadFromFile((dir / name).string()), EInOutError) << name;
    }
}

TEST(RawPluginAbsent, RawFilesThenHaveNoReader) {
    imaging::unregisterPlugins();
    EXPECT_FALSE(imaging::registerPlugin("dcrawlib.so")); // not in the test program's folder
    TempDir dir;
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    writeDng(dir / "shot.nef", neutral);
    EXPECT_EQ(imaging::detectFileKind((dir / "shot.nef").string()), imaging::kindCameraRaw);
    ImageView v;
    EXPECT_THROW(v.loadFromFile((dir / "shot.nef").string()), EInOutError);
}

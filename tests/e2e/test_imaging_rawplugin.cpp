// The camera-raw plug-in dcrawlib.so as built: registration, file kinds and
// reading a small digital negative that the test writes with libtiff.

#include "imaging/FileKind.h"
#include "imaging/ImageView.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

using imaging::ImageView;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// A 64 x 48 Bayer (RGGB) digital negative: the left half is a neutral grey,
// the right half strongly red. `neutral` is the camera's as-shot white balance.
void writeDng(const fs::path& file, const float neutral[3]) {
    const int w = 64, h = 48;
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    const std::uint16_t repeat[2] = {2, 2};
    const std::uint8_t cfa[4] = {0, 1, 1, 2};
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);   // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_MAKE, "Kalvex");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Kalvex Test Camera");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int colour = cfa[(y & 1) * 2 + (x & 1)];
            bool red = x >= w / 2;
            std::uint16_t grey = 20000;
            row[static_cast<std::size_t>(x)] = red ? (colour == 0 ? 50000 : 3000) : grey;
        }
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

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
    const float warm[3] = {0.5f, 1.0f, 1.0f};   // the camera saw a red cast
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
    EXPECT_FALSE(imaging::registerPlugin("dcrawlib.so"));   // not in the test program's folder
    TempDir dir;
    const float neutral[3] = {1.0f, 1.0f, 1.0f};
    writeDng(dir / "shot.nef", neutral);
    EXPECT_EQ(imaging::detectFileKind((dir / "shot.nef").string()), imaging::kindCameraRaw);
    ImageView v;
    EXPECT_THROW(v.loadFromFile((dir / "shot.nef").string()), EInOutError);
}

// Metadata, orientation, colour management, injection and safe writing of the
// image files, checked with exiftool, tiffinfo, ImageMagick and Little CMS.

#include "imaging/ColorManagement.h"
#include "imaging/ImageView.h"
#include "imaging/MetadataIO.h"
#include "platform/Exceptions.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <lcms2.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using imaging::Bitmap;
using imaging::FileFormat;
using imaging::ImageView;
using imaging::Rgb;
using testsupport::meanDifference;
using testsupport::TempDir;
using testsupport::toolOutput;
using testsupport::trimmed;

namespace fs = std::filesystem;

namespace {

// Builds a w×h bitmap of four solid quarters: red top left, green top right, blue bottom left and
// yellow bottom right. Any turn or flip then moves a recognisable colour into each corner. With
// odd sizes the right and bottom parts are the larger ones, because x >= w / 2; for w = 5, columns
// 2 to 4 count as right.
Bitmap quarters(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool right = x >= w / 2, bottom = y >= h / 2;
            b.setPixel(x, y,
                       !right && !bottom  ? Rgb{250, 10, 10}
                       : right && !bottom ? Rgb{10, 250, 10}
                       : !right && bottom ? Rgb{10, 10, 250}
                                          : Rgb{240, 240, 20});
        }
    return b;
}

std::string tag(const fs::path& file, const std::string& name) {
    // -s3 makes exiftool print only the value, and -n prints numbers instead of descriptions, so
    // Orientation comes back as "6". Trimming removes the trailing newline.
    return trimmed(toolOutput({"exiftool", "-s3", "-n", "-" + name, file.string()}));
}

// Each channel may differ by at most tolerance, which absorbs the small shifts from JPEG
// compression and colour conversion.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A JPEG with EXIF, IPTC and XMP data written by exiftool.
fs::path taggedJpeg(const TempDir& dir, int orientation) {
    // Always writes dir/tagged.jpg, so each call replaces the file from the previous call. The #
    // suffix makes exiftool take the orientation as a raw number. -overwrite_original changes the
    // file in place without leaving a backup copy beside it, which would add a file to the folder.
    fs::path file = dir / "tagged.jpg";
    ImageView v;
    v.bitmap() = quarters(64, 32);
    v.params.jpegQuality = 95;
    v.saveToFile(file.string());
    toolOutput({"exiftool", "-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation),
                "-Make=TestCam", "-Model=M1", "-Artist=Some One", "-DateTimeOriginal=2020:01:02 03:04:05",
                "-Software=Camera firmware", "-IPTC:Keywords=alpha", "-IPTC:City=Paris", "-XMP-dc:Title=Hello",
                file.string()});
    return file;
}

std::string profileBytes(cmsHPROFILE profile) {
    // With a null buffer the first cmsSaveProfileToMem call only reports the size; the second call
    // fills a string of exactly that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// Serialises an RGB profile built from a white point, three primaries and one gamma 2.2 curve
// shared by all three channels. The curve is freed only after the profile has been saved and
// closed.
std::string adobeLikeProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    std::string bytes = profileBytes(profile);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return bytes;
}

// A CMYK profile that prints every colour with red and blue exchanged, so a
// conversion through it is told apart from the plain formula.
int swappedSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // Little CMS calls this once per grid node, and cargo is the sRGB-to-Lab transform. The naive
    // CMYK formula is computed with yellow feeding red and cyan feeding blue. For C=0, M=255,
    // Y=255, K=0 (red ink) it gives rgb {0, 0, 255}, which is blue. Returning 1 lets the sampling
    // go on.
    auto* toLab = static_cast<cmsHTRANSFORM>(cargo);
    double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    cmsUInt8Number rgb[3] = {static_cast<cmsUInt8Number>((1 - y) * (1 - k) * 255 + 0.5),
                             static_cast<cmsUInt8Number>((1 - m) * (1 - k) * 255 + 0.5),
                             static_cast<cmsUInt8Number>((1 - c) * (1 - k) * 255 + 0.5)};
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    // Encoded as V2 Lab, to match the profile version 2.1 set in swappedCmykProfile.
    cmsFloat2LabEncodedV2(out, &lab);
    return 1;
}

// Assembles a CMYK output profile by hand. Its AToB0 pipeline is a single 4-in, 3-out lookup table
// sampled through swappedSampler, with Lab as the connection space and a D50 media white point.
// toLab must stay alive until the table has been sampled, so it is deleted only near the end.
std::string swappedCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, labProfile, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // 9 grid points per input channel gives 9^4 = 6561 nodes, each filled by swappedSampler.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, swappedSampler, toLab, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    std::string bytes = profileBytes(profile);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(labProfile);
    cmsCloseProfile(srgb);
    return bytes;
}

// Writes a CMYK JPEG the way Adobe does (inverted samples), optionally with a profile.
void writeCmykJpeg(const fs::path& file, int w, int h, const std::uint8_t cmyk[4], const std::string& icc) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // ASSERT_NE in a void helper only returns from this function, so the calling test goes on and
    // then fails when it loads the file.
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Quality 100 keeps quantisation error small enough for the tight colour tolerances used
    // later.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Called between jpeg_start_compress and the first scanline, so libjpeg places the profile in
    // the header markers. An empty string means no profile is written.
    if (!icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned>(icc.size()));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    // Samples are stored inverted (255 - value): red {0, 255, 255, 0} is written as {255, 0, 0,
    // 255} for every pixel.
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c)
            row[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)] =
                static_cast<std::uint8_t>(255 - cmyk[c]);
    // The same row buffer is written for every scanline, so the picture is one flat colour.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

// Returns default load options with only iccToSrgb set.
imaging::LoadOptions iccToSrgb(bool on) {
    imaging::LoadOptions options;
    options.iccToSrgb = on;
    return options;
}

// Returns default load options with only cmykThroughProfile set.
imaging::LoadOptions cmykThroughProfile(bool on) {
    imaging::LoadOptions options;
    options.cmykThroughProfile = on;
    return options;
}

} // namespace

// ------------------------------------------------------------------ orientation and metadata

TEST(ImagingMetadata, RotatedJpegLoadsUprightAndIsWrittenWithOrientationOne) {
    // The file holds a 64×32 picture tagged orientation 6. With adjustment enabled it loads as
    // 32×64, and every writer must then store orientation 1 while carrying the other EXIF, IPTC
    // and XMP tags over.
    TempDir dir;
    fs::path input = taggedJpeg(dir, 6);
    ImageView v;
    v.params.enableAdjustOrientation = true;
    v.loadFromFile(input.string());
    ASSERT_EQ(v.width(), 32);
    ASSERT_EQ(v.height(), 64);
    // Turned clockwise: the bottom-left quarter (blue) is now top left.
    EXPECT_TRUE(near(v.bitmap().pixel(4, 4), Rgb{10, 10, 250}, 12));
    // ImageMagick's own turning agrees.
    toolOutput({"convert", input.string(), "-auto-orient", (dir / "upright.png").string()});
    ImageView reference;
    reference.loadFromFile((dir / "upright.png").string());
    EXPECT_LT(meanDifference(v.bitmap(), reference.bitmap()), 2.0);
    // Loading copies the file's Software tag into params.exifSoftware; the test changes it before
    // writing.
    EXPECT_EQ(v.params.exifSoftware, "Camera firmware");

    v.params.exifSoftware = "Kalvex Promaze";
    // Rebuilds the thumbnail from the current upright bitmap, so the saved thumbnail matches the
    // turned picture.
    v.refreshExifThumbnail();
    for (const char* name : {"out.jpg", "out.tif"}) {
        SCOPED_TRACE(name);
        fs::path out = dir / name;
        v.saveToFile(out.string());
        EXPECT_EQ(tag(out, "Orientation"), "1");
        EXPECT_EQ(tag(out, "Make"), "TestCam");
        EXPECT_EQ(tag(out, "Artist"), "Some One");
        EXPECT_EQ(tag(out, "DateTimeOriginal"), "2020:01:02 03:04:05");
        EXPECT_EQ(tag(out, "Software"), "Kalvex Promaze");
        // The EXIF size must follow the turned picture (32×64), not the stored 64×32.
        EXPECT_EQ(tag(out, "ExifImageWidth"), "32");
        EXPECT_EQ(tag(out, "ExifImageHeight"), "64");
        EXPECT_EQ(tag(out, "Keywords"), "alpha");
        EXPECT_EQ(tag(out, "City"), "Paris");
        EXPECT_EQ(tag(out, "Title"), "Hello");
    }
    // PNG holds the EXIF data and the XMP packet.
    fs::path png = dir / "out.png";
    v.saveToFile(png.string());
    EXPECT_EQ(tag(png, "Make"), "TestCam");
    EXPECT_EQ(tag(png, "Software"), "Kalvex Promaze");
    EXPECT_EQ(tag(png, "Orientation"), "1");
    EXPECT_EQ(tag(png, "Title"), "Hello");
    // Exactly one EXIF chunk: a second one makes readers complain about the file.
    const std::string pngBytes = testsupport::readFile(png);
    std::size_t exifChunks = 0;
    // Each search starts four bytes past the previous match, which counts every occurrence of the
    // chunk type in the raw bytes.
    for (auto at = pngBytes.find("eXIf"); at != std::string::npos; at = pngBytes.find("eXIf", at + 4)) ++exifChunks;
    EXPECT_EQ(exifChunks, 1u);
    ImageView fromPng;
    fromPng.loadFromFile(png.string());
    EXPECT_EQ(fromPng.params.exifSoftware, "Kalvex Promaze");
    EXPECT_NE(fromPng.params.xmp.find("Hello"), std::string::npos);

    // The EXIF thumbnail is rebuilt from the picture, 160 pixels wide.
    auto thumb = testsupport::run({"exiftool", "-b", "-ThumbnailImage", (dir / "out.jpg").string()});
    ASSERT_EQ(thumb.status, 0);
    testsupport::writeFile(dir / "thumb.jpg", thumb.out);
    // 160 wide, with the height keeping the 32:64 ratio: 64 × 160 / 32 = 320.
    EXPECT_EQ(trimmed(toolOutput({"identify", "-format", "%w %h", (dir / "thumb.jpg").string()})), "160 320");
    // The TIFF keeps its own structure and resolution.
    std::string info = toolOutput({"tiffinfo", (dir / "out.tif").string()});
    EXPECT_NE(info.find("Image Width: 32 Image Length: 64"), std::string::npos) << info;
    // No resolution was set, so the TIFF is expected to carry 72 pixels per inch.
    EXPECT_NE(info.find("Resolution: 72, 72 pixels/inch"), std::string::npos) << info;
    ImageView back;
    back.loadFromFile((dir / "out.tif").string());
    // TIFF is lossless here, so the reloaded bitmap must equal the one in memory exactly.
    EXPECT_TRUE(back.bitmap() == v.bitmap());
}

// Thumbnails 160 pixels wide for pictures of every shape; a picture so narrow
// that its thumbnail could not be a JPEG is written without one.
TEST(ImagingMetadata, ThumbnailOfEveryShapeOrNoneForAHairline) {
    TempDir dir;
    struct Case {
        int width, height;
        const char* thumbnail;
    };
    // A null thumbnail means none is expected. 320×80 scales to 160×40 and 1×1 to 160×160. 2×3000
    // would need a height of 240000 and 1×60000 one of 9600000; neither fits a JPEG's 16-bit
    // dimension field, so those thumbnails stay empty.
    const std::vector<Case> cases = {
        {320, 80, "160 40"}, {1, 1, "160 160"}, {40, 400, "160 1600"}, {2, 3000, nullptr}, {1, 60000, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ImageView v;
        v.bitmap() = Bitmap(c.width, c.height, Rgb{90, 120, 150});
        v.params.exifSoftware = "Kalvex Promaze";
        v.refreshExifThumbnail();
        // An empty thumbnail must coincide exactly with the cases that expect none. The file is
        // still saved with its EXIF tags either way.
        EXPECT_EQ(v.params.exifThumbnail.empty(), c.thumbnail == nullptr);
        fs::path out = dir / "out.jpg";
        v.saveToFile(out.string());
        EXPECT_EQ(tag(out, "Software"), "Kalvex Promaze");
        EXPECT_EQ(tag(out, "ExifImageHeight"), std::to_string(c.height));
        if (c.thumbnail) {
            auto thumb = testsupport::run({"exiftool", "-b", "-ThumbnailImage", out.string()});
            ASSERT_EQ(thumb.status, 0);
            testsupport::writeFile(dir / "thumb.jpg", thumb.out);
            EXPECT_EQ(trimmed(toolOutput({"identify", "-format", "%w %h", (dir / "thumb.jpg").string()})), c.thumbnail);
        }
    }
}

// Without enableAdjustOrientation the bitmap keeps its stored 64×32 size. Orientation 8 and the
// original Software value are written back unchanged.
TEST(ImagingMetadata, WithoutTheSwitchThePictureAndItsOrientationStay) {
    TempDir dir;
    fs::path input = taggedJpeg(dir, 8);
    ImageView v;
    v.loadFromFile(input.string());
    EXPECT_EQ(v.width(), 64);
    EXPECT_EQ(v.height(), 32);
    fs::path out = dir / "out.jpg";
    v.saveToFile(out.string());
    EXPECT_EQ(tag(out, "Orientation"), "8");
    EXPECT_EQ(tag(out, "Software"), "Camera firmware");
}

TEST(ImagingMetadata, EveryOrientationTurnsLikeImageMagick) {
    TempDir dir;
    // Checks all eight EXIF orientation values against ImageMagick's -auto-orient. Each pass
    // rewrites tagged.jpg and ref.png, and a mean difference under 2 allows for decoder
    // differences.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        fs::path input = taggedJpeg(dir, orientation);
        ImageView v;
        v.params.enableAdjustOrientation = true;
        v.loadFromFile(input.string());
        fs::path reference = dir / "ref.png";
        toolOutput({"convert", input.string(), "-auto-orient", reference.string()});
        ImageView r;
        r.loadFromFile(reference.string());
        EXPECT_LT(meanDifference(v.bitmap(), r.bitmap()), 2.0);
    }
}

TEST(ImagingMetadata, AFileThatNoLongerOpensIsAnErrorAndUnreadableMetadataIsNone) {
    TempDir dir;
    fs::path input = taggedJpeg(dir, 1);
    // readFileMetadata reports a missing file with EFOpenError. A file that opens but carries no
    // metadata gives a result whose exifParsed is null.
    EXPECT_EQ(imaging::readFileMetadata(input.string()).exifSoftware, "Camera firmware");
    // Gone between the picture and the metadata read (a hot folder's input deleted mid-run):
    // an error, not a picture that silently lost its EXIF, IPTC and XMP data.
    fs::remove(input);
    EXPECT_THROW(imaging::readFileMetadata(input.string()), EFOpenError);
    // A file that opens but holds no metadata Exiv2 knows still gives empty metadata.
    fs::path junk = dir / "junk.jpg";
    testsupport::writeFile(junk.string(), "not a picture");
    EXPECT_EQ(imaging::readFileMetadata(junk.string()).exifParsed, nullptr);
}

TEST(ImagingMetadata, LayeredPsdHoldsNamedLayersAndMetadata) {
    TempDir dir;
    ImageView v;
    // Sets up two layers: layer 1 starts as a copy of layer 0 and is then filled with {1, 2, 3}.
    // 240 dpi must come back as XResolution, and the Photoshop thumbnail is 160 × 32 / 64 = 80
    // high.
    v.params.enableAdjustOrientation = true;
    v.loadFromFile(taggedJpeg(dir, 1).string());
    v.params.dpiX = v.params.dpiY = 240;
    v.addLayer();
    v.copyLayer(0, 1);
    v.layer(0).name = "Original Image";
    v.layer(1).name = "Improved Image";
    for (int y = 0; y < v.height(); ++y)
        for (int x = 0; x < v.width(); ++x) v.layer(1).bitmap.setPixel(x, y, Rgb{1, 2, 3});
    v.setCurrentLayer(0);
    v.refreshExifThumbnail();
    fs::path out = dir / "out.psd";
    v.saveToFile(out.string());

    // %[label] prints each layer's name followed by |, in file order, so both names appear in
    // sequence.
    std::string labels = toolOutput({"identify", "-format", "%[label]|", out.string()});
    EXPECT_NE(labels.find("Original Image|Improved Image|"), std::string::npos) << labels;
    EXPECT_EQ(tag(out, "XResolution"), "240");
    EXPECT_EQ(tag(out, "Keywords"), "alpha");
    EXPECT_EQ(tag(out, "Title"), "Hello");
    auto thumb = testsupport::run({"exiftool", "-b", "-PhotoshopThumbnail", out.string()});
    ASSERT_EQ(thumb.status, 0);
    testsupport::writeFile(dir / "thumb.jpg", thumb.out);
    EXPECT_EQ(trimmed(toolOutput({"identify", "-format", "%w %h", (dir / "thumb.jpg").string()})), "160 80");

    // The merged picture is the improved layer on top.
    ImageView back;
    back.loadFromFile(out.string());
    // Even though layer 0 is current, the merged picture read back shows layer 1's fill colour.
    EXPECT_EQ(back.bitmap().pixel(3, 3), (Rgb{1, 2, 3}));
    EXPECT_EQ(back.params.dpiX, 240);
    EXPECT_EQ(back.params.xmp.find("Hello") != std::string::npos, true);
}

// ------------------------------------------------------------------ colour management

TEST(ImagingColour, EmbeddedRgbProfileConvertsToSrgbOnlyWhenSwitchedOn) {
    // Loads the same file twice. Without conversion the profile bytes are kept and the pixel stays
    // near what was written. With conversion the pixel must match Little CMS's own perceptual
    // transform of that stored value, and the profile is dropped because the pixels are now sRGB.
    const imaging::FormatSet formats;
    TempDir dir;
    const std::string adobe = adobeLikeProfile();
    ImageView v;
    v.bitmap() = Bitmap(16, 16, Rgb{60, 160, 90});
    v.params.iccProfile = adobe;
    v.params.jpegQuality = 100;
    fs::path file = dir / "adobe.jpg";
    v.saveToFile(file.string());
    EXPECT_EQ(tag(file, "ColorSpaceData"), "RGB");

    ImageView raw;
    raw.loadFromFile(file.string(), formats, iccToSrgb(false));
    EXPECT_EQ(raw.params.iccProfile, adobe);
    Rgb stored = raw.bitmap().pixel(8, 8);
    EXPECT_TRUE(near(stored, Rgb{60, 160, 90}, 2));

    // The expected colour, converted by Little CMS directly.
    cmsHPROFILE source = cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::uint8_t in[3] = {stored.r, stored.g, stored.b}, expected[3];
    cmsDoTransform(t, in, expected, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);

    ImageView converted;
    converted.loadFromFile(file.string(), formats, iccToSrgb(true));
    EXPECT_TRUE(converted.params.iccProfile.empty());
    Rgb got = converted.bitmap().pixel(8, 8);
    EXPECT_TRUE(near(got, Rgb{expected[0], expected[1], expected[2]}, 1))
        << int(got.r) << " " << int(got.g) << " " << int(got.b);
    // Confirms that the conversion actually moved the colour, not just kept it within tolerance.
    EXPECT_FALSE(near(got, stored, 4)); // a real change of colour

    // Every writer that can hold a profile keeps it; unconverted, it comes back.
    for (const char* name : {"p.tif", "p.png", "p.psd"}) {
        SCOPED_TRACE(name);
        raw.saveToFile((dir / name).string());
        EXPECT_EQ(tag(dir / name, "ColorSpaceData"), "RGB");
        ImageView back;
        back.loadFromFile((dir / name).string(), formats, iccToSrgb(false));
        EXPECT_EQ(back.params.iccProfile, adobe);
    }
}

TEST(ImagingColour, CmykJpegConvertsThroughItsProfileOrThePlainFormula) {
    const imaging::FormatSet formats;
    TempDir dir;
    // Without a profile the plain formula gives red. Through the swapped profile the same ink
    // gives blue; tolerance 12 covers lookup-table interpolation and the Lab round trip. With
    // cmykThroughProfile off, the embedded profile is ignored and the result is red again.
    const std::uint8_t red[4] = {0, 255, 255, 0}; // no cyan, full magenta and yellow
    writeCmykJpeg(dir / "plain.jpg", 8, 8, red, "");
    writeCmykJpeg(dir / "profiled.jpg", 8, 8, red, swappedCmykProfile());

    ImageView plain;
    plain.loadFromFile((dir / "plain.jpg").string());
    EXPECT_TRUE(near(plain.bitmap().pixel(4, 4), Rgb{255, 0, 0}, 3));

    ImageView profiled;
    profiled.loadFromFile((dir / "profiled.jpg").string(), formats, cmykThroughProfile(true));
    Rgb p = profiled.bitmap().pixel(4, 4);
    EXPECT_TRUE(near(p, Rgb{0, 0, 255}, 12)) << int(p.r) << " " << int(p.g) << " " << int(p.b);
    // The profile is not kept after conversion through it, since the pixels are no longer CMYK.
    EXPECT_TRUE(profiled.params.iccProfile.empty());

    ImageView formula;
    formula.loadFromFile((dir / "profiled.jpg").string(), formats, cmykThroughProfile(false));
    EXPECT_TRUE(near(formula.bitmap().pixel(4, 4), Rgb{255, 0, 0}, 3));
}

// ------------------------------------------------------------------ injection

TEST(ImagingInject, ExifAndIptcGoIntoAnExistingJpegWithoutTouchingThePicture) {
    // identify's %# is a hash of the pixel data, so an equal signature shows that only the
    // metadata changed. ExifImageWidth 40 shows the size is taken from the target, not from the
    // 64-wide source.
    TempDir dir;
    ImageView source;
    source.loadFromFile(taggedJpeg(dir, 1).string());
    source.params.exifSoftware = "Kalvex Promaze";
    source.refreshExifThumbnail();

    fs::path target = dir / "target.jpg";
    toolOutput({"convert", "-size", "40x30", "gradient:red-blue", "-quality", "90", target.string()});
    const std::string signature = toolOutput({"identify", "-format", "%#", target.string()});
    imaging::injectJpegExif(target.string(), source.params);
    imaging::injectJpegIptc(target.string(), source.params);
    EXPECT_EQ(toolOutput({"identify", "-format", "%#", target.string()}), signature);
    EXPECT_EQ(tag(target, "Make"), "TestCam");
    EXPECT_EQ(tag(target, "Software"), "Kalvex Promaze");
    EXPECT_EQ(tag(target, "ExifImageWidth"), "40");
    EXPECT_EQ(tag(target, "Keywords"), "alpha");
    // Injecting again replaces rather than adds.
    source.params.iptc.clear();
    imaging::injectJpegIptc(target.string(), source.params);
    EXPECT_EQ(tag(target, "Keywords"), "");
    EXPECT_EQ(tag(target, "Make"), "TestCam");

    // The EXIF block carried from one JPEG to another.
    const std::string block = imaging::readJpegExifBlock(target.string());
    ASSERT_FALSE(block.empty());
    fs::path other = dir / "other.jpg";
    toolOutput({"convert", "-size", "10x10", "xc:white", other.string()});
    imaging::writeJpegExifBlock(other.string(), block);
    EXPECT_EQ(tag(other, "Make"), "TestCam");
    EXPECT_EQ(imaging::readJpegExifBlock(other.string()), block);

    // A missing file gives EFOpenError; a file that exists but is not a JPEG gives EInOutError.
    EXPECT_THROW(imaging::injectJpegExif((dir / "missing.jpg").string(), source.params), EFOpenError);
    testsupport::writeFile(dir / "notjpeg.jpg", "plain text, no picture");
    EXPECT_THROW(imaging::injectJpegExif((dir / "notjpeg.jpg").string(), source.params), EInOutError);
}

TEST(ImagingInject, ExifGoesIntoTheFirstPageOfAnExistingTiff) {
    TempDir dir;
    ImageView source;
    source.loadFromFile(taggedJpeg(dir, 1).string());
    source.params.exifSoftware = "Kalvex Promaze";
    fs::path target = dir / "target.tif";
    toolOutput({"convert", "-size", "40x30", "gradient:red-blue", "-compress", "LZW", target.string()});
    const std::string signature = toolOutput({"identify", "-format", "%#", target.string()});
    // Page index 0 is the first page. The pixel hash must stay the same and the LZW compression
    // must survive.
    imaging::injectTiffExif(target.string(), 0, source.params);
    EXPECT_EQ(toolOutput({"identify", "-format", "%#", target.string()}), signature);
    EXPECT_EQ(tag(target, "Make"), "TestCam");
    EXPECT_EQ(tag(target, "Software"), "Kalvex Promaze");
    EXPECT_EQ(tag(target, "ExifImageWidth"), "40");
    std::string info = toolOutput({"tiffinfo", target.string()});
    EXPECT_NE(info.find("LZW"), std::string::npos);
}

// ------------------------------------------------------------------ safe writing

TEST(ImagingSafeWrite, AFailedWriteLeavesNoFileAndKeepsTheOldOne) {
    // A missing folder and a directory with the file's name both fail with EFCreateError. Saving
    // an empty view in any format throws and leaves the existing file byte for byte intact.
    // Unsupported .gif gives EInOutError. Afterwards the folder holds exactly two entries and no
    // hidden temporary file.
    TempDir dir;
    ImageView v;
    v.bitmap() = quarters(8, 8);
    EXPECT_THROW(v.saveToFile((dir / "no" / "such" / "folder.jpg").string()), EFCreateError);
    fs::create_directory(dir / "taken.jpg");
    EXPECT_THROW(v.saveToFile((dir / "taken.jpg").string()), EFCreateError);

    fs::path existing = dir / "existing.jpg";
    v.saveToFile(existing.string());
    const std::string before = testsupport::readFile(existing);
    ImageView empty;
    for (FileFormat f : {FileFormat::Jpeg, FileFormat::Tiff, FileFormat::Png, FileFormat::Bmp, FileFormat::Psd})
        EXPECT_THROW(empty.saveToFile(existing.string(), f), Exception);
    EXPECT_EQ(testsupport::readFile(existing), before);
    EXPECT_THROW(v.saveToFile((dir / "x.gif").string()), EInOutError);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++files;
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    }
    EXPECT_EQ(files, 2); // existing.jpg and the folder taken.jpg
}

// The adjustments step: resize rules and crop box as case tables, the settings
// and output options it writes, the adjustments block of the log, and the
// errors of bad values.

#include "engine/kalvexAdjustments.h"

#include "engine/enginesettings.h"
#include "platform/Exceptions.h"
#include "shared/ConfigParser.h"
#include "shared/utils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// ---------------------------------------------------------------- resize rules

struct ResizeCase {
    // Label printed through SCOPED_TRACE when a row of the table fails.
    const char* what;
    // Any key missing from the map reads as "0" through reader, which the table treats as not set.
    // The text "00" is a different case: it counts as set.
    std::map<std::string, std::string> keys; // the size keys that are not "0"
    // W, H and D are the loaded width, height and dpi passed to computeResize. The remaining
    // fields are the expected TResizeResult.
    int W, H, D;
    bool entered;
    bool printResize;
    int width, height;
};

// The map is captured by copy, so the reader still works after the temporary map at the call site
// is gone.
TKeyReader reader(const std::map<std::string, std::string>& keys) {
    return [keys](const std::string& name) {
        auto it = keys.find(name);
        return it == keys.end() ? std::string("0") : it->second;
    };
}

// Worked results: a landscapeWidth of 2000 on 4000x3000 gives 3000*2000/4000 = 1500. Halves round
// to even: 1025*1024/2048 = 512.5 gives 512, and 1001*50% = 500.5 gives 500, while 1001*150% =
// 1501.5 gives 1502 and 3*1.5 = 4.5 gives 4. dpi 300 on 72 scales 1000 to 4166.7, which becomes
// 4167.
TEST(ResizeRules, CaseTable) {
    // clang-format off
    const ResizeCase cases[] = {
        {"no size key", {}, 4000, 3000, 72, false, false, 0, 0},
        {"landscape width", {{"landscapeWidth", "2000"}}, 4000, 3000, 72, true, true, 2000, 1500},
        {"landscape width, then a max height that does not apply",
         {{"landscapeWidth", "2000"}, {"maxHeight", "3500"}}, 4000, 3000, 72, true, false, 2000, 1500},
        {"square runs rule 3 after rule 2", {{"landscapeWidth", "800"}}, 1000, 1000, 72, true, false, 800, 800},
        {"square with both", {{"landscapeWidth", "800"}, {"portraitHeight", "500"}}, 1000, 1000, 72, true, true, 500, 500},
        {"portrait height", {{"portraitHeight", "2000"}}, 3000, 4000, 72, true, true, 1500, 2000},
        {"landscape width on a portrait image", {{"landscapeWidth", "2000"}}, 3000, 4000, 72, true, false, 0, 0},
        {"landscape width rounds halves to even", {{"landscapeWidth", "1024"}}, 2048, 1025, 72, true, true, 1024, 512},
        {"max height applies", {{"maxHeight", "1000"}}, 4000, 3000, 72, true, true, 1333, 1000},
        {"max width applies", {{"maxWidth", "1000"}}, 4000, 3000, 72, true, true, 1000, 750},
        {"max width not below the width", {{"maxWidth", "5000"}}, 4000, 3000, 72, true, false, 0, 0},
        {"max width compares with the loaded width, not an earlier rule",
         {{"landscapeWidth", "2000"}, {"maxWidth", "3000"}}, 4000, 3000, 72, true, true, 3000, 2250},
        {"xsize alone", {{"xsize", "600"}}, 1200, 800, 72, true, false, 600, 400},
        {"ysize alone", {{"ysize", "400"}}, 1200, 800, 72, true, false, 600, 400},
        {"both sizes", {{"xsize", "600"}, {"ysize", "100"}}, 1200, 800, 72, true, false, 600, 100},
        {"exact size replaces rule 2 but keeps its print flag",
         {{"landscapeWidth", "2000"}, {"xsize", "100"}}, 4000, 3000, 72, true, true, 100, 75},
        {"xsize written 00", {{"xsize", "00"}}, 1200, 800, 72, true, false, 0, 0},
        {"scale 50 of an odd width", {{"scale", "50"}}, 1001, 1001, 72, true, false, 500, 500},
        {"scale 150", {{"scale", "150"}}, 1001, 3, 72, true, false, 1502, 4},
        {"scale in hexadecimal", {{"scale", "$32"}}, 1000, 800, 72, true, false, 500, 400},
        {"scale replaces the exact size", {{"xsize", "10"}, {"scale", "200"}}, 100, 50, 72, true, false, 200, 100},
        {"dpi alone", {{"dpi", "300"}}, 1000, 800, 72, true, false, 4167, 3333},
        {"dpi after an exact size", {{"dpi", "300"}, {"xsize", "600"}}, 1200, 800, 72, true, false, 600, 400},
        {"dpi lower than the image's", {{"dpi", "36"}}, 1001, 800, 72, true, false, 500, 400},
    };
    // clang-format on
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row runs computeResize on its own, so no state carries over from one row to the
        // next.
        const TResizeResult r = computeResize(reader(c.keys), c.W, c.H, c.D);
        EXPECT_EQ(r.entered, c.entered);
        EXPECT_EQ(r.printResize, c.printResize);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

TEST(ResizeRules, ErrorsOfBadValuesAndZeroDivisors) {
    // dpi set on an image that reports 0 dpi: division by zero, even after a size rule.
    EXPECT_THROW(computeResize(reader({{"dpi", "300"}}), 1000, 800, 0), EZeroDivide);
    EXPECT_THROW(computeResize(reader({{"dpi", "300"}, {"xsize", "10"}}), 1000, 800, 0), EZeroDivide);
    // A size rule on an empty picture.
    EXPECT_THROW(computeResize(reader({{"xsize", "600"}}), 0, 0, 72), EZeroDivide);
    EXPECT_THROW(computeResize(reader({{"xsize", "00"}}), 0, 0, 72), EInvalidOp);
    // Bad texts fail where a rule converts them, and only there.
    try {
        // The expected message doubles the quotes around the bad text.
        computeResize(reader({{"maxWidth", "wide"}}), 1000, 800, 72);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "''wide'' is not a valid integer value");
    }
    // An empty value is converted and fails, unlike a missing key, which reads "0".
    EXPECT_THROW(computeResize(reader({{"xsize", ""}}), 1000, 800, 72), EConvertError);
    // On an 800x1000 portrait the landscapeWidth rule never converts its value, so a bad text
    // there raises nothing.
    EXPECT_NO_THROW(computeResize(reader({{"landscapeWidth", "wide"}}), 800, 1000, 72));
    // A size beyond the Integer range is an overflow, not a wrapped number.
    EXPECT_THROW(computeResize(reader({{"scale", "2000000000"}}), 4000, 3000, 72), EOverflow);
}

// ---------------------------------------------------------------- crop box

TEST(CropBox, CaseTable) {
    // cx:cy is the wanted ratio and cw x ch the image. The box is centred on the free axis.
    struct Case {
        const char* what;
        int cx, cy, cw, ch;
        int x, y, width, height;
    } cases[] = {
        {"square on landscape keeps the height", 1, 1, 4000, 3000, 500, 0, 3000, 3000},
        {"16:9 on a square keeps the width, 1687.5 rounds up", 16, 9, 3000, 3000, 0, 656, 3000, 1688},
        {"equal ratio keeps the height", 4, 3, 4000, 3000, 0, 0, 4000, 3000},
        {"16:9 on full HD", 16, 9, 1920, 1080, 0, 0, 1920, 1080},
        {"portrait ratio on landscape", 3, 4, 4000, 3000, 875, 0, 2250, 3000},
        {"landscape ratio on portrait, 833.5 rounds to even", 3, 2, 2000, 3000, 0, 834, 2000, 1333},
        {"ratios equal in hundredths keep the height", 4, 3, 4000, 3001, 0, 0, 4001, 3001},
        {"zero width ratio", 0, 5, 100, 100, 50, 0, 0, 100},
    };
    // Worked results: 16:9 on 3000x3000 gives a height of 3000*9/16 = 1687.5, which becomes 1688,
    // and y = (3000-1688)/2 = 656. 3:2 on 2000x3000 gives a height of 1333 and y = 833.5, which
    // becomes 834. On 4000x3001 both ratios round to 1.33, so the height is kept: the width is
    // 4001 and x = -0.5, which becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TCropBox box = computeCropBox(c.cx, c.cy, c.cw, c.ch);
        EXPECT_EQ(box.x, c.x);
        EXPECT_EQ(box.y, c.y);
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
    }
    // A 1:0 ratio divides by zero, 0:0 gives 0/0 (invalid operation), and an image height of 0
    // makes the image's own ratio divide by zero.
    EXPECT_THROW(computeCropBox(1, 0, 100, 100), EZeroDivide);
    EXPECT_THROW(computeCropBox(0, 0, 100, 100), EInvalidOp);
    EXPECT_THROW(computeCropBox(1, 1, 100, 0), EZeroDivide);
}

// ---------------------------------------------------------------- the whole step

class FakeEngine : public TAdjustmentTarget {
public:
    // Records every call that applyAdjustments makes on the target. The optional fields stay empty
    // when their setter is never called, which separates "not called" from "called with a
    // default".
    FakeEngine(int w, int h, int d, std::string format) : w_(w), h_(h), d_(d), format_(std::move(format)) {}
    TEngineSettings& settings() override { return settings_; }
    int orgXsize() const override { return w_; }
    int orgYsize() const override { return h_; }
    int orgDPI() const override { return d_; }
    std::string outputformat() const override { return format_; }
    // Set once the step asks for a fresh image. The defaults test expects it to stay false.
    void setNeedFreshImage() override { needFreshImage = true; }
    void setAdjustOrientation(bool enabled) override { adjustOrientation = enabled; }
    // The three values arrive in one call, so they are stored together.
    void setJpegQuality(int q, bool o, bool p) override {
        jpegQuality = q;
        optimized = o;
        progressive = p;
    }
    void setTiffCompression(const std::string& t) override { tiffCompression = t; }
    void setXMPmetadataFromFile(const std::string& f) override { xmpFile = f; }

    // Public so that tests can read the settings the step wrote.
    TEngineSettings settings_;
    bool needFreshImage = false;
    std::optional<bool> adjustOrientation;
    std::optional<int> jpegQuality;
    bool optimized = false;
    bool progressive = false;
    std::optional<std::string> tiffCompression;
    std::optional<std::string> xmpFile;

private:
    int w_, h_, d_;
    std::string format_;
};

// Runs the step in `dir` (the output folder) with an INI text; gives the log.
class Adjustments : public ::testing::Test {
protected:
    // The working folder becomes the temporary folder, so relative names in the INI text, such as
    // c.ini, meta.xmp and p.icc, resolve inside it. TearDown restores the old folder.
    void SetUp() override {
        saved_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(saved_); }

    // Writes the INI text, parses it and captures stdout around applyAdjustments. On an exception
    // the capture is ended and stored in log_ before rethrowing, so stdout does not stay
    // redirected and the error tests can read the partial log.
    std::string run(FakeEngine& engine, const std::string& ini) {
        writeFile(dir_ / "c.ini", ini);
        TConfigParser parser;
        parser.readSettings("c.ini");
        testing::internal::CaptureStdout();
        try {
            applyAdjustments(engine, parser, consoleLog_);
        } catch (...) {
            log_ = testing::internal::GetCapturedStdout();
            throw;
        }
        log_ = testing::internal::GetCapturedStdout();
        return log_;
    }

    TempDir dir_;
    fs::path saved_;
    TConsoleLog consoleLog_;
    std::string log_;
};

// Every log, even the one for an empty INI text, starts with kHead and ends with kTail.
const char* const kHead =
    "\n"
    "Adjustments - - - - - - - - - - - - - -\n"
    "\n";
const char* const kTail =
    "\n"
    "- - - - - - - - - - - - - - - - - - - -\n";

// An empty INI text prints only the colour-correction lines and leaves every setter uncalled.
TEST_F(Adjustments, DefaultsPrintTheShortestBlockAndChangeNothing) {
    FakeEngine engine(4000, 3000, 72, ".png");
    const std::string log = run(engine, "");
    EXPECT_EQ(log, std::string(kHead) +
                       "Automatic color correction : Enabled\n"
                       "Correction intensity : 100 %\n"
                       "Color-EQ : 0 0 0 0 0 0 0 0 0 0\n"
                       "Exposure : 0 \n"
                       "Contrast : 0 \n"
                       "\n" +
                       kTail);
    EXPECT_FALSE(engine.needFreshImage);
    EXPECT_FALSE(engine.adjustOrientation.has_value());
    EXPECT_FALSE(engine.jpegQuality.has_value());
    EXPECT_FALSE(engine.tiffCompression.has_value());
    TEngineSettings defaults;
    const TEngineSettings& s = engine.settings_;
    // Compared with a default-constructed TEngineSettings rather than a fixed value.
    EXPECT_EQ(s.resize, defaults.resize);
    EXPECT_EQ(s.cropwidth, 0);
    EXPECT_EQ(s.usmRadius, 0); // only read with an unsharp-mask amount
    EXPECT_EQ(s.motionBlurRadius, 0);
    EXPECT_FALSE(s.cms);
}

TEST_F(Adjustments, EveryStepWithItsLogLines) {
    // Both files must exist, since the XMP and ICC steps look for the named files and fail when
    // they are missing.
    writeFile(dir_ / "meta.xmp", "<x:xmpmeta/>\n");
    writeFile(dir_ / "p.icc", "profile");
    FakeEngine engine(4000, 3000, 72, ".jpg");
    // With a .jpg output, the JPEG section is applied and the TIFF section is not.
    const std::string log = run(engine,
                                "[ColorCorrection]\n"
                                "autoWB=FALSE\nautoExposure=0\nintensity=80\n"
                                "eq1=1\neq2=-2\neq3=3\neq10=50\nexposure=-5\ncontrast=7\n"
                                "[Resize]\nlandscapeWidth=2000\n"
                                "[Resolution]\ndpi=300\n"
                                "[Rotate]\nangle=-90\nautoRotate=FALSE\n"
                                "[Straighten]\nstrAngle=-5\n"
                                "[Flip]\nhorizontal=TRUE\nvertical=TRUE\n"
                                "[Crop]\ncropx=1\ncropy=1\n"
                                "[Sharpen]\nsharpness=40\n[Soften]\nsoftness=10\n[DeNoise]\ndeNoiseAmount=30\n"
                                "[UnSharpMask]\nusmAmount=150\nusmRadius=3\nusmThreshold=2\n"
                                "[MotionBlur]\nmbEnabled=TRUE\nmbAngle=45\nmbDistance=12\n"
                                "[ColorManagement]\niccprofile=p.icc\nrenderingIntent=SATURATION\nuseBlackPoint=false\n"
                                "[XMP]\nxmpFileName=meta.xmp\n"
                                "[JpegSettings]\njpegquality=150\njpegoptimized=TRUE\njpegprogressive=TRUE\n"
                                "[TiffSettings]\ntiffcompression=LZW\n");
    EXPECT_EQ(log, std::string(kHead) +
                       "Automatic color correction : Disabled\n"
                       "Correction intensity : 80 %\n"
                       "Color-EQ : 1 -2 3 0 0 0 0 0 0 50\n"
                       "Exposure : -5 \n"
                       "Contrast : 7 \n"
                       "\n"
                       "Resolution : 72dpi -> 300 dpi\n"
                       "Resize : 4000x3000 -> 2000x1500 [pixels]\n"
                       "Automatic image orientation: Disabled \n"
                       "\n"
                       "Rotate : -90 degrees counter clockwise\n"
                       "\n"
                       "Straightening : 5 degrees counter clockwise\n"
                       "\n"
                       "Flip Horizontally : Enabled\n"
                       "\n"
                       "Flip Vertically : Enabled\n"
                       "Crop to ratio : 1/1\n"
                       "\n"
                       "Clean and Noise Remove : 30/100%\n"
                       "\n"
                       "Sharpness : 40%\n"
                       "\n"
                       "Softness : 10%\n"
                       "\n"
                       "Unsharp masking: Amount: 150/100%     Radius: 3/250 pixels  Threshold: 2/255\n"
                       "\n"
                       "Motion Blur: Angle: 45/360 [degrees]  Distance: 12 pixels\n"
                       "\n"
                       "JPEG Quality: 150% \n"
                       "JPEG Baseline Optimized\n"
                       "JPEG Interlaced Progressive\n"
                       "\n"
                       "Include XMP-metadata from file :  meta.xmp\n"
                       " to output image\n"
                       "\n"
                       "Color management for output file : Enabled \n"
                       "ICC profile : p.icc\n"
                       "Rendering intent : SATURATION\n"
                       "Black point compensation : ON\n" +
                       kTail);

    const TEngineSettings& s = engine.settings_;
    EXPECT_FALSE(s.automaticWhiteBalance);
    EXPECT_FALSE(s.automaticExposure);
    EXPECT_EQ(s.colorCorrectionLevel, 80);
    EXPECT_EQ(s.eq1, 1);
    EXPECT_EQ(s.eq2, -2);
    EXPECT_EQ(s.eq3, 3);
    EXPECT_EQ(s.eq9, 0);
    EXPECT_EQ(s.eq10, 50);
    EXPECT_EQ(s.exposure, -5);
    EXPECT_EQ(s.contrast, 7);
    EXPECT_EQ(s.dpi, 300);
    EXPECT_TRUE(s.resize);
    // The size comes from landscapeWidth: 3000*2000/4000 = 1500. The dpi rule does not change the
    // size here.
    EXPECT_EQ(s.xsize, 2000);
    EXPECT_EQ(s.ysize, 1500);
    EXPECT_EQ(s.rotate, -90);
    EXPECT_EQ(s.straighten, -5);
    EXPECT_TRUE(s.mirror);
    EXPECT_TRUE(s.flip);
    // The box belongs to the resized image, before rotation: 1500 x 1500 centred.
    EXPECT_EQ(s.cropxpos, 250);
    EXPECT_EQ(s.cropypos, 0);
    // cropwidth and cropheight hold the last column and row of the box, not its size: 250 + 1500 -
    // 1 = 1749 and 0 + 1500 - 1 = 1499.
    EXPECT_EQ(s.cropwidth, 1749);
    EXPECT_EQ(s.cropheight, 1499);
    EXPECT_EQ(s.denoise, 30);
    EXPECT_EQ(s.sharpening, 40);
    EXPECT_EQ(s.softening, 10);
    EXPECT_TRUE(s.doUsm);
    EXPECT_EQ(s.usmAmount, 150);
    EXPECT_EQ(s.usmRadius, 3);
    EXPECT_EQ(s.usmThreshold, 2);
    EXPECT_TRUE(s.domotionBlur);
    EXPECT_EQ(s.motionBlurAngle, 45.0);
    EXPECT_EQ(s.motionBlurRadius, 12);
    EXPECT_EQ(s.motionBlurSigma, 7);
    EXPECT_TRUE(s.cms);
    EXPECT_EQ(s.iccprofile, "p.icc");
    EXPECT_EQ(s.intent, "SATURATION");
    EXPECT_FALSE(s.blackpoint); // "false" converts to false, yet the line says ON
    EXPECT_FALSE(s.saveRatio);
    EXPECT_FALSE(s.doRedeyeremove);
    EXPECT_EQ(s.cmscommand, "");

    EXPECT_TRUE(engine.needFreshImage);
    EXPECT_EQ(engine.adjustOrientation, std::optional<bool>(false));
    // A quality of 150 is passed on unchanged.
    EXPECT_EQ(engine.jpegQuality, std::optional<int>(150));
    EXPECT_TRUE(engine.optimized);
    EXPECT_TRUE(engine.progressive);
    EXPECT_FALSE(engine.tiffCompression.has_value()); // a JPEG output
    EXPECT_EQ(engine.xmpFile, std::optional<std::string>("meta.xmp"));
}

// "00" counts as a set amount, so the unsharp mask is enabled with radius 4 and threshold 5.
// mbEnabled alone gives angle 0 and distance 8, and strAngle=00 still prints a straightening line
// with 0.
TEST_F(Adjustments, TiffOutputAndDefaultsOfTheUnsharpMaskAndMotionBlur) {
    FakeEngine engine(1200, 800, 72, ".tif");
    const std::string log = run(engine,
                                "[UnSharpMask]\nusmAmount=00\n"
                                "[MotionBlur]\nmbEnabled=TRUE\n"
                                "[Straighten]\nstrAngle=00\n"
                                "[Resize]\nxsize=600\n"
                                "[TiffSettings]\ntiffcompression=RLE\n");
    // The amount is printed as the raw text "00". The xsize resize prints no Resize line, which
    // matches printResize being false for xsize alone in the case table.
    EXPECT_EQ(log, std::string(kHead) +
                       "Automatic color correction : Enabled\n"
                       "Correction intensity : 100 %\n"
                       "Color-EQ : 0 0 0 0 0 0 0 0 0 0\n"
                       "Exposure : 0 \n"
                       "Contrast : 0 \n"
                       "\n"
                       "\n"
                       "Straightening : 0 degrees clockwise\n"
                       "\n"
                       "Unsharp masking: Amount: 00/100%     Radius: 4/250 pixels  Threshold: 5/255\n"
                       "\n"
                       "Motion Blur: Angle: 0/360 [degrees]  Distance: 8 pixels\n"
                       "\n"
                       "TIFF Compression: RLE% \n" +
                       kTail);
    const TEngineSettings& s = engine.settings_;
    EXPECT_TRUE(s.resize); // xsize 600 on 1200 x 800: no resize line
    EXPECT_EQ(s.xsize, 600);
    EXPECT_EQ(s.ysize, 400);
    EXPECT_TRUE(s.doUsm);
    EXPECT_EQ(s.usmAmount, 0);
    EXPECT_EQ(s.usmRadius, 4);
    EXPECT_EQ(s.usmThreshold, 5);
    EXPECT_EQ(s.motionBlurRadius, 8);
    EXPECT_EQ(s.straighten, 0);
    // The TIFF compression is passed on only because the output ends in .tif.
    EXPECT_EQ(engine.tiffCompression, std::optional<std::string>("RLE"));
    EXPECT_FALSE(engine.jpegQuality.has_value());
}

// Only the exact words enable a step: "+90", "false", "true", "True" and "1" leave everything at
// its defaults. The bad values under disabled steps, a lone cropx and a PNG output are never
// converted, so none of them raises an error.
TEST_F(Adjustments, WordsThatAreNotExactDoNothing) {
    FakeEngine engine(4000, 3000, 72, ".png");
    const std::string log = run(engine,
                                "[Rotate]\nangle=+90\nautoRotate=false\n"
                                "[Straighten]\nstrAngle=25\n"
                                "[Flip]\nhorizontal=true\nvertical=1\n"
                                "[MotionBlur]\nmbEnabled=True\nmbAngle=bad\n"
                                "[Crop]\ncropx=16\n"
                                "[ColorManagement]\niccprofile=missing.icc\nuseBlackPoint=bad\n"
                                "[JpegSettings]\njpegquality=bad\n");
    EXPECT_EQ(log, std::string(kHead) +
                       "Automatic color correction : Enabled\n"
                       "Correction intensity : 100 %\n"
                       "Color-EQ : 0 0 0 0 0 0 0 0 0 0\n"
                       "Exposure : 0 \n"
                       "Contrast : 0 \n"
                       "\n" +
                       kTail);
    const TEngineSettings& s = engine.settings_;
    EXPECT_EQ(s.rotate, 0);
    EXPECT_EQ(s.straighten, 0);
    EXPECT_FALSE(s.mirror);
    EXPECT_FALSE(s.flip);
    EXPECT_FALSE(s.domotionBlur);
    EXPECT_EQ(s.cropwidth, 0);
    EXPECT_FALSE(s.cms); // a PNG output: the profile is neither read nor tested
    // autoRotate=false is not the exact word, so neither the orientation setter nor the
    // fresh-image request is called.
    EXPECT_FALSE(engine.needFreshImage);
    EXPECT_FALSE(engine.adjustOrientation.has_value());
}

TEST_F(Adjustments, CropOnTheLoadedSizeAndRotationLine) {
    FakeEngine engine(3000, 3000, 72, ".bmp");
    // Without a size rule, the crop box is computed on the loaded 3000x3000. The Rotate line is
    // printed directly before the crop line.
    const std::string log = run(engine, "[Crop]\ncropx=16\ncropy=9\n[Rotate]\nangle=270\n");
    EXPECT_NE(log.find("\nRotate : 270 degrees clockwise\nCrop to ratio : 16/9\n"), std::string::npos) << log;
    const TEngineSettings& s = engine.settings_;
    EXPECT_EQ(s.rotate, 270);
    EXPECT_EQ(s.cropxpos, 0);
    EXPECT_EQ(s.cropypos, 656);
    EXPECT_EQ(s.cropwidth, 2999);
    // The last row is y + height - 1, with the 1688-pixel height from the 16:9 case of the
    // crop-box table.
    EXPECT_EQ(s.cropheight, 656 + 1688 - 1);
    EXPECT_FALSE(s.resize);
}

// One case of the error table. className and message are matched against the thrown Exception.
// logEnd is compared with the tail of log_, which shows how far the step got before it stopped.
struct ErrorCase {
    const char* what;
    const char* format; // output extension
    int dpi;            // the image's resolution
    std::string ini;
    std::string className;
    std::string message;
    std::string logEnd; // the end of the log printed before the error
};

TEST_F(Adjustments, ErrorsEndTheStepWhereTheyOccur) {
    // "bad Boolean" ends right after the header, so autoExposure is converted before any colour
    // line is printed. "bad JPEG quality" shows its line printed with the raw text before the
    // conversion fails. "bad black point word" uses c.ini as an existing profile, so the file
    // check passes and the error comes after the Rendering intent line with its default.
    const ErrorCase cases[] = {
        {"empty intensity", ".png", 72, "[ColorCorrection]\nintensity=\n", "EConvertError",
         "'''' is not a valid integer value", "Automatic color correction : Enabled\n"},
        {"bad Boolean", ".png", 72, "[ColorCorrection]\nautoExposure=yes\n", "EConvertError",
         "'yes' is not a valid boolean value", "Adjustments - - - - - - - - - - - - - -\n\n"},
        {"bad band", ".png", 72, "[ColorCorrection]\neq7=1.5\n", "EConvertError",
         "''1.5'' is not a valid integer value", "Correction intensity : 100 %\n"},
        {"bad dpi", ".png", 72, "[Resolution]\ndpi=high\n", "EConvertError", "''high'' is not a valid integer value",
         "Contrast : 0 \n\n"},
        {"dpi on an image without resolution", ".png", 0, "[Resolution]\ndpi=300\n", "EZeroDivide",
         "Floating point division by zero", "Resolution : 0dpi -> 300 dpi\n"},
        {"crop height 00", ".png", 72, "[Crop]\ncropx=1\ncropy=00\n", "EZeroDivide", "Floating point division by zero",
         "Contrast : 0 \n\n"},
        {"crop 00 by 00", ".png", 72, "[Crop]\ncropx=00\ncropy=00\n", "EInvalidOp", "Invalid floating point operation",
         "Contrast : 0 \n\n"},
        {"bad straighten angle", ".png", 72, "[Straighten]\nstrAngle=five\n", "EConvertError",
         "''five'' is not a valid integer value", "Contrast : 0 \n\n"},
        {"bad unsharp radius", ".png", 72, "[UnSharpMask]\nusmAmount=10\nusmRadius=r\n", "EConvertError",
         "''r'' is not a valid integer value", "Contrast : 0 \n\n\n"},
        {"bad motion blur angle", ".png", 72, "[MotionBlur]\nmbEnabled=TRUE\nmbAngle=north\n", "EConvertError",
         "''north'' is not a valid integer value", "Contrast : 0 \n\n\n"},
        {"bad JPEG quality", ".jpg", 72, "[JpegSettings]\njpegquality=best\n", "EConvertError",
         "''best'' is not a valid integer value", "\nJPEG Quality: best% \n"},
        {"missing XMP file", ".png", 72, "[XMP]\nxmpFileName=none.xmp\n", "Exception", "XMP file not found",
         "Contrast : 0 \n\n\n"},
        {"XMP name of a folder", ".png", 72, "[XMP]\nxmpFileName=.\n", "Exception", "XMP file not found",
         "Contrast : 0 \n\n\n"},
        {"missing ICC profile", ".tif", 72, "[ColorManagement]\niccprofile=none.icc\n", "Exception",
         "ICC profile file not found", "TIFF Compression: FALSE% \n\n"},
        {"bad black point word", ".jpg", 72, "[ColorManagement]\niccprofile=c.ini\nuseBlackPoint=maybe\n",
         "EConvertError", "'maybe' is not a valid boolean value", "Rendering intent : PERCEPTUAL\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine(400, 300, c.dpi, c.format);
        try {
            run(engine, c.ini);
            // ADD_FAILURE, unlike FAIL, does not return from the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), c.className);
            EXPECT_EQ(e.what(), c.message);
            // Without this guard, a log shorter than logEnd would make the substr start wrap
            // around and run past the end.
            ASSERT_GE(log_.size(), c.logEnd.size());
            EXPECT_EQ(log_.substr(log_.size() - c.logEnd.size()), c.logEnd) << log_;
        }
    }
}

// Silent mode suppresses the log only: the rotation is still stored, and a .jpg output still gets
// a JPEG quality of 95 with no jpegquality key given.
TEST_F(Adjustments, SilentModePrintsNothing) {
    FakeEngine engine(4000, 3000, 72, ".jpg");
    consoleLog_.silentMode = true;
    const std::string log = run(engine, "[Rotate]\nangle=90\n");
    EXPECT_EQ(log, "");
    EXPECT_EQ(engine.settings_.rotate, 90);
    EXPECT_EQ(engine.jpegQuality, std::optional<int>(95));
}

} // namespace

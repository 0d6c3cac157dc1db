#include "engine/kalvexAdjustments.h"

#include "engine/enginesettings.h"
#include "engine/kalvexEngineV4.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "shared/ConfigParser.h"
#include "shared/utils.h"

#include <limits>

using platform::divide;
using platform::intToStr;
using platform::strToBool;
using platform::strToInt;

namespace {

// Nearest integer, halves to even, for a result that must fit an Integer.
int rnd(long double x) {
    return platform::roundHalfEvenToInt(x);
}

// An integer result of the geometry that must fit an Integer.
int toInteger(long long value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw EOverflow(platform::kOverflowMessage);
    return static_cast<int>(value);
}

// The spread of every motion blur; no key sets it.
constexpr int kMotionBlurSigma = 7;

// A numeric key counts as unset only when its text is exactly "0".
bool isSet(const std::string& text) {
    return text != "0";
}

void line(const std::string& text) {
    writeText(text, true);
}

void text(const std::string& text) {
    writeText(text, false);
}

// The engine object as the step's target.
class EngineTarget final : public TAdjustmentTarget {
public:
    explicit EngineTarget(TKalvexEngine& engine) : engine_(engine) {}
    TEngineSettings& settings() override { return *engine_.settings; }
    int orgXsize() const override { return engine_.orgXsize; }
    int orgYsize() const override { return engine_.orgYsize; }
    int orgDPI() const override { return engine_.orgDPI; }
    std::string outputformat() const override { return engine_.outputformat; }
    void setNeedFreshImage() override { engine_.needFreshImage = true; }
    void setAdjustOrientation(bool enabled) override { engine_.setAdjustOrientation(enabled); }
    void setJpegQuality(int qualityvalue, bool optimize, bool progressive) override {
        engine_.setJpegQuality(qualityvalue, optimize, progressive);
    }
    void setTiffCompression(const std::string& tiffcompression) override {
        engine_.setTiffCompression(tiffcompression);
    }
    void setXMPmetadataFromFile(const std::string& xmpfilename) override {
        engine_.setXMPmetadataFromFile(xmpfilename);
    }

private:
    TKalvexEngine& engine_;
};

} // namespace

TResizeResult computeResize(const TKeyReader& value, int W, int H, int D) {
    TResizeResult result;
    const std::string scale = value("scale");
    const std::string xsize = value("xsize");
    const std::string ysize = value("ysize");
    const std::string dpi = value("dpi");
    const std::string maxHeight = value("maxHeight");
    const std::string maxWidth = value("maxWidth");
    const std::string portraitHeight = value("portraitHeight");
    const std::string landscapeWidth = value("landscapeWidth");
    if (!(isSet(scale) || isSet(xsize) || isSet(ysize) || isSet(dpi) || isSet(maxHeight) || isSet(maxWidth) ||
          isSet(portraitHeight) || isSet(landscapeWidth)))
        return result;

    const long double w = W;
    const long double h = H;
    result.entered = true;
    bool printResize = true;
    int newWidth = 0;
    int newHeight = 0;

    // Landscape width (a square image runs this rule and the next).
    if (W >= H) {
        printResize = false;
        if (isSet(landscapeWidth)) {
            newWidth = strToInt(landscapeWidth);
            newHeight = rnd(divide(newWidth, w) * h);
            printResize = true;
        }
    }
    // Portrait height.
    if (W <= H) {
        printResize = false;
        if (isSet(portraitHeight)) {
            newHeight = strToInt(portraitHeight);
            newWidth = rnd(divide(newHeight, h) * w);
            printResize = true;
        }
    }
    // Largest height, compared with the loaded height.
    if (isSet(maxHeight)) {
        printResize = false;
        const int m = strToInt(maxHeight);
        if (m < H) {
            newHeight = m;
            newWidth = rnd(divide(m, h) * w);
            printResize = true;
        }
    }
    // Largest width, compared with the loaded width.
    if (isSet(maxWidth)) {
        printResize = false;
        const int m = strToInt(maxWidth);
        if (m < W) {
            newWidth = m;
            newHeight = rnd(divide(m, w) * h);
            printResize = true;
        }
    }
    // Exact size; a missing side follows the aspect ratio.
    if (isSet(xsize) || isSet(ysize)) {
        newWidth = strToInt(xsize);
        newHeight = strToInt(ysize);
        if (newWidth == 0) newWidth = rnd(divide(newHeight, h) * w);
        if (newHeight == 0) newHeight = rnd(divide(newWidth, w) * h);
    }
    // Scale in percent.
    if (isSet(scale)) {
        const int s = strToInt(scale);
        const long double factor = divide(s, 100);
        newWidth = rnd(w * factor);
        newHeight = rnd(h * factor);
    }
    // Resolution: the size follows the dpi ratio unless a rule set one.
    if (isSet(dpi)) {
        const double dpiRatio = platform::toDouble(divide(strToInt(dpi), D));
        if (static_cast<long long>(newWidth) + newHeight == 0) {
            newWidth = rnd(w * dpiRatio);
            newHeight = rnd(h * dpiRatio);
        }
    }

    result.printResize = printResize;
    result.width = newWidth;
    result.height = newHeight;
    return result;
}

TCropBox computeCropBox(int cx, int cy, int cw, int ch) {
    const double targetRatio = platform::toDouble(divide(cx, cy));
    const double currentRatio = platform::toDouble(divide(cw, ch));
    TCropBox box;
    if (platform::roundHalfEven(static_cast<long double>(currentRatio) * 100) <
        platform::roundHalfEven(static_cast<long double>(targetRatio) * 100)) {
        // Relatively taller than the ratio: the box keeps the width.
        box.width = cw;
        box.height = rnd(divide(cw, targetRatio));
        box.x = 0;
        box.y = rnd(divide(static_cast<long double>(static_cast<long long>(ch) - box.height), 2));
    } else {
        // The box keeps the height.
        box.height = ch;
        box.width = rnd(static_cast<long double>(ch) * targetRatio);
        box.y = 0;
        box.x = rnd(divide(static_cast<long double>(static_cast<long long>(cw) - box.width), 2));
    }
    return box;
}

void applyAdjustments(TKalvexEngine& engine, const TConfigParser& parser) {
    EngineTarget target(engine);
    applyAdjustments(target, parser);
}

void applyAdjustments(TAdjustmentTarget& target, const TConfigParser& parser) {
    auto value = [&parser](const std::string& name) { return parser.readvalue(name); };
    TEngineSettings& s = target.settings();
    const int W = target.orgXsize();
    const int H = target.orgYsize();
    const int D = target.orgDPI();
    const std::string outputformat = target.outputformat();

    writeEmptyLine();
    line("Adjustments - - - - - - - - - - - - - -");
    writeEmptyLine();

    // Colour correction.
    s.automaticWhiteBalance = strToBool(value("autoWB"));
    s.automaticExposure = strToBool(value("autoExposure"));
    text("Automatic color correction : ");
    line(s.automaticWhiteBalance || s.automaticExposure ? "Enabled" : "Disabled");

    s.colorCorrectionLevel = strToInt(value("intensity"));
    text("Correction intensity : ");
    line(intToStr(s.colorCorrectionLevel) + " %");

    int* const bands[] = {&s.eq1, &s.eq2, &s.eq3, &s.eq4, &s.eq5, &s.eq6, &s.eq7, &s.eq8, &s.eq9, &s.eq10};
    std::string eqLine;
    for (int i = 0; i < 10; ++i) {
        *bands[i] = strToInt(value("eq" + std::to_string(i + 1)));
        if (i > 0) eqLine += ' ';
        eqLine += intToStr(*bands[i]);
    }
    text("Color-EQ : ");
    line(eqLine);

    s.exposure = strToInt(value("exposure"));
    text("Exposure : ");
    line(intToStr(s.exposure) + " ");

    s.contrast = strToInt(value("contrast"));
    text("Contrast : ");
    line(intToStr(s.contrast) + " ");
    writeEmptyLine();

    // Resolution.
    const std::string dpiText = value("dpi");
    if (isSet(dpiText)) {
        s.dpi = strToInt(dpiText);
        text("Resolution : ");
        line(intToStr(D) + "dpi -> " + dpiText + " dpi");
    }

    // Resize.
    const TResizeResult resize = computeResize(value, W, H, D);
    if (resize.entered) {
        target.setNeedFreshImage();
        s.resize = true;
        s.xsize = resize.width;
        s.ysize = resize.height;
        if (resize.printResize) {
            text("Resize : ");
            line(intToStr(W) + "x" + intToStr(H) + " -> " + intToStr(s.xsize) + "x" + intToStr(s.ysize) + " [pixels]");
        }
    }

    // EXIF orientation.
    if (value("autoRotate") == "FALSE") {
        target.setAdjustOrientation(false);
        line("Automatic image orientation: Disabled ");
    }

    // Rotation by a multiple of 90 degrees, written exactly.
    const std::string angle = value("angle");
    if (angle == "90" || angle == "180" || angle == "270" || angle == "-90" || angle == "-180" || angle == "-270") {
        s.rotate = strToInt(angle);
        target.setNeedFreshImage();
        writeEmptyLine();
        text("Rotate : ");
        if (s.rotate < 0)
            line(intToStr(s.rotate) + " degrees counter clockwise");
        else
            line(intToStr(s.rotate) + " degrees clockwise");
    }

    // Straighten, -19 to 19 degrees.
    const std::string strAngle = value("strAngle");
    if (isSet(strAngle)) {
        const int v = strToInt(strAngle);
        if (v >= -19 && v <= 19) {
            s.straighten = v;
            target.setNeedFreshImage();
            writeEmptyLine();
            text("Straightening : ");
            if (v < 0)
                line(intToStr(-v) + " degrees counter clockwise");
            else
                line(intToStr(v) + " degrees clockwise");
        }
    }

    // Flips.
    if (value("horizontal") == "TRUE") {
        target.setNeedFreshImage();
        s.mirror = true;
        writeEmptyLine();
        line("Flip Horizontally : Enabled");
    }
    if (value("vertical") == "TRUE") {
        target.setNeedFreshImage();
        s.flip = true;
        writeEmptyLine();
        line("Flip Vertically : Enabled");
    }

    // Crop to ratio, on the size before rotation and straightening.
    const std::string cropy = value("cropy");
    const std::string cropx = value("cropx");
    if (isSet(cropy) && isSet(cropx)) {
        target.setNeedFreshImage();
        const int cx = strToInt(cropx);
        const int cy = strToInt(cropy);
        int cw = W;
        int ch = H;
        if (s.xsize != 0 && s.ysize != 0) {
            cw = s.xsize;
            ch = s.ysize;
        }
        const TCropBox box = computeCropBox(cx, cy, cw, ch);
        text("Crop to ratio : ");
        line(cropx + "/" + cropy);
        s.cropxpos = box.x;
        s.cropypos = box.y;
        s.cropwidth = toInteger(static_cast<long long>(box.x) + box.width - 1);
        s.cropheight = toInteger(static_cast<long long>(box.y) + box.height - 1);
    }

    // Filters.
    const std::string deNoise = value("deNoiseAmount");
    if (isSet(deNoise)) {
        writeEmptyLine();
        s.denoise = strToInt(deNoise);
        text("Clean and Noise Remove : ");
        text(deNoise + "/100%");
        writeEmptyLine();
    }
    const std::string sharpness = value("sharpness");
    if (isSet(sharpness)) {
        writeEmptyLine();
        s.sharpening = strToInt(sharpness);
        text("Sharpness : ");
        text(sharpness + "%");
        writeEmptyLine();
    }
    const std::string softness = value("softness");
    if (isSet(softness)) {
        writeEmptyLine();
        s.softening = strToInt(softness);
        text("Softness : ");
        text(softness + "%");
        writeEmptyLine();
    }
    const std::string usmAmount = value("usmAmount");
    if (isSet(usmAmount)) {
        s.doUsm = true;
        writeEmptyLine();
        s.usmAmount = strToInt(usmAmount);
        const std::string usmRadius = value("usmRadius");
        s.usmRadius = strToInt(usmRadius);
        const std::string usmThreshold = value("usmThreshold");
        s.usmThreshold = strToInt(usmThreshold);
        text("Unsharp masking: ");
        text("Amount: " + usmAmount + "/100%     Radius: " + usmRadius + "/250 pixels  Threshold: " + usmThreshold +
             "/255");
        writeEmptyLine();
    }
    if (value("mbEnabled") == "TRUE") {
        s.domotionBlur = true;
        writeEmptyLine();
        const std::string mbAngle = value("mbangle");
        s.motionBlurAngle = strToInt(mbAngle);
        const std::string mbDistance = value("mbDistance");
        s.motionBlurRadius = strToInt(mbDistance);
        s.motionBlurSigma = kMotionBlurSigma;
        text("Motion Blur: ");
        text("Angle: " + mbAngle + "/360 [degrees]  Distance: " + mbDistance + " pixels");
        writeEmptyLine();
    }

    // Output options.
    if (outputformat == ".tif") {
        writeEmptyLine();
        const std::string compression = value("tiffcompression");
        line("TIFF Compression: " + compression + "% ");
        target.setTiffCompression(compression);
    }
    if (outputformat == ".jpg") {
        writeEmptyLine();
        const std::string quality = value("jpegquality");
        line("JPEG Quality: " + quality + "% ");
        const bool optimised = value("jpegoptimized") == "TRUE";
        const bool progressive = value("jpegprogressive") == "TRUE";
        if (optimised) line("JPEG Baseline Optimized");
        if (progressive) line("JPEG Interlaced Progressive");
        target.setJpegQuality(strToInt(quality), optimised, progressive);
    }

    // XMP packet from a file; a relative name is taken in the current
    // directory (the output file's folder).
    const std::string xmpFileName = value("xmpFileName");
    if (!xmpFileName.empty()) {
        writeEmptyLine();
        if (!platform::fileExists(xmpFileName)) throw Exception("XMP file not found");
        target.setXMPmetadataFromFile(xmpFileName);
        line("Include XMP-metadata from file :  " + xmpFileName);
        line(" to output image");
    }

    // ICC output profile, for JPEG and TIFF outputs only.
    if (outputformat == ".jpg" || outputformat == ".tif") {
        const std::string iccprofile = value("iccprofile");
        if (!iccprofile.empty()) {
            writeEmptyLine();
            if (!platform::fileExists(iccprofile)) throw Exception("ICC profile file not found");
            line("Color management for output file : Enabled ");
            s.cms = true;
            s.iccprofile = iccprofile;
            text("ICC profile : ");
            line(s.iccprofile);
            s.intent = value("renderingIntent");
            text("Rendering intent : ");
            line(s.intent);
            const std::string useBlackPoint = value("useBlackPoint");
            s.blackpoint = strToBool(useBlackPoint);
            text("Black point compensation : ");
            line(useBlackPoint == "FALSE" ? "OFF" : "ON");
        }
    }

    writeEmptyLine();
    line("- - - - - - - - - - - - - - - - - - - -");
}

/*
 * Turns the configuration's keys into engine settings and output parameters and prints the
 * adjustments block of the progress log. applyAdjustments wraps the engine in an EngineTarget, so
 * the work itself runs against the TAdjustmentTarget interface. AdjustmentRun calls one method per
 * adjustment in log order, each reading its keys through the parser and writing into the target's
 * settings. computeResize and computeCropBox take only numbers and, for the resize, a key reader,
 * so they run without an engine. cropToRatio must follow resolutionAndResize, because it crops to
 * the size that step stored.
 */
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
    // Sizes and offsets below all pass through it, so 2.5 gives 2 and 3.5 gives 4, and an exact
    // half pixel can round down.
    return platform::roundHalfEvenToInt(x);
}

// An integer result of the geometry that must fit an Integer.
int toInteger(long long value) {
    // Callers sum in long long so that x + width - 1 cannot wrap before this check; a result
    // outside the int range throws EOverflow instead of being truncated.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw EOverflow(platform::kOverflowMessage);
    return static_cast<int>(value);
}

// The spread of every motion blur; no key sets it.
constexpr int kMotionBlurSigma = 7;

// A numeric key counts as unset only when its text is exactly "0".
bool isSet(const std::string& text) {
    // Empty text or "00" therefore counts as set and is handed to strToInt by whichever rule uses
    // it.
    return text != "0";
}

// The engine object as the step's target.
class EngineTarget final : public TAdjustmentTarget {
public:
    explicit EngineTarget(TKalvexEngine& engine) : engine_(engine) {}
    // Returns the engine's own settings object, made by its constructor, so every write of the run
    // lands directly in the engine.
    TEngineSettings& settings() override { return *engine_.settings; }
    int orgXsize() const override { return engine_.orgXsize; }
    int orgYsize() const override { return engine_.orgYsize; }
    int orgDPI() const override { return engine_.orgDPI; }
    std::string outputformat() const override { return engine_.outputformat; }
    // processInputImage runs the geometry only when this flag is set, and an engine made with
    // ispromaze false then restarts from its backup of the loaded picture.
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
    // All eight keys are read first; with none set the result keeps entered false and zero sizes,
    // and the caller leaves resize off.
    if (!(isSet(scale) || isSet(xsize) || isSet(ysize) || isSet(dpi) || isSet(maxHeight) || isSet(maxWidth) ||
          isSet(portraitHeight) || isSet(landscapeWidth)))
        return result;

    const long double w = W;
    const long double h = H;
    result.entered = true;
    // Each of the first four rules clears this flag when entered and sets it only if it produced a
    // size; since one orientation rule always runs, a size from xsize, scale or dpi alone is
    // applied without the Resize line.
    bool printResize = true;
    int newWidth = 0;
    int newHeight = 0;

    // Landscape width (a square image runs this rule and the next).
    if (W >= H) {
        printResize = false;
        if (isSet(landscapeWidth)) {
            newWidth = strToInt(landscapeWidth);
            // Example: 4000 x 3000 with landscapeWidth 1000 gives height rnd(1000 / 4000 · 3000) =
            // 750.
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
        // A limit at or above the loaded height keeps the sizes of earlier rules but still clears
        // printResize.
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
        // Given sides override every earlier rule; with xsize 0 and ysize 600 on 4000 x 3000 the
        // width becomes rnd(600 / 3000 · 4000) = 800.
        if (newWidth == 0) newWidth = rnd(divide(newHeight, h) * w);
        if (newHeight == 0) newHeight = rnd(divide(newWidth, w) * h);
    }
    // Scale in percent.
    if (isSet(scale)) {
        const int s = strToInt(scale);
        const long double factor = divide(s, 100);
        // Scale overrides all of the above: 50 on 4000 x 3000 gives 2000 x 1500.
        newWidth = rnd(w * factor);
        newHeight = rnd(h * factor);
    }
    // Resolution: the size follows the dpi ratio unless a rule set one.
    if (isSet(dpi)) {
        const double dpiRatio = platform::toDouble(divide(strToInt(dpi), D));
        // The sum is taken in long long so that two large sides cannot overflow; only when the
        // earlier rules left both sides 0 does the ratio apply, e.g. 1000 x 800 at 72 dpi with dpi
        // 300 gives 4167 x 3333.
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
    // The ratios are compared after rounding to two decimals, so ratios that agree that far take
    // the height-keeping branch.
    const double targetRatio = platform::toDouble(divide(cx, cy));
    const double currentRatio = platform::toDouble(divide(cw, ch));
    TCropBox box;
    if (platform::roundHalfEven(static_cast<long double>(currentRatio) * 100) <
        platform::roundHalfEven(static_cast<long double>(targetRatio) * 100)) {
        // Relatively taller than the ratio: the box keeps the width.
        box.width = cw;
        // Example: ratio 3:2 on 3000 x 3000 gives height 3000 / 1.5 = 2000, so the box is 3000 x
        // 2000 at row 500.
        box.height = rnd(divide(cw, targetRatio));
        box.x = 0;
        // The leftover is taken in long long and halved with half-to-even rounding, so 5 spare
        // rows put the box at row 2.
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

namespace {

// One run of the step: each adjustment reads its keys, fills its settings and
// prints its lines, in the order of the progress log.
class AdjustmentRun {
public:
    AdjustmentRun(TAdjustmentTarget& target, const TConfigParser& parser, const TConsoleLog& log)
        : target_(target),
          parser_(parser),
          log_(log),
          s(target.settings()),
          W(target.orgXsize()),
          H(target.orgYsize()),
          D(target.orgDPI()),
          outputformat_(target.outputformat()) {}

    void run() {
        emptyLine();
        line("Adjustments - - - - - - - - - - - - - -");
        emptyLine();
        colourCorrection();
        resolutionAndResize();
        orientation();
        rotation();
        straightening();
        flips();
        cropToRatio();
        filters();
        outputOptions();
        xmpFile();
        iccProfile();
        emptyLine();
        line("- - - - - - - - - - - - - - - - - - - -");
    }

private:
    std::string value(const std::string& name) const { return parser_.readvalue(name); }
    void line(const std::string& text) const { log_.writeText(text, true); }
    void text(const std::string& text) const { log_.writeText(text, false); }
    void emptyLine() const { log_.writeEmptyLine(); }

    void colourCorrection() {
        s.automaticWhiteBalance = strToBool(value("autoWB"));
        s.automaticExposure = strToBool(value("autoExposure"));
        text("Automatic color correction : ");
        line(s.automaticWhiteBalance || s.automaticExposure ? "Enabled" : "Disabled");

        s.colorCorrectionLevel = strToInt(value("intensity"));
        text("Correction intensity : ");
        line(intToStr(s.colorCorrectionLevel) + " %");

        // Pointers to the ten band fields let one loop read keys eq1 to eq10 and build the
        // space-separated line, such as "0 5 0 0 0 0 0 0 0 -3".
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
        emptyLine();
    }

    void resolutionAndResize() {
        const std::string dpiText = value("dpi");
        if (isSet(dpiText)) {
            s.dpi = strToInt(dpiText);
            text("Resolution : ");
            line(intToStr(D) + "dpi -> " + dpiText + " dpi");
        }
        const TResizeResult resize = computeResize([this](const std::string& name) { return value(name); }, W, H, D);
        // Without a size key s.resize keeps the false that the reset in openInputImage gave it.
        if (!resize.entered) return;
        target_.setNeedFreshImage();
        // Resize is switched on even when no rule produced a size; the settings then carry 0 x 0.
        s.resize = true;
        s.xsize = resize.width;
        s.ysize = resize.height;
        if (resize.printResize) {
            text("Resize : ");
            line(intToStr(W) + "x" + intToStr(H) + " -> " + intToStr(s.xsize) + "x" + intToStr(s.ysize) + " [pixels]");
        }
    }

    void orientation() {
        // Only the exact text FALSE acts; any other text leaves the engine's orientation setting
        // as it was.
        if (value("autoRotate") != "FALSE") return;
        target_.setAdjustOrientation(false);
        line("Automatic image orientation: Disabled ");
    }

    // By a multiple of 90 degrees, written exactly.
    void rotation() {
        const std::string angle = value("angle");
        // Only these six exact texts count; "0", "+90" or "360" leave rotation off with no log
        // line.
        if (!(angle == "90" || angle == "180" || angle == "270" || angle == "-90" || angle == "-180" ||
              angle == "-270"))
            return;
        s.rotate = strToInt(angle);
        target_.setNeedFreshImage();
        emptyLine();
        text("Rotate : ");
        if (s.rotate < 0)
            line(intToStr(s.rotate) + " degrees counter clockwise");
        else
            line(intToStr(s.rotate) + " degrees clockwise");
    }

    // -19 to 19 degrees; other angles leave it off.
    void straightening() {
        const std::string strAngle = value("strAngle");
        if (!isSet(strAngle)) return;
        const int v = strToInt(strAngle);
        // Angles out of range are dropped silently; a negative angle is logged by its magnitude,
        // unlike rotation, which prints the signed value.
        if (v < -19 || v > 19) return;
        s.straighten = v;
        target_.setNeedFreshImage();
        emptyLine();
        text("Straightening : ");
        if (v < 0)
            line(intToStr(-v) + " degrees counter clockwise");
        else
            line(intToStr(v) + " degrees clockwise");
    }

    void flips() {
        if (value("horizontal") == "TRUE") {
            target_.setNeedFreshImage();
            s.mirror = true;
            emptyLine();
            line("Flip Horizontally : Enabled");
        }
        if (value("vertical") == "TRUE") {
            target_.setNeedFreshImage();
            s.flip = true;
            emptyLine();
            line("Flip Vertically : Enabled");
        }
    }

    // On the size before rotation and straightening.
    void cropToRatio() {
        const std::string cropy = value("cropy");
        const std::string cropx = value("cropx");
        if (!isSet(cropy) || !isSet(cropx)) return;
        target_.setNeedFreshImage();
        const int cx = strToInt(cropx);
        const int cy = strToInt(cropy);
        int cw = W;
        int ch = H;
        // When the resize produced both sides, the box is fitted to that size, since applyGeometry
        // crops after resizing.
        if (s.xsize != 0 && s.ysize != 0) {
            cw = s.xsize;
            ch = s.ysize;
        }
        const TCropBox box = computeCropBox(cx, cy, cw, ch);
        text("Crop to ratio : ");
        line(cropx + "/" + cropy);
        s.cropxpos = box.x;
        s.cropypos = box.y;
        // The crop fields hold inclusive edges: a 3000 x 2000 box at row 500 gives columns 0 to
        // 2999 and rows 500 to 2499.
        s.cropwidth = toInteger(static_cast<long long>(box.x) + box.width - 1);
        s.cropheight = toInteger(static_cast<long long>(box.y) + box.height - 1);
    }

    // A filter with one amount, printed as read with its unit.
    void amountFilter(const std::string& key, const std::string& label, const std::string& unit, int& amount) {
        // The log shows the key's text with its unit, e.g. "Sharpness : 40%", while the field gets
        // the converted number.
        const std::string read = value(key);
        if (!isSet(read)) return;
        emptyLine();
        amount = strToInt(read);
        text(label);
        text(read + unit);
        emptyLine();
    }

    void filters() {
        amountFilter("deNoiseAmount", "Clean and Noise Remove : ", "/100%", s.denoise);
        amountFilter("sharpness", "Sharpness : ", "%", s.sharpening);
        amountFilter("softness", "Softness : ", "%", s.softening);
        unsharpMask();
        motionBlur();
    }

    void unsharpMask() {
        const std::string usmAmount = value("usmAmount");
        // Only usmAmount switches the mask on; radius and threshold are converted whatever their
        // text.
        if (!isSet(usmAmount)) return;
        s.doUsm = true;
        emptyLine();
        s.usmAmount = strToInt(usmAmount);
        const std::string usmRadius = value("usmRadius");
        s.usmRadius = strToInt(usmRadius);
        const std::string usmThreshold = value("usmThreshold");
        s.usmThreshold = strToInt(usmThreshold);
        text("Unsharp masking: ");
        text("Amount: " + usmAmount + "/100%     Radius: " + usmRadius + "/250 pixels  Threshold: " + usmThreshold +
             "/255");
        emptyLine();
    }

    void motionBlur() {
        // Only the exact text TRUE switches it on; the angle is converted as an integer before it
        // is stored in the double field.
        if (value("mbEnabled") != "TRUE") return;
        s.domotionBlur = true;
        emptyLine();
        const std::string mbAngle = value("mbangle");
        s.motionBlurAngle = strToInt(mbAngle);
        const std::string mbDistance = value("mbDistance");
        s.motionBlurRadius = strToInt(mbDistance);
        s.motionBlurSigma = kMotionBlurSigma;
        text("Motion Blur: ");
        text("Angle: " + mbAngle + "/360 [degrees]  Distance: " + mbDistance + " pixels");
        emptyLine();
    }

    void outputOptions() {
        if (outputformat_ == ".tif") {
            emptyLine();
            const std::string compression = value("tiffcompression");
            line("TIFF Compression: " + compression + "% ");
            // The text is passed on as read: the engine maps FALSE, LZW and RLE and leaves its
            // compression unchanged for any other text.
            target_.setTiffCompression(compression);
        }
        if (outputformat_ == ".jpg") {
            emptyLine();
            const std::string quality = value("jpegquality");
            line("JPEG Quality: " + quality + "% ");
            const bool optimised = value("jpegoptimized") == "TRUE";
            const bool progressive = value("jpegprogressive") == "TRUE";
            if (optimised) line("JPEG Baseline Optimized");
            if (progressive) line("JPEG Interlaced Progressive");
            // Logged as read but clamped by the engine to 10 to 100, so "150" logs 150 % and
            // writes at 100.
            target_.setJpegQuality(strToInt(quality), optimised, progressive);
        }
    }

    // A relative name is taken in the current directory (the output file's folder).
    void xmpFile() {
        const std::string xmpFileName = value("xmpFileName");
        if (xmpFileName.empty()) return;
        emptyLine();
        // A missing file ends the step after the empty line is printed and before anything is read
        // or logged for it.
        if (!platform::fileExists(xmpFileName)) throw Exception("XMP file not found");
        target_.setXMPmetadataFromFile(xmpFileName);
        line("Include XMP-metadata from file :  " + xmpFileName);
        line(" to output image");
    }

    // For JPEG and TIFF outputs only.
    void iccProfile() {
        if (outputformat_ != ".jpg" && outputformat_ != ".tif") return;
        const std::string iccprofile = value("iccprofile");
        if (iccprofile.empty()) return;
        emptyLine();
        if (!platform::fileExists(iccprofile)) throw Exception("ICC profile file not found");
        line("Color management for output file : Enabled ");
        s.cms = true;
        s.iccprofile = iccprofile;
        text("ICC profile : ");
        line(s.iccprofile);
        // Stored as read; when the command is built, the four known intent names map to their
        // options and any other text falls back to the perceptual one.
        s.intent = value("renderingIntent");
        text("Rendering intent : ");
        line(s.intent);
        const std::string useBlackPoint = value("useBlackPoint");
        s.blackpoint = strToBool(useBlackPoint);
        text("Black point compensation : ");
        // The setting comes from strToBool, but the log prints OFF only for the exact text FALSE;
        // the two are worked out separately.
        line(useBlackPoint == "FALSE" ? "OFF" : "ON");
    }

    TAdjustmentTarget& target_;
    const TConfigParser& parser_;
    const TConsoleLog& log_;
    TEngineSettings& s;
    const int W; // the image as loaded: width, height, resolution
    const int H;
    const int D;
    const std::string outputformat_;
};

} // namespace

void applyAdjustments(TKalvexEngine& engine, const TConfigParser& parser, const TConsoleLog& log) {
    EngineTarget target(engine);
    applyAdjustments(target, parser, log);
}

void applyAdjustments(TAdjustmentTarget& target, const TConfigParser& parser, const TConsoleLog& log) {
    AdjustmentRun(target, parser, log).run();
}

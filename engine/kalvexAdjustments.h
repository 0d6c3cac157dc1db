#pragma once
// The adjustments step of a processing run with a configuration file: after the
// input image has been loaded and analysed and before it is processed, every
// adjustment of the configuration goes into the engine's settings and output
// parameters; the resize geometry and the crop box are worked out, the XMP file
// and the ICC profile are checked, and the adjustments block of the progress
// log is printed (through the run's console log).
//
// Conversion errors of bad values (EConvertError), floating-point errors of the
// geometry (EZeroDivide, EInvalidOp, EOverflow) and the errors "XMP file not
// found" / "ICC profile file not found" (Exception) end the step at the point
// where they occur.

#include <functional>
#include <string>

class TConfigParser;
class TConsoleLog;
class TEngineSettings;
class TKalvexEngine;

// What the step reads from and writes to the engine object.
class TAdjustmentTarget {
public:
    virtual ~TAdjustmentTarget() = default;
    virtual TEngineSettings& settings() = 0;
    virtual int orgXsize() const = 0;             // W: width of the image as loaded
    virtual int orgYsize() const = 0;             // H: height of the image as loaded
    virtual int orgDPI() const = 0;               // D: resolution the load reported
    virtual std::string outputformat() const = 0; // ".jpg", ".tif", ...
    virtual void setNeedFreshImage() = 0;         // the geometry steps are to run
    virtual void setAdjustOrientation(bool enabled) = 0;
    virtual void setJpegQuality(int qualityvalue, bool optimize, bool progressive) = 0;
    virtual void setTiffCompression(const std::string& tiffcompression) = 0;
    virtual void setXMPmetadataFromFile(const std::string& xmpfilename) = 0;
};

// Runs the step on the engine of the run, with the values of `parser` (which
// has read the configuration file), printing into `log`.
void applyAdjustments(TKalvexEngine& engine, const TConfigParser& parser, const TConsoleLog& log);
// The same on any target.
void applyAdjustments(TAdjustmentTarget& target, const TConfigParser& parser, const TConsoleLog& log);

// ------------------------------------------------------------ geometry

// The text of a configuration key, by name.
using TKeyReader = std::function<std::string(const std::string&)>;

// The resize step's outcome.
struct TResizeResult {
    bool entered = false;     // a size key was set: the resize is switched on
    bool printResize = false; // the "Resize : " line is printed
    int width = 0;            // the new width (0: keep)
    int height = 0;           // the new height (0: keep)
};

// Resize rules 2 to 8 on an image of W x H pixels at D dpi, with the size keys
// (scale, xsize, ysize, dpi, maxHeight, maxWidth, portraitHeight,
// landscapeWidth) read through `value`. A key counts as set unless its text is
// exactly "0"; a set key is converted only when a rule uses it.
TResizeResult computeResize(const TKeyReader& value, int W, int H, int D);

// The crop box for the ratio cx : cy on an image of cw x ch pixels, centred,
// keeping the width when the image is relatively taller than the ratio and the
// height otherwise. x, y: left column and top row; width, height: the box size.
struct TCropBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
TCropBox computeCropBox(int cx, int cy, int cw, int ch);

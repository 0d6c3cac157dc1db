#pragma once
// The settings of one engine run: automatic correction switches, correction
// level, equaliser bands, manual exposure and contrast, ICC conversion of the
// output, geometry and filter steps. The engine object owns one of these; it is
// reset to its defaults when an input image is opened, filled from the
// configuration by the adjustments step and read by processing and saving.

#include <istream>
#include <string>
#include <vector>

class TEngineSettings {
public:
    TEngineSettings();
    virtual ~TEngineSettings() = default;

    TEngineSettings(const TEngineSettings&) = default;
    TEngineSettings& operator=(const TEngineSettings&) = default;

    // Every field back to its default: both automatic flags true, level 100,
    // intent "PERCEPTUAL", every other number 0, every other flag false, texts
    // empty, no red-eye selection list (a list referred to is forgotten, not freed).
    void resetSettings();

    bool operator==(const TEngineSettings&) const = default;

    bool automaticWhiteBalance = true;
    bool automaticExposure = true;
    int colorCorrectionLevel = 100; // percent
    int eq1 = 0;
    int eq2 = 0;
    int eq3 = 0;
    int eq4 = 0;
    int eq5 = 0;
    int eq6 = 0;
    int eq7 = 0;
    int eq8 = 0;
    int eq9 = 0;
    int eq10 = 0;
    int exposure = 0;
    int contrast = 0;
    bool cms = false;                  // convert the output to an ICC profile
    std::string iccprofile;            // path of the output profile
    std::string intent = "PERCEPTUAL"; // rendering intent of the conversion
    bool blackpoint = false;           // black point compensation
    std::string cmscommand;            // the conversion tool's command line
    bool resize = false;
    int xsize = 0;          // target width in pixels
    int ysize = 0;          // target height in pixels
    int dpi = 0;            // 0 leaves the resolution alone
    bool saveRatio = false; // resample by width alone
    int rotate = 0;         // degrees, clockwise for positive values
    bool flip = false;      // upside down (about the horizontal axis)
    bool mirror = false;    // left to right
    int cropxpos = 0;       // crop box: left column, inclusive
    int cropypos = 0;       // crop box: top row, inclusive
    int cropwidth = 0;      // crop box: right column, inclusive (an edge)
    int cropheight = 0;     // crop box: bottom row, inclusive (an edge)
    int sharpening = 0;
    int softening = 0;
    bool doUsm = false;
    int usmAmount = 0; // percent
    int usmRadius = 0; // pixels
    int usmThreshold = 0;
    bool domotionBlur = false;
    double motionBlurAngle = 0.0; // degrees
    int motionBlurRadius = 0;     // pixels
    int motionBlurSigma = 0;      // the blur's spread; 7 whenever motion blur is on
    int straighten = 0;           // degrees, clockwise for positive values
    int denoise = 0;
    bool doRedeyeremove = false;
    // Stored selections for red-eye removal, one stream per eye area. The list
    // and its streams belong to whoever supplied them; never freed here.
    std::vector<std::istream*>* RedeyeSelections = nullptr;
};

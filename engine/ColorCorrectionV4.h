#pragma once
// The colour-correction object: the analysis of an image's histograms (the
// automatic white balance, exposure, contrast and equaliser offsets) and the
// folding of every colour adjustment into three 256-entry tables.

#include "engine/histogramTools.h"
#include "engine/lutTools.h"
#include "imaging/Bitmap.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Four histograms of one image (blue before green).
struct ThistogramData {
    THistogramCounts redData{};
    THistogramCounts blueData{};
    THistogramCounts greenData{};
    THistogramCounts whiteData{}; // luminance: (21 red + 71 green + 8 blue) div 100
};

// The statistics of one histogram (see histogramStatistics).
struct ThistogramStatItem {
    std::int32_t N = 0;
    std::uint8_t Minimum = 0;
    std::uint8_t Maximum = 0;
    std::uint8_t Mode = 0;
    std::uint8_t Median = 0;
    double Mean = 0;
    double StandardDeviation = 0;
    double Skewness = 0;
    double Kurtosis = 0;
};

class TColorCorrection {
public:
    // Sets both automatic flags and draws the fixed step curves; every other
    // table and value starts at zero (tables are all 0, not identity).
    TColorCorrection();

    // Analyses an image: its red, green, blue and luminance histograms, their
    // statistics, the white-balance tables, the shadow and highlight values,
    // the automatic exposure and contrast and the ten equaliser offsets.
    // A statistic that the image leaves undefined (a picture of one level,
    // one pixel) makes every condition that needs it false. Raises Exception
    // "Image has no pixels" for an empty image and "Image has too many pixels
    // to analyse" above 2^31 - 1 pixels.
    void CalculateColorCorrection(const imaging::Bitmap& currentLayer);
    // The same analysis from histograms already counted.
    void CalculateColorCorrection(const ThistogramData& histograms);

    // Whether the automatic white balance and the automatic exposure/contrast
    // are used by the setters and by updateColorCorrectionLUTs.
    void setAutomaticCorrection(bool whitebalanceValue, bool exposureValue);

    // Contrast: v > 0 moves the black point up to v; v < 0 lifts the shadows
    // to 5 |v|. Adds the automatic contrast and shadow values when automatic
    // exposure is on.
    void setContrastValue(int newValue);
    // Exposure in steps: v > 0 applies the light-plus step v + 1 times, v < 0
    // the light-minus step |v| + 1 times. Adds the automatic exposure when on.
    void setExposureValue(int newValue);
    // The ten-band colour equaliser, same step rule per band; adds the
    // automatic offsets when automatic white balance is on.
    void setEQvalues(int setvalue1, int setvalue2, int setvalue3, int setvalue4, int setvalue5, int setvalue6,
                     int setvalue7, int setvalue8, int setvalue9, int setvalue10);
    // Composes the final tables: white balance (when on), equaliser, exposure,
    // contrast; then blends them towards identity for an Intensity below 100.
    void updateColorCorrectionLUTs(int Intensity);

    // Appends a 39-line report of the red, green, blue and white statistics.
    void displayData(std::vector<std::string>& lines) const;

    // The automatic exposure in steps plus the highlight headroom.
    int makeSerivoExposureValue();
    // The automatic exposure in steps (-2, 0, 10, 20, 25 or 35) by the exposure
    // rules; records the rule in automaticExposureCase.
    int calculateSerivoExposureValue();

    // Number (0 to 11) of the rule that decided the automatic exposure.
    std::int32_t automaticExposureCase = 0;
    // The final tables, applied by the engine to the improved image.
    TLUT8 colorCorrection_LUT_Red{};
    TLUT8 colorCorrection_LUT_Green{};
    TLUT8 colorCorrection_LUT_Blue{};

private:
    friend struct TColorCorrectionTestAccess;

    // The image under analysis; set only while CalculateColorCorrection runs.
    const imaging::Bitmap* imageToAnalyze = nullptr;
    bool useAutomaticWB = false;
    bool useAutomaticExposure = false;
    ThistogramData balanceHistogramData{};
    ThistogramStatItem Stats_RED{}, Stats_GREEN{}, Stats_BLUE{}, Stats_WHITE{};
    TLUT8 balance_LUT_Red{}, balance_LUT_Green{}, balance_LUT_Blue{};
    std::int32_t automatic_shadow_dynamic_value = 0;
    std::int32_t automatic_hlight_dynamic_value = 0;
    TLUT8 exposure_LUT_Red{}, exposure_LUT_Green{}, exposure_LUT_Blue{};
    TLUT8 contrast_LUT_Red{}, contrast_LUT_Green{}, contrast_LUT_Blue{};
    TLUT8 eqCorrectionValues_r{}, eqCorrectionValues_g{}, eqCorrectionValues_b{};
    std::int32_t automaticWhiteBalance_EQ1 = 0, automaticWhiteBalance_EQ2 = 0, automaticWhiteBalance_EQ3 = 0,
                 automaticWhiteBalance_EQ4 = 0, automaticWhiteBalance_EQ5 = 0, automaticWhiteBalance_EQ6 = 0,
                 automaticWhiteBalance_EQ7 = 0, automaticWhiteBalance_EQ8 = 0, automaticWhiteBalance_EQ9 = 0,
                 automaticWhiteBalance_EQ10 = 0;
    std::int32_t automaticExposure_Value = 0;
    std::int32_t automaticContrast_Value = 0;
    // One exposure step up and down.
    TLUT8 red_light_plus{}, green_light_plus{}, blue_light_plus{};
    TLUT8 red_light_minus{}, green_light_minus{}, blue_light_minus{};
    // The plus steps of the equaliser bands 1 to 10 (red, green, blue of each).
    TLUT8 r_eq1{}, g_eq1{}, b_eq1{}, r_eq2{}, g_eq2{}, b_eq2{}, r_eq3{}, g_eq3{}, b_eq3{}, r_eq4{}, g_eq4{}, b_eq4{},
        r_eq5{}, g_eq5{}, b_eq5{}, r_eq6{}, g_eq6{}, b_eq6{}, r_eq7{}, g_eq7{}, b_eq7{}, r_eq8{}, g_eq8{}, b_eq8{},
        r_eq9{}, g_eq9{}, b_eq9{}, r_eq10{}, g_eq10{}, b_eq10{};
    // The minus steps of bands 1 to 10.
    TLUT8 r_eq100{}, g_eq100{}, b_eq100{}, r_eq20{}, g_eq20{}, b_eq20{}, r_eq30{}, g_eq30{}, b_eq30{}, r_eq40{},
        g_eq40{}, b_eq40{}, r_eq50{}, g_eq50{}, b_eq50{}, r_eq60{}, g_eq60{}, b_eq60{}, r_eq70{}, g_eq70{}, b_eq70{},
        r_eq80{}, g_eq80{}, b_eq80{}, r_eq90{}, g_eq90{}, b_eq90{}, r_eq1000{}, g_eq1000{}, b_eq1000{};

    struct StepTables {
        const TLUT8* red;
        const TLUT8* green;
        const TLUT8* blue;
    };
    // The plus (or minus) step tables of band 1 to 10.
    StepTables bandStep(int band, bool plus) const;

    void makeEQcurves();
    void calculateHistograms();
    void splitHistogram(const imaging::Histogram& hist, ThistogramData& data);
    void analyse();
    void calculateStatistics();
    void calculateWhiteBalance();
    void calculateAutomaticValues();
};

/*
 * Turns an image's red, green, blue and luminance histograms into automatic correction values, and
 * folds white balance, equaliser, exposure and contrast into three 256-entry tables.
 * CalculateColorCorrection fills the histograms and then runs analyse, which computes the
 * statistics, the balance tables and shadow/highlight values, and then the automatic exposure,
 * contrast and equaliser offsets. Each setter rebuilds its own tables from fixed step curves,
 * adding the automatic values as they stand at call time. updateColorCorrectionLUTs then composes
 * the tables. So the calls must go in this order: analysis, then setters, then update; after a new
 * analysis the setters must run again. displayData reports the statistics.
 */
#include "engine/ColorCorrectionV4.h"

#include "imaging/Histogram.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <limits>
#include <locale.h>
#include <optional>

namespace {

// A rounded statistic, or nothing when the statistic is undefined; a
// condition that needs an undefined value is false.
std::optional<long long> rnd(long double v) {
    // NaN and infinity give no value, so roundedLess and roundedGreater below answer false for
    // them.
    if (!std::isfinite(v)) return std::nullopt;
    return roundToEven(v);
}

// Example: roundedLess(9.4, 10) compares 9 with 10 and is true; an undefined v makes it false.
bool roundedLess(long double v, long long limit) {
    const auto r = rnd(v);
    return r && *r < limit;
}

bool roundedGreater(long double v, long long limit) {
    const auto r = rnd(v);
    return r && *r > limit;
}

// Work tables carried through the passes of a step.
struct WorkTables {
    // Each run starts from identity, so a value with no passes leaves the channel unchanged.
    TLUT8 red{}, green{}, blue{};
    WorkTables() { identityLUTs(red, green, blue); }
};

// Applies a step `passes` times: work[i] := step[work[i]] per channel. A pass
// that changes none of the three tables would change nothing ever after, so
// the loop ends there; the result is that of all passes. The step curves reach
// that point within a few hundred passes; should a step keep changing the
// tables, the remaining passes are applied as one table raised to their number.
void applyPasses(WorkTables& work, const TLUT8& stepRed, const TLUT8& stepGreen, const TLUT8& stepBlue,
                 long long passes) {
    constexpr long long kPlainPasses = 512;
    long long done = 0;
    // The work tables are checked after each plain pass; equality with the previous pass means
    // further passes have no effect.
    for (; done < passes && done < kPlainPasses; ++done) {
        const WorkTables before = work;
        composeLUTs(work.red, work.green, work.blue, stepRed, stepGreen, stepBlue);
        if (work.red == before.red && work.green == before.green && work.blue == before.blue) return;
    }
    // Every factor below is a power of the same step, and powers of one table commute, so the
    // order they are composed in does not change the result. Example: remaining 5 (binary 101)
    // composes step^1, skips step^2, then composes step^4, for step^5 in all.
    long long remaining = passes - done;
    WorkTables power;
    power.red = stepRed;
    power.green = stepGreen;
    power.blue = stepBlue;
    while (remaining > 0) {
        // power holds step^(2^j) at bit j of the original remainder.
        if (remaining & 1) composeLUTs(work.red, work.green, work.blue, power.red, power.green, power.blue);
        const WorkTables square = power;
        composeLUTs(power.red, power.green, power.blue, square.red, square.green, square.blue);
        remaining >>= 1;
    }
}

int clampLevel(long long v) {
    // Clamping in 64 bits before the cast keeps an out-of-range sum from wrapping, e.g. 300
    // becomes 255 and -7 becomes 0.
    return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

int clampToInt(long long v) {
    // Used for contrast, where 5 |v| of a large sum can exceed int.
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG); "."
// when that locale is not installed.
std::string userDecimalSeparator() {
    // An empty locale name takes the locale from the environment; only the numeric category is
    // loaded.
    const locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    // The separator is copied before freelocale, because the string nl_langinfo_l returns belongs
    // to that locale object.
    std::string separator = ::nl_langinfo_l(RADIXCHAR, user);
    ::freelocale(user);
    return separator.empty() ? std::string(".") : separator;
}

// A number as the suite writes it in reports: up to 15 significant digits,
// trailing zeros dropped, scientific form for very large or small values, the
// decimal separator of the user's locale.
std::string formatFloat(double value, const std::string& separator) {
    // Zero is handled apart, since the digit logic below assumes a leading non-zero digit; -0 also
    // prints "0".
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    char buf[64];
    // %.14e gives one digit before the point and 14 after it, 15 significant digits in all.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    // buf: [-]d.dddddddddddddde[+-]xx
    std::string s(buf);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    const std::size_t ePos = s.find('e');
    // atoi reads the signed exponent, e.g. "+03" gives 3 and "-05" gives -5.
    const int exponent = std::atoi(s.c_str() + ePos + 1);
    // The digits before the exponent, whatever separator the C library wrote.
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i)
        if (s[i] >= '0' && s[i] <= '9') digits.push_back(s[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (negative) out.push_back('-');
    // Example: 1e20 has the single digit "1" and exponent 20, and prints "1E20"; 1.5e-6 prints
    // "1.5E-6".
    if (exponent >= 15 || exponent < -4) {
        out.append(digits, 0, 1);
        if (digits.size() > 1) out.append(separator).append(digits, 1, std::string::npos);
        out.append("E").append(std::to_string(exponent));
    } else if (exponent < 0) {
        // Example: 0.00123 has exponent -3, so "0", the separator, two zeros and "123" give
        // 0.00123.
        out.append("0").append(separator).append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else {
        // Example: 1234.5 gives digits "12345" and exponent 3, so intDigits 4 and "1234" +
        // separator + "5"; 100 gives digits "1", padded to "100".
        const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out.append(digits).append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits).append(separator).append(digits, intDigits, std::string::npos);
        }
    }
    return out;
}

} // namespace

// The automatic flags start on here, while the field initialisers set them off; the step tables
// are copied in before any setter reads them.
TColorCorrection::TColorCorrection() {
    useAutomaticWB = true;
    useAutomaticExposure = true;
    makeEQcurves();
}

namespace {

// The fixed step curves of the equaliser bands and the exposure. They never
// change, so the compiler draws them once; a run only copies them.
struct StepCurves {
    // [band][channel]: the plus and minus steps of bands 1 to 10, red, green, blue.
    TLUT8 plus[10][3]{};
    TLUT8 minus[10][3]{};
    TLUT8 lightPlus{};
    TLUT8 lightMinus{};
};

// Each step table is drawn by curveLUT from one control point in the tables below, per band and
// channel; the exposure steps use one pair for all channels.
constexpr StepCurves drawStepCurves() {
    struct Point {
        int x, y;
    };
    // Control points per band: red, green, blue.
    constexpr Point plus[10][3] = {
        {{128, 128}, {128, 126}, {30, 32}},   {{128, 128}, {128, 128}, {30, 32}},
        {{128, 128}, {128, 128}, {128, 130}}, {{128, 128}, {30, 32}, {128, 128}},
        {{128, 128}, {128, 130}, {128, 128}}, {{128, 130}, {128, 130}, {128, 126}},
        {{128, 130}, {128, 130}, {128, 126}}, {{30, 32}, {128, 128}, {128, 128}},
        {{128, 130}, {128, 128}, {128, 128}}, {{20, 22}, {128, 128}, {128, 128}},
    };
    constexpr Point minus[10][3] = {
        {{128, 128}, {118, 120}, {40, 38}},   {{128, 128}, {128, 128}, {40, 38}},
        {{128, 128}, {128, 128}, {138, 136}}, {{128, 128}, {60, 58}, {128, 128}},
        {{128, 128}, {128, 126}, {128, 128}}, {{138, 136}, {138, 136}, {118, 120}},
        {{138, 136}, {132, 130}, {118, 120}}, {{60, 58}, {128, 128}, {128, 128}},
        {{138, 136}, {128, 128}, {128, 128}}, {{60, 58}, {128, 128}, {128, 128}},
    };
    StepCurves curves;
    for (int k = 0; k < 10; ++k)
        for (int ch = 0; ch < 3; ++ch) {
            curves.plus[k][ch] = curveLUT(plus[k][ch].x, plus[k][ch].y);
            curves.minus[k][ch] = curveLUT(minus[k][ch].x, minus[k][ch].y);
        }
    curves.lightPlus = curveLUT(128, 130);
    curves.lightMinus = curveLUT(133, 128);
    return curves;
}

// Being constexpr, the whole table set is fixed at compile time; a failing curveLUT would stop the
// build, not a run.
constexpr StepCurves kStepCurves = drawStepCurves();

} // namespace

void TColorCorrection::makeEQcurves() {
    // The row index is band - 1; these rows must match the band numbers in bandStep, or a setter
    // would apply another band's curves.
    TLUT8* const plus[10][3] = {
        {&r_eq1, &g_eq1, &b_eq1}, {&r_eq2, &g_eq2, &b_eq2},    {&r_eq3, &g_eq3, &b_eq3}, {&r_eq4, &g_eq4, &b_eq4},
        {&r_eq5, &g_eq5, &b_eq5}, {&r_eq6, &g_eq6, &b_eq6},    {&r_eq7, &g_eq7, &b_eq7}, {&r_eq8, &g_eq8, &b_eq8},
        {&r_eq9, &g_eq9, &b_eq9}, {&r_eq10, &g_eq10, &b_eq10},
    };
    TLUT8* const minus[10][3] = {
        {&r_eq100, &g_eq100, &b_eq100},    {&r_eq20, &g_eq20, &b_eq20}, {&r_eq30, &g_eq30, &b_eq30},
        {&r_eq40, &g_eq40, &b_eq40},       {&r_eq50, &g_eq50, &b_eq50}, {&r_eq60, &g_eq60, &b_eq60},
        {&r_eq70, &g_eq70, &b_eq70},       {&r_eq80, &g_eq80, &b_eq80}, {&r_eq90, &g_eq90, &b_eq90},
        {&r_eq1000, &g_eq1000, &b_eq1000},
    };
    // Copies the fixed curves into each band's member tables, red, green and blue in that order.
    for (int k = 0; k < 10; ++k)
        for (int ch = 0; ch < 3; ++ch) {
            *plus[k][ch] = kStepCurves.plus[k][ch];
            *minus[k][ch] = kStepCurves.minus[k][ch];
        }
    // All three channels share one exposure step curve.
    for (TLUT8* t : {&red_light_plus, &green_light_plus, &blue_light_plus}) *t = kStepCurves.lightPlus;
    for (TLUT8* t : {&red_light_minus, &green_light_minus, &blue_light_minus}) *t = kStepCurves.lightMinus;
}

TColorCorrection::StepTables TColorCorrection::bandStep(int band, bool plus) const {
    // Band 10 and any band outside 1 to 9 fall to the default case; setEQvalues passes only 1 to
    // 10.
    switch (band) {
        case 1:
            return plus ? StepTables{&r_eq1, &g_eq1, &b_eq1} : StepTables{&r_eq100, &g_eq100, &b_eq100};
        case 2:
            return plus ? StepTables{&r_eq2, &g_eq2, &b_eq2} : StepTables{&r_eq20, &g_eq20, &b_eq20};
        case 3:
            return plus ? StepTables{&r_eq3, &g_eq3, &b_eq3} : StepTables{&r_eq30, &g_eq30, &b_eq30};
        case 4:
            return plus ? StepTables{&r_eq4, &g_eq4, &b_eq4} : StepTables{&r_eq40, &g_eq40, &b_eq40};
        case 5:
            return plus ? StepTables{&r_eq5, &g_eq5, &b_eq5} : StepTables{&r_eq50, &g_eq50, &b_eq50};
        case 6:
            return plus ? StepTables{&r_eq6, &g_eq6, &b_eq6} : StepTables{&r_eq60, &g_eq60, &b_eq60};
        case 7:
            return plus ? StepTables{&r_eq7, &g_eq7, &b_eq7} : StepTables{&r_eq70, &g_eq70, &b_eq70};
        case 8:
            return plus ? StepTables{&r_eq8, &g_eq8, &b_eq8} : StepTables{&r_eq80, &g_eq80, &b_eq80};
        case 9:
            return plus ? StepTables{&r_eq9, &g_eq9, &b_eq9} : StepTables{&r_eq90, &g_eq90, &b_eq90};
        default:
            return plus ? StepTables{&r_eq10, &g_eq10, &b_eq10} : StepTables{&r_eq1000, &g_eq1000, &b_eq1000};
    }
}

// ------------------------------------------------------------------ setters

void TColorCorrection::setAutomaticCorrection(bool whitebalanceValue, bool exposureValue) {
    // Only later setter calls and updateColorCorrectionLUTs read these flags; tables already built
    // stay as they are.
    useAutomaticWB = whitebalanceValue;
    useAutomaticExposure = exposureValue;
}

void TColorCorrection::setEQvalues(int setvalue1, int setvalue2, int setvalue3, int setvalue4, int setvalue5,
                                   int setvalue6, int setvalue7, int setvalue8, int setvalue9, int setvalue10) {
    // Sums in 64 bits: a value far outside its range must not wrap around.
    long long values[10] = {setvalue1, setvalue2, setvalue3, setvalue4, setvalue5,
                            setvalue6, setvalue7, setvalue8, setvalue9, setvalue10};
    // The offsets come from the last analysis; before any analysis they are 0.
    if (useAutomaticWB) {
        const std::int32_t offsets[10] = {
            automaticWhiteBalance_EQ1, automaticWhiteBalance_EQ2, automaticWhiteBalance_EQ3, automaticWhiteBalance_EQ4,
            automaticWhiteBalance_EQ5, automaticWhiteBalance_EQ6, automaticWhiteBalance_EQ7, automaticWhiteBalance_EQ8,
            automaticWhiteBalance_EQ9, automaticWhiteBalance_EQ10};
        for (int k = 0; k < 10; ++k) values[k] += offsets[k];
    }
    identityLUTs(eqCorrectionValues_r, eqCorrectionValues_g, eqCorrectionValues_b);
    WorkTables work;
    // The bands act in order 1 to 10 on one shared work table set, so each band works on the
    // output of the bands before it. Example: band 3 at -2 applies the band-3 minus step 3 times.
    for (int k = 0; k < 10; ++k) {
        const long long v = values[k];
        // A zero band is skipped; any other value v gives |v| + 1 passes, so ±1 already means two
        // passes.
        if (v == 0) continue;
        const StepTables step = bandStep(k + 1, v > 0);
        applyPasses(work, *step.red, *step.green, *step.blue, std::llabs(v) + 1);
    }
    // Composed onto identity, which stores the work tables as the equaliser result.
    composeLUTs(eqCorrectionValues_r, eqCorrectionValues_g, eqCorrectionValues_b, work.red, work.green, work.blue);
}

void TColorCorrection::setExposureValue(int newValue) {
    long long v = newValue;
    // Example: newValue 3 with an automatic exposure of 10 gives v 13, so the light-plus step runs
    // 14 times.
    if (useAutomaticExposure) v += automaticExposure_Value;
    identityLUTs(exposure_LUT_Red, exposure_LUT_Green, exposure_LUT_Blue);
    // At zero the tables stay identity.
    if (v == 0) return;
    WorkTables work;
    if (v > 0)
        applyPasses(work, red_light_plus, green_light_plus, blue_light_plus, v + 1);
    else
        applyPasses(work, red_light_minus, green_light_minus, blue_light_minus, -v + 1);
    composeLUTs(exposure_LUT_Red, exposure_LUT_Green, exposure_LUT_Blue, work.red, work.green, work.blue);
}

void TColorCorrection::setContrastValue(int newValue) {
    long long v = newValue;
    // The automatic part is the contrast (10, 20 or 25) plus the shadow value, both from the last
    // analysis.
    if (useAutomaticExposure) v += static_cast<long long>(automaticContrast_Value) + automatic_shadow_dynamic_value;
    identityLUTs(contrast_LUT_Red, contrast_LUT_Green, contrast_LUT_Blue);
    if (v == 0) return;
    // The black point moves up to v, or the shadows are lifted to 5 |v|.
    const int x = v > 0 ? clampToInt(v) : 0;
    // Example: v 12 draws makeCurveLUT(12, 0); v -4 draws makeCurveLUT(0, 20).
    const int y = v > 0 ? 0 : clampToInt(5 * -v);
    // One curve for all three channels, drawn once.
    makeCurveLUT(x, y, contrast_LUT_Red);
    contrast_LUT_Green = contrast_LUT_Red;
    contrast_LUT_Blue = contrast_LUT_Red;
}

void TColorCorrection::updateColorCorrectionLUTs(int Intensity) {
    TLUT8& red = colorCorrection_LUT_Red;
    TLUT8& green = colorCorrection_LUT_Green;
    TLUT8& blue = colorCorrection_LUT_Blue;
    // Each compose applies the new table to the running output, so the result is
    // contrast(exposure(equaliser(balance(i)))); changing the order changes the picture.
    identityLUTs(red, green, blue);
    // Balance is used only when automatic white balance is on at this call.
    if (useAutomaticWB) composeLUTs(red, green, blue, balance_LUT_Red, balance_LUT_Green, balance_LUT_Blue);
    composeLUTs(red, green, blue, eqCorrectionValues_r, eqCorrectionValues_g, eqCorrectionValues_b);
    composeLUTs(red, green, blue, exposure_LUT_Red, exposure_LUT_Green, exposure_LUT_Blue);
    composeLUTs(red, green, blue, contrast_LUT_Red, contrast_LUT_Green, contrast_LUT_Blue);
    // Intensity 100 or more keeps the full correction.
    if (Intensity >= 100) return;
    // Blend towards identity: i + (e - i) / 100 * Intensity, rounded. A negative
    // intensity can push an entry beyond 0..255; it is clamped there.
    for (TLUT8* table : {&red, &green, &blue}) {
        for (int i = 0; i < 256; ++i) {
            const int e = (*table)[i];
            // An entry already equal to i would blend to i, so it is skipped.
            if (e == i) continue;
            // Example: i 100, e 140, Intensity 50 gives r 20 and entry 120; Intensity 0 gives 100;
            // Intensity -50 gives 80.
            const long double r = static_cast<long double>(e - i) / 100.0L * Intensity;
            (*table)[i] = static_cast<std::uint8_t>(clampLevel(i + roundToEven(r)));
        }
    }
}

// ------------------------------------------------------------------ analysis

void TColorCorrection::CalculateColorCorrection(const imaging::Bitmap& currentLayer) {
    // The pixel count is taken in 64 bits so width times height cannot overflow; the int32 limit
    // matches the statistics' N field.
    if (currentLayer.empty()) throw Exception("Image has no pixels");
    const long long pixels = static_cast<long long>(currentLayer.width()) * currentLayer.height();
    if (pixels > std::numeric_limits<std::int32_t>::max()) throw Exception("Image has too many pixels to analyse");
    // The bitmap pointer is set only for calculateHistograms and cleared before analyse runs.
    imageToAnalyze = &currentLayer;
    calculateHistograms();
    imageToAnalyze = nullptr;
    analyse();
}

void TColorCorrection::CalculateColorCorrection(const ThistogramData& histograms) {
    // All four histograms are checked before anything is copied, so a rejected input leaves the
    // previous analysis and tables untouched.
    for (const THistogramCounts* h :
         {&histograms.redData, &histograms.greenData, &histograms.blueData, &histograms.whiteData}) {
        long long sum = 0;
        // Counts are summed in 64 bits so a total above the int32 limit is seen, not wrapped.
        for (std::uint32_t c : *h) sum += c;
        if (sum == 0) throw Exception("Image has no pixels");
        if (sum > std::numeric_limits<std::int32_t>::max()) throw Exception("Image has too many pixels to analyse");
    }
    balanceHistogramData = histograms;
    analyse();
}

void TColorCorrection::calculateHistograms() {
    splitHistogram(imaging::computeHistogram(*imageToAnalyze), balanceHistogramData);
}

// Fields are set by name, so the struct's blue-before-green order does not matter; gray becomes
// the white histogram.
void TColorCorrection::splitHistogram(const imaging::Histogram& hist, ThistogramData& data) {
    data.redData = hist.red;
    data.greenData = hist.green;
    data.blueData = hist.blue;
    data.whiteData = hist.gray;
}

// The order is needed: white balance reads the statistics, and the automatic values read both the
// statistics and the balance tables and highlight value set before them.
void TColorCorrection::analyse() {
    calculateStatistics();
    calculateWhiteBalance();
    calculateAutomaticValues();
}

void TColorCorrection::calculateStatistics() {
    // Passes every field of one statistics item to histogramStatistics, which fills them from one
    // histogram.
    auto stats = [](const THistogramCounts& h, ThistogramStatItem& s) {
        histogramStatistics(h, s.N, s.Minimum, s.Maximum, s.Mode, s.Median, s.Mean, s.StandardDeviation, s.Skewness,
                            s.Kurtosis);
    };
    stats(balanceHistogramData.redData, Stats_RED);
    stats(balanceHistogramData.greenData, Stats_GREEN);
    stats(balanceHistogramData.blueData, Stats_BLUE);
    stats(balanceHistogramData.whiteData, Stats_WHITE);
}

void TColorCorrection::calculateWhiteBalance() {
    const ThistogramStatItem& W = Stats_WHITE;
    const ThistogramStatItem& R = Stats_RED;
    const ThistogramStatItem& G = Stats_GREEN;
    const ThistogramStatItem& B = Stats_BLUE;

    // The means of a picture with pixels are always defined.
    const int r = static_cast<int>(rnd(R.Mean).value_or(0));
    const int g = static_cast<int>(rnd(G.Mean).value_or(0));
    const int b = static_cast<int>(rnd(B.Mean).value_or(0));
    const int w = static_cast<int>(rnd(W.Mean).value_or(0));

    // In this case all three balance tables stay identity and the checks below are skipped.
    const bool neutral =
        W.Mean > 70 && (W.Skewness < 0 || B.Skewness < 0) && W.StandardDeviation > 35 && W.Mean > R.Mean;
    if (neutral) {
        identityLUTs(balance_LUT_Red, balance_LUT_Green, balance_LUT_Blue);
    } else {
        // Each channel's mean level is mapped onto the white mean level.
        makeCurveLUT(r, w, balance_LUT_Red);
        makeCurveLUT(g, w, balance_LUT_Green);
        makeCurveLUT(b, w, balance_LUT_Blue);

        if (W.Mean > 110 && (W.Skewness < 0 || B.Skewness < 0) && W.StandardDeviation > 25 && W.Mean > R.Mean)
            identityLUTs(balance_LUT_Red, balance_LUT_Green, balance_LUT_Blue);
        if (W.Mean > 70 && (W.Skewness > 0 || B.Skewness > 0) && W.StandardDeviation > 35 && W.Mean > R.Mean &&
            B.Mean > G.Mean)
            identityLUT(balance_LUT_Red);
        if (W.Mean > 70 && (W.Skewness < 0 || B.Skewness < 0) && W.StandardDeviation < R.StandardDeviation &&
            W.Mean > R.Mean)
            identityLUTs(balance_LUT_Red, balance_LUT_Green, balance_LUT_Blue);
        if (W.Mean > 110 && W.Mean < G.Mean && G.Mean > B.Mean && G.Mean > R.Mean &&
            roundedLess(std::fabs(static_cast<long double>(G.StandardDeviation) - W.StandardDeviation), 10) &&
            roundedGreater(static_cast<long double>(B.StandardDeviation) - G.StandardDeviation, 10))
            identityLUTs(balance_LUT_Red, balance_LUT_Green, balance_LUT_Blue);

        // A table that isUsableLUT rejects falls back to identity, each channel on its own.
        if (!isUsableLUT(balance_LUT_Red)) identityLUT(balance_LUT_Red);
        if (!isUsableLUT(balance_LUT_Green)) identityLUT(balance_LUT_Green);
        if (!isUsableLUT(balance_LUT_Blue)) identityLUT(balance_LUT_Blue);
    }

    // The shadow value is the largest channel minimum, at least 0; e.g. minima 3, 12 and 7 give
    // 12.
    automatic_shadow_dynamic_value = std::max({0, int(R.Minimum), int(G.Minimum), int(B.Minimum)});

    automatic_hlight_dynamic_value = 0;
    // A white maximum of 255 leaves no headroom and the highlight value stays 0.
    if (W.Maximum < 255) {
        int m = W.Maximum;
        // Only a channel maximum strictly above both others counts.
        if (R.Maximum > G.Maximum && R.Maximum > B.Maximum)
            m = R.Maximum;
        else if (G.Maximum > R.Maximum && G.Maximum > B.Maximum)
            m = G.Maximum;
        else if (B.Maximum > R.Maximum && B.Maximum > G.Maximum)
            m = B.Maximum;
        // Example: m 228 gives 27 / 2.7 = 10.
        automatic_hlight_dynamic_value =
            static_cast<std::int32_t>(roundToEven(static_cast<long double>(255 - m) / 2.7L));
    }
}

int TColorCorrection::calculateSerivoExposureValue() {
    const ThistogramStatItem& W = Stats_WHITE;
    const ThistogramStatItem& B = Stats_BLUE;
    const long double twoSD = 2.0L * W.StandardDeviation;
    const long double kurt = W.Kurtosis;

    // The rules are tried in order and the first match returns, so a picture meeting both rule 1
    // and rule 2 is recorded as case 1.
    automaticExposureCase = 0;
    if (twoSD > 128 && kurt > 0.5L) {
        automaticExposureCase = 1;
        return -2;
    }
    if (W.Mean > 128 && W.Median > 128) {
        automaticExposureCase = 2;
        return -2;
    }
    if (W.Mean > 100 && twoSD > W.Median && W.Skewness < 0) {
        automaticExposureCase = 3;
        return 0;
    }
    if (W.Median < 50 && kurt > 1 && W.Skewness > 1) {
        automaticExposureCase = 4;
        // Rule 4 gives 35 above kurtosis 10, otherwise 20.
        return kurt > 10 ? 35 : 20;
    }
    if (W.Median > 128) {
        automaticExposureCase = 5;
        return 10;
    }
    if (W.Mean > 100 && W.Median > 100 && kurt > 0) {
        automaticExposureCase = (kurt < 0.1L && kurt > -0.1L && W.Skewness > 0) ? 6 : 7;
        return 10;
    }
    if (W.Median < 20) {
        automaticExposureCase = 8;
        return 10;
    }
    // Within this rule the case numbers and results are overwritten in turn, so the last condition
    // that holds wins; e.g. a blue mean above 100 with a white median below 80 gives 35 whatever
    // came before.
    if (twoSD > 100) {
        automaticExposureCase = 9;
        if (twoSD > 128) automaticExposureCase = 10;
        if (W.Skewness > 0) automaticExposureCase = 11;
        int result = 10;
        if (W.Skewness < 0.5 && kurt < 0 && kurt > -0.5L) result = 25;
        const auto mean = rnd(W.Mean);
        if (mean && *mean < W.Median && W.Skewness > 0) result = 20;
        if (B.Mean > 100 && W.Median < 80) result = 35;
        return result;
    }
    return 10;
}

int TColorCorrection::makeSerivoExposureValue() {
    // The highlight value must come from calculateWhiteBalance first. Example: case 10 and a
    // highlight value of 10 give 20.
    return calculateSerivoExposureValue() + automatic_hlight_dynamic_value;
}

void TColorCorrection::calculateAutomaticValues() {
    const ThistogramStatItem& W = Stats_WHITE;
    const ThistogramStatItem& R = Stats_RED;
    const ThistogramStatItem& G = Stats_GREEN;
    const ThistogramStatItem& B = Stats_BLUE;

    // Example: exposure 5 gives contrast 20, exposure 15 gives 25, and exposure -2 or 0 keeps 10.
    automaticExposure_Value = makeSerivoExposureValue();
    automaticContrast_Value = 10;
    if (automaticExposure_Value > 0) automaticContrast_Value = 20;
    if (automaticExposure_Value > 10) automaticContrast_Value = 25;

    // All offsets are reset here, so no offset from an earlier analysis remains.
    automaticWhiteBalance_EQ1 = automaticWhiteBalance_EQ2 = automaticWhiteBalance_EQ3 = 0;
    automaticWhiteBalance_EQ4 = automaticWhiteBalance_EQ5 = automaticWhiteBalance_EQ6 = 0;
    automaticWhiteBalance_EQ7 = automaticWhiteBalance_EQ8 = automaticWhiteBalance_EQ9 = 0;
    automaticWhiteBalance_EQ10 = 0;

    // Green cast.
    if (W.Mean > 100 && G.Mean > W.Mean && G.Mean > R.Mean && G.Mean > B.Mean && G.Kurtosis < 0) {
        const auto rb = rnd(B.Mean), rr = rnd(R.Mean);
        if (rb && rr && *rb < *rr && G.Skewness > 0)
            automaticWhiteBalance_EQ4 = automaticWhiteBalance_EQ5 = automaticWhiteBalance_EQ6 = 1;
    }

    // Red cast.
    if (W.Mean > 100 && R.Mean > W.Mean && R.Mean > G.Mean && R.Mean > B.Mean && W.Kurtosis < 0 && R.Skewness < 0 &&
        (R.StandardDeviation < G.StandardDeviation ||
         (G.StandardDeviation > W.StandardDeviation && W.StandardDeviation < R.StandardDeviation))) {
        // The green and red rules cannot both hold, since one needs G above R and the other R
        // above G, so bands 4 to 6 are set by one rule at most.
        automaticWhiteBalance_EQ4 = automaticWhiteBalance_EQ5 = automaticWhiteBalance_EQ6 = -2;
        automaticWhiteBalance_EQ9 = automaticWhiteBalance_EQ10 = 2;
        if (G.StandardDeviation > W.StandardDeviation && W.StandardDeviation < R.StandardDeviation && R.Kurtosis < 0)
            automaticWhiteBalance_EQ9 = automaticWhiteBalance_EQ10 = 0;
    }

    // Blue, only when a balance table moves the middle level.
    const bool balanceNeutralAtMiddle =
        balance_LUT_Red[128] == 128 && balance_LUT_Green[128] == 128 && balance_LUT_Blue[128] == 128;
    // This reads the balance tables that calculateWhiteBalance has just built; identity tables map
    // 128 to 128 and skip the blue rule.
    if (!balanceNeutralAtMiddle && W.Mean > B.Mean && W.Mean < R.Mean) {
        automaticWhiteBalance_EQ7 = automaticWhiteBalance_EQ8 = 1;
        const long double diff = static_cast<long double>(W.Mean) - B.Mean;
        // Later thresholds overwrite earlier ones; e.g. a difference of 30 passes 10 and 25 but
        // not 35, giving 3.
        if (roundedGreater(diff, 10)) automaticWhiteBalance_EQ7 = automaticWhiteBalance_EQ8 = 2;
        if (roundedGreater(diff, 25)) automaticWhiteBalance_EQ7 = automaticWhiteBalance_EQ8 = 3;
        if (roundedGreater(diff, 35)) automaticWhiteBalance_EQ7 = automaticWhiteBalance_EQ8 = 4;
    }
}

// ------------------------------------------------------------------ report

void TColorCorrection::displayData(std::vector<std::string>& lines) const {
    const struct {
        const char* name;
        const ThistogramStatItem* stats;
    } blocks[4] = {{"RED", &Stats_RED}, {"GREEN", &Stats_GREEN}, {"BLUE", &Stats_BLUE}, {"WHITE", &Stats_WHITE}};
    // The locale is looked up once per report, not once per number.
    const std::string separator = userDecimalSeparator();
    for (int i = 0; i < 4; ++i) {
        const ThistogramStatItem& s = *blocks[i].stats;
        lines.emplace_back(blocks[i].name);
        // The uint8_t fields convert to int, so to_string prints numbers, not characters.
        lines.push_back("Minimum: " + std::to_string(s.Minimum));
        lines.push_back("Maximum: " + std::to_string(s.Maximum));
        lines.push_back("Mode: " + std::to_string(s.Mode));
        lines.push_back("Median:  " + std::to_string(s.Median));
        lines.push_back("Mean :  " + formatFloat(s.Mean, separator));
        lines.push_back("StandardDeviation: " + formatFloat(s.StandardDeviation, separator));
        lines.push_back("Skewness: " + formatFloat(s.Skewness, separator));
        lines.push_back("Kurtosis: " + formatFloat(s.Kurtosis, separator));
        // A blank line follows each of the first three blocks only: 4 × 9 + 3 = 39 lines.
        if (i < 3) lines.emplace_back();
    }
}

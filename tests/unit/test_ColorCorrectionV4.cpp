/*
 * Checks the colour correction engine through its visible results: step curves drawn at
 * construction, setters that turn user and automatic values into tables by repeating a step, final
 * tables that chain balance, equaliser, exposure and contrast and then blend by intensity, the
 * text report under two locales, and the analysis that derives automatic values from an image or a
 * histogram. TColorCorrectionTestAccess reaches the object's fields, so a test can plant
 * statistics, offsets or tables, run one analysis stage alone and read what it wrote. Expected
 * tables come from curveLut and identityLut and from the local stepped and compose, and each
 * comparison covers all 256 entries.
 */
#include "engine/ColorCorrectionV4.h"
#include "platform/Exceptions.h"
#include "tests/support/TestLuts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// Reaches into the object's fields, so that the analysis rules can be driven
// from chosen statistics and the tables inspected.
struct TColorCorrectionTestAccess {
    // The object under test, held by reference: every accessor returns a writable reference into
    // it, so an Access must not outlive the object it wraps.
    TColorCorrection& c;
    // Per-channel statistics that the analysis stages read; W is the fourth set, reported under
    // WHITE by displayData.
    ThistogramStatItem& R() { return c.Stats_RED; }
    ThistogramStatItem& G() { return c.Stats_GREEN; }
    ThistogramStatItem& B() { return c.Stats_BLUE; }
    ThistogramStatItem& W() { return c.Stats_WHITE; }
    // Balance tables written by the white balance stage; final tables use them only while
    // automatic white balance is on.
    TLUT8& balR() { return c.balance_LUT_Red; }
    TLUT8& balG() { return c.balance_LUT_Green; }
    TLUT8& balB() { return c.balance_LUT_Blue; }
    // Equaliser tables that setEQvalues rebuilds from the ten band values.
    TLUT8& eqR() { return c.eqCorrectionValues_r; }
    TLUT8& eqG() { return c.eqCorrectionValues_g; }
    TLUT8& eqB() { return c.eqCorrectionValues_b; }
    // Exposure tables that setExposureValue rebuilds; all three channels receive the same table.
    TLUT8& expR() { return c.exposure_LUT_Red; }
    TLUT8& expG() { return c.exposure_LUT_Green; }
    TLUT8& expB() { return c.exposure_LUT_Blue; }
    // Contrast tables that setContrastValue rebuilds; all three channels receive the same table.
    TLUT8& conR() { return c.contrast_LUT_Red; }
    TLUT8& conG() { return c.contrast_LUT_Green; }
    TLUT8& conB() { return c.contrast_LUT_Blue; }
    // Channel 0 selects red and 1 green; any other value selects blue, as in lightMinus and step.
    const TLUT8& lightPlus(int ch) {
        return ch == 0 ? c.red_light_plus : ch == 1 ? c.green_light_plus : c.blue_light_plus;
    }
    const TLUT8& lightMinus(int ch) {
        return ch == 0 ? c.red_light_minus : ch == 1 ? c.green_light_minus : c.blue_light_minus;
    }
    // bandStep returns pointers to the three per-channel tables of one band in one direction; ch
    // picks one of them.
    const TLUT8& step(int band, bool plus, int ch) {
        const auto s = c.bandStep(band, plus);
        return ch == 0 ? *s.red : ch == 1 ? *s.green : *s.blue;
    }
    // Writable so that a test can swap in a step of its own, as
    // StepThatNeverSettlesIsStillAppliedExactly does.
    TLUT8& band1PlusRed() { return c.r_eq1; }
    // Automatic values that the analysis writes and that the setters add to the user's value while
    // the matching automatic correction is on.
    std::int32_t& shadow() { return c.automatic_shadow_dynamic_value; }
    std::int32_t& hlight() { return c.automatic_hlight_dynamic_value; }
    std::int32_t& exposure() { return c.automaticExposure_Value; }
    std::int32_t& contrast() { return c.automaticContrast_Value; }
    // k counts from 1 to 10, matching the band order of setEQvalues.
    std::int32_t& eq(int k) {
        std::int32_t* f[10] = {&c.automaticWhiteBalance_EQ1, &c.automaticWhiteBalance_EQ2, &c.automaticWhiteBalance_EQ3,
                               &c.automaticWhiteBalance_EQ4, &c.automaticWhiteBalance_EQ5, &c.automaticWhiteBalance_EQ6,
                               &c.automaticWhiteBalance_EQ7, &c.automaticWhiteBalance_EQ8, &c.automaticWhiteBalance_EQ9,
                               &c.automaticWhiteBalance_EQ10};
        return *f[k - 1];
    }
    // The ten offsets in band order, so one EXPECT_EQ compares them all against a vector.
    std::vector<int> eqs() {
        std::vector<int> v;
        for (int k = 1; k <= 10; ++k) v.push_back(eq(k));
        return v;
    }
    // Both run a single analysis stage on whatever statistics and tables the test has planted,
    // without computing any histogram.
    void whiteBalance() { c.calculateWhiteBalance(); }
    void automaticValues() { c.calculateAutomaticValues(); }
};

namespace {

using testsupport::curveLut;
using testsupport::identityLut;

using Access = TColorCorrectionTestAccess;
// Stands in for an undefined statistic; every comparison with NaN is false, so rules that test it
// take their non-matching branch.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `passes` passes of a step on an identity table.
TLUT8 stepped(const TLUT8& step, int passes) {
    // Each pass looks every entry up in the step, so after p passes t[i] is step applied p times
    // to i; zero passes leave identity. With step (i + 1) % 256 and three passes, t[10] is 13.
    TLUT8 t = identityLut();
    for (int p = 0; p < passes; ++p)
        for (auto& e : t) e = step[e];
    return t;
}

// Applies `first` and then `then`: t[i] = then[first[i]]. Order matters, so compose(a, b) is a
// followed by b, the order the engine chains its tables in.
TLUT8 compose(const TLUT8& first, const TLUT8& then) {
    TLUT8 t;
    for (int i = 0; i < 256; ++i) t[i] = then[first[i]];
    return t;
}

// Statistics of a well-behaved channel; the rules under test then override fields.
ThistogramStatItem plainStats(double mean) {
    // Mode and Median are truncated from the mean, so 110.4 gives 110; cases that need another
    // median set it afterwards.
    ThistogramStatItem s;
    s.N = 1000;
    s.Minimum = 0;
    s.Maximum = 255;
    s.Mode = static_cast<std::uint8_t>(mean);
    s.Median = static_cast<std::uint8_t>(mean);
    s.Mean = mean;
    s.StandardDeviation = 20;
    s.Skewness = 0.1;
    s.Kurtosis = -0.3;
    return s;
}

// A w by h bitmap whose pixels all have colour c.
imaging::Bitmap uniform(int w, int h, imaging::Rgb c) {
    imaging::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, c);
    return b;
}

// The ten zero offsets that analysing a uniform image leaves.
const std::vector<int> kNoOffsets(10, 0);

} // namespace

// ------------------------------------------------------------------ step curves

TEST(ColorCorrection, StepCurvesAreDrawnOnceAtCreation) {
    // A control point; entry x of curveLut(x, y) is y, capped at 255, as the checks closing
    // ContrastCurves show.
    struct P {
        int x, y;
    };
    // band: plus red, green, blue; minus red, green, blue
    const P points[10][6] = {
        {{128, 128}, {128, 126}, {30, 32}, {128, 128}, {118, 120}, {40, 38}},
        {{128, 128}, {128, 128}, {30, 32}, {128, 128}, {128, 128}, {40, 38}},
        {{128, 128}, {128, 128}, {128, 130}, {128, 128}, {128, 128}, {138, 136}},
        {{128, 128}, {30, 32}, {128, 128}, {128, 128}, {60, 58}, {128, 128}},
        {{128, 128}, {128, 130}, {128, 128}, {128, 128}, {128, 126}, {128, 128}},
        {{128, 130}, {128, 130}, {128, 126}, {138, 136}, {138, 136}, {118, 120}},
        {{128, 130}, {128, 130}, {128, 126}, {138, 136}, {132, 130}, {118, 120}},
        {{30, 32}, {128, 128}, {128, 128}, {60, 58}, {128, 128}, {128, 128}},
        {{128, 130}, {128, 128}, {128, 128}, {138, 136}, {128, 128}, {128, 128}},
        {{20, 22}, {128, 128}, {128, 128}, {60, 58}, {128, 128}, {128, 128}},
    };
    // A fresh object: the step curves already exist, since only the constructor has run.
    TColorCorrection cc;
    Access a{cc};
    // Columns 0 to 2 hold the plus tables and 3 to 5 the minus tables, so j < 3 picks the
    // direction and j % 3 the channel.
    for (int band = 1; band <= 10; ++band)
        for (int j = 0; j < 6; ++j) {
            const P p = points[band - 1][j];
            EXPECT_EQ(a.step(band, j < 3, j % 3), curveLut(p.x, p.y)) << "band " << band << " table " << j;
        }
    // The light tables used for exposure are the same curve for all three channels.
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(a.lightPlus(ch), curveLut(128, 130));
        EXPECT_EQ(a.lightMinus(ch), curveLut(133, 128));
    }
    // Everything else starts at zero, not identity.
    EXPECT_EQ(cc.colorCorrection_LUT_Red, TLUT8{});
    EXPECT_EQ(a.balR(), TLUT8{});
    EXPECT_EQ(a.eqB(), TLUT8{});
    EXPECT_EQ(cc.automaticExposureCase, 0);
}

// ------------------------------------------------------------------ setters

TEST(ColorCorrection, EqualiserBandValueIsApplyingItsStepValuePlusOneTimes) {
    // The band's sum s is value plus the automatic offset while automatic white balance is on. s =
    // 0 means no passes; otherwise there are |s| + 1 passes of the plus step when s > 0 and of the
    // minus step when s < 0. Example: value 1 with offset -4 gives s = -3, so four minus passes.
    struct Case {
        int band, value;
        bool autoWB;
        int autoOffset; // for the band under test
        bool plus;
        int passes;
    };
    const Case cases[] = {
        {3, 1, false, 0, true, 2},   {3, 2, false, 0, true, 3}, {3, -1, false, 0, false, 2},
        {3, 0, false, 0, true, 0},   {1, 1, false, 0, true, 2}, {10, -2, false, 0, false, 3},
        {7, -1, true, 3, true, 3},   {7, -3, true, 3, true, 0}, {7, 1, true, -4, false, 4},
        {7, -1, false, 3, false, 2}, // offsets only count while automatic white balance is on
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        // The first flag turns on automatic white balance and the second automatic exposure; only
        // the first affects the equaliser.
        cc.setAutomaticCorrection(c.autoWB, false);
        // Only the band under test receives an offset, so only its step can move the tables.
        a.eq(c.band) = c.autoOffset;
        int v[10] = {};
        v[c.band - 1] = c.value;
        cc.setEQvalues(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        // All three channels are checked, because a band keeps a table per channel even for
        // channels it leaves unchanged.
        const TLUT8* got[3] = {&a.eqR(), &a.eqG(), &a.eqB()};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(*got[ch], stepped(a.step(c.band, c.plus, ch), c.passes))
                << "band " << c.band << " value " << c.value << " channel " << ch;
    }
    // Band 3 only moves blue.
    TColorCorrection cc;
    // A band whose control point for a channel is (128, 128) leaves that channel as identity, so
    // value 1 on band 3 gives two passes of the blue curve and nothing else.
    Access a{cc};
    cc.setAutomaticCorrection(false, false);
    cc.setEQvalues(0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.eqR(), identityLut());
    EXPECT_EQ(a.eqG(), identityLut());
    EXPECT_EQ(a.eqB(), stepped(curveLut(128, 130), 2));
}

// The bands apply from 1 to 10, each on the previous result, and a call starts again from identity
// instead of building on earlier tables.
TEST(ColorCorrection, EqualiserBandsApplyInOrderAndSettersDoNotAccumulate) {
    TColorCorrection cc;
    Access a{cc};
    cc.setAutomaticCorrection(false, false);
    cc.setEQvalues(1, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    // Band 1 (blue up at 30) first, then band 10 minus (red down at 60).
    EXPECT_EQ(a.eqR(), stepped(a.step(10, false, 0), 2));
    EXPECT_EQ(a.eqB(), stepped(a.step(1, true, 2), 2));
    EXPECT_EQ(a.eqG(), compose(stepped(a.step(1, true, 1), 2), stepped(a.step(10, false, 1), 2)));
    // All zeros must restore identity, which shows the earlier call did not accumulate.
    cc.setEQvalues(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.eqR(), identityLut());
    EXPECT_EQ(a.eqB(), identityLut());
}

// The sum rule of the equaliser holds here too: the value plus automaticExposure_Value while
// automatic exposure is on. Example: 0 plus 86 gives 87 plus passes, while -5 plus 5 gives none.
TEST(ColorCorrection, ExposureSteps) {
    struct Case {
        int value;
        bool autoExposure;
        int autoValue;
        bool plus;
        int passes;
    };
    const Case cases[] = {{1, false, 0, true, 2},  {2, false, 0, true, 3},  {-1, false, 0, false, 2},
                          {0, false, 0, true, 0},  {0, true, 86, true, 87}, {-5, true, 5, true, 0},
                          {-5, false, 5, false, 6}};
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        cc.setAutomaticCorrection(false, c.autoExposure);
        a.exposure() = c.autoValue;
        cc.setExposureValue(c.value);
        // The same light table serves every channel, so channel 0's table sets the expectation for
        // all three.
        const TLUT8 want = stepped(c.plus ? a.lightPlus(0) : a.lightMinus(0), c.passes);
        EXPECT_EQ(a.expR(), want) << c.value;
        EXPECT_EQ(a.expG(), want) << c.value;
        EXPECT_EQ(a.expB(), want) << c.value;
    }
}

// The checks count on 2000 passes of any of these steps reaching a table that further passes leave
// unchanged, so an arbitrarily large sum must produce that same table.
TEST(ColorCorrection, ValuesFarOutsideTheirRangeFinishWithTheRepeatedStepResult) {
    TColorCorrection cc;
    Access a{cc};
    cc.setAutomaticCorrection(true, true);
    for (int k = 1; k <= 10; ++k) a.eq(k) = 4;
    a.exposure() = 86;
    // The sums would pass the 32-bit range; they must not wrap to the other direction.
    cc.setEQvalues(2000000000, INT_MAX, INT_MIN, -2000000000, 0, 0, 0, 0, 0, 0);
    cc.setExposureValue(INT_MAX);
    // Repeating a step long enough reaches the table that more passes keep.
    const int many = 2000;
    // Expected tables are built in the engine's order: band 1, then bands 2 to 10 composed one
    // after another.
    TLUT8 r, g, b;
    // Bands 5 to 10 only have their offset 4: five passes each.
    r = stepped(a.step(1, true, 0), many);
    g = stepped(a.step(1, true, 1), many);
    b = stepped(a.step(1, true, 2), many);
    for (int band = 2; band <= 10; ++band) {
        // Band 1 is 2000000000 + 4 and band 2 is INT_MAX + 4, both upward; bands 3 and 4 go down.
        const bool plus = band != 3 && band != 4; // INT_MIN + 4 and -2000000000 + 4
        const int passes = band <= 4 ? many : 5;
        r = compose(r, stepped(a.step(band, plus, 0), passes));
        g = compose(g, stepped(a.step(band, plus, 1), passes));
        b = compose(b, stepped(a.step(band, plus, 2), passes));
    }
    EXPECT_EQ(a.eqR(), r);
    EXPECT_EQ(a.eqG(), g);
    EXPECT_EQ(a.eqB(), b);
    EXPECT_EQ(a.expR(), stepped(a.lightPlus(0), many));

    // INT_MIN plus the automatic 86 stays hugely negative, so the result must be the limit of the
    // minus light step.
    cc.setExposureValue(INT_MIN);
    EXPECT_EQ(a.expG(), stepped(a.lightMinus(1), many));
    // With automatic exposure on, the contrast sum adds the automatic contrast and the shadow
    // value, 14 here.
    a.contrast() = 10;
    a.shadow() = 4;
    cc.setContrastValue(INT_MIN);
    EXPECT_EQ(a.conR()[0], 255);
    cc.setContrastValue(INT_MAX);
    EXPECT_EQ(a.conR()[255], 255);
}

// The step is a rotation, and value + 1 passes move each level by (value + 1) mod 256. Example:
// 1000000006 gives 1000000007 passes, and since 1000000000 is a multiple of 256, entry 0 becomes
// 7. INT_MAX gives 2^31 passes, which is identity.
TEST(ColorCorrection, StepThatNeverSettlesIsStillAppliedExactly) {
    // A step that keeps changing the tables (a rotation of the levels) cannot
    // stop early; the passes beyond the first ones are applied as a power.
    for (int value : {3, 600, 1000000006, INT_MAX}) {
        TColorCorrection cc;
        Access a{cc};
        cc.setAutomaticCorrection(false, false);
        for (int i = 0; i < 256; ++i) a.band1PlusRed()[i] = static_cast<std::uint8_t>((i + 1) % 256);
        cc.setEQvalues(value, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // Computed in long long, since value + 1 overflows int at INT_MAX.
        const long long passes = static_cast<long long>(value) + 1;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(int(a.eqR()[i]), static_cast<int>((i + passes) % 256)) << value << " at " << i;
    }
}

// Contrast sum s = value, plus automatic contrast and shadow while automatic exposure is on. s > 0
// gives curveLut(s, 0), s < 0 gives curveLut(0, -5 × s), and s = 0 gives identity. Example: -4
// gives curveLut(0, 20); 0 + 10 + 4 gives curveLut(14, 0).
TEST(ColorCorrection, ContrastCurves) {
    struct Case {
        int value;
        bool autoExposure;
        int autoContrast, shadow;
        TLUT8 want;
    };
    const Case cases[] = {
        {-4, false, 10, 4, curveLut(0, 20)},
        {0, true, 10, 4, curveLut(14, 0)},
        {0, false, 10, 4, identityLut()},
        {-14, true, 10, 4, identityLut()},
        {30, false, 0, 0, curveLut(30, 0)},
        {-60, false, 0, 0, curveLut(0, 300)}, // the lift is capped by the drawing at 255
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        cc.setAutomaticCorrection(true, c.autoExposure);
        a.contrast() = c.autoContrast;
        a.shadow() = c.shadow;
        cc.setContrastValue(c.value);
        EXPECT_EQ(a.conR(), c.want) << c.value;
        EXPECT_EQ(a.conG(), c.want) << c.value;
        EXPECT_EQ(a.conB(), c.want) << c.value;
    }
    // These checks pin the helper itself: the control point holds its y, capped at 255.
    EXPECT_EQ(curveLut(0, 20)[0], 20);
    EXPECT_EQ(curveLut(14, 0)[14], 0);
    EXPECT_EQ(curveLut(0, 300)[0], 255);
}

// ------------------------------------------------------------------ final tables

TEST(ColorCorrection, NeutralSettingsGiveIdentityAtEveryIntensity) {
    // Intensities reach both extremes of int, so the blend must not overflow or change identity at
    // any of them.
    for (int intensity : {INT_MIN, -50, 0, 1, 50, 70, 99, 100, 150, INT_MAX}) {
        TColorCorrection cc;
        Access a{cc};
        // A planted non-zero entry proves the balance tables are ignored while white balance is
        // off.
        a.balR()[10] = 99; // an analysis left balance tables; they are off
        cc.setAutomaticCorrection(false, false);
        cc.setContrastValue(0);
        cc.setExposureValue(0);
        cc.setEQvalues(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        cc.updateColorCorrectionLUTs(intensity);
        EXPECT_EQ(cc.colorCorrection_LUT_Red, identityLut()) << intensity;
        EXPECT_EQ(cc.colorCorrection_LUT_Green, identityLut()) << intensity;
        EXPECT_EQ(cc.colorCorrection_LUT_Blue, identityLut()) << intensity;
    }
}

// Each table has a different shape, so any change in the order of the chain gives a different
// final table.
TEST(ColorCorrection, FinalTablesComposeBalanceEqualiserExposureContrast) {
    TLUT8 bal, eq, ex, con;
    for (int i = 0; i < 256; ++i) {
        bal[i] = static_cast<std::uint8_t>(std::min(255, i + 3));
        eq[i] = static_cast<std::uint8_t>(i / 2);
        ex[i] = static_cast<std::uint8_t>(255 - i);
        con[i] = static_cast<std::uint8_t>(std::max(0, i - 20));
    }
    // The balance table takes part only with white balance on; otherwise its place in the chain is
    // identity.
    for (bool wb : {true, false}) {
        TColorCorrection cc;
        Access a{cc};
        cc.setAutomaticCorrection(wb, true);
        a.balR() = a.balG() = a.balB() = bal;
        a.eqR() = a.eqG() = a.eqB() = eq;
        a.expR() = a.expG() = a.expB() = ex;
        a.conR() = a.conG() = a.conB() = con;
        // At intensity 100 the blend takes the composed table as it is.
        cc.updateColorCorrectionLUTs(100);
        const TLUT8 want = compose(compose(compose(wb ? bal : identityLut(), eq), ex), con);
        EXPECT_EQ(cc.colorCorrection_LUT_Red, want);
        EXPECT_EQ(cc.colorCorrection_LUT_Green, want);
        EXPECT_EQ(cc.colorCorrection_LUT_Blue, want);
    }
}

// Each entry moves from its index toward the composed entry: index + (entry - index) × intensity /
// 100, rounded half to even and clamped to 0..255. Above 100 it takes the entry as is, and
// negative intensities push the other way. Example: 35, 255, 0 gives 165.75, so 166.
TEST(ColorCorrection, IntensityBlend) {
    struct Case {
        int intensity, index, entry, want;
    };
    const Case cases[] = {
        {70, 100, 105, 104}, // 3.5 -> 4
        {70, 100, 115, 110}, // 10.5 -> 10
        {70, 100, 95, 96},   // -3.5 -> -4
        {50, 0, 59, 29},     // 29.4999... in extended precision
        {0, 100, 200, 100},  {99, 0, 200, 198},    {100, 0, 200, 200},     {150, 0, 200, 200},
        {70, 37, 37, 37},    {35, 255, 0, 166}, // 255 - 89.25
        {-50, 0, 200, 0},                       // negative intensities clamp to the level range
        {-100, 255, 0, 255}, {INT_MIN, 0, 200, 0}, {INT_MIN, 255, 0, 255}, {-10, 128, 138, 127},
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        cc.setAutomaticCorrection(false, false);
        // Everything but one green entry is identity, so a difference can only come from that
        // entry; the balance tables stay unused since white balance is off.
        identityLUTs(a.eqR(), a.eqG(), a.eqB());
        identityLUTs(a.expR(), a.expG(), a.expB());
        identityLUTs(a.conR(), a.conG(), a.conB());
        a.eqG()[c.index] = static_cast<std::uint8_t>(c.entry);
        cc.updateColorCorrectionLUTs(c.intensity);
        EXPECT_EQ(int(cc.colorCorrection_LUT_Green[c.index]), c.want)
            << "intensity " << c.intensity << " entry " << c.entry << " at " << c.index;
        // Red must stay identity, so the blend cannot leak across channels.
        EXPECT_EQ(cc.colorCorrection_LUT_Red, identityLut());
    }
}

// ------------------------------------------------------------------ report

namespace {

using EnvValues = std::map<std::string, std::string>;

// Sets environment variables for one scope and restores them afterwards.
class ScopedEnv {
public:
    // The four locale variables are saved and cleared first, so a locale inherited from the runner
    // cannot leak into a test.
    explicit ScopedEnv(const EnvValues& values) {
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Restores exactly the four names saved by the constructor.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // nullopt marks a variable that was absent, so it is unset again instead of being set to an
    // empty value.
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace

// Aggregate order is N, Minimum, Maximum, Mode, Median, Mean, StandardDeviation, Skewness,
// Kurtosis; N is not printed. The expected lines pin the number format: at most 15 significant
// digits, NAN for NaN, and an E form without plus sign or leading zeros for 1e20, 1e15, 1.5e-7 and
// -1e-5, while 123456789012345 and 0.0001 stay plain.
TEST(ColorCorrection, DisplayDataWrites39Lines) {
    const ScopedEnv cLocale(EnvValues{{"LC_ALL", "C"}});
    TColorCorrection cc;
    Access a{cc};
    a.R() = {10, 1, 2, 3, 4, 127.5, kNaN, 0, -2};
    a.G() = {10, 0, 255, 7, 8, 0.3000000000000000444, 180.30833333333334, -1.0000000000000004, 1e20};
    a.B() = {10, 5, 6, 7, 8, 1.5e-7, 0.0001, 12345678901234567.0, -0.00001};
    a.W() = {10, 9, 10, 11, 12, 100, 2.5, 1e15, 123456789012345.0};
    // The line already present shows that displayData appends rather than replacing.
    std::vector<std::string> lines{"before"};
    cc.displayData(lines);
    const std::vector<std::string> want = {
        "before",
        "RED",
        "Minimum: 1",
        "Maximum: 2",
        "Mode: 3",
        "Median:  4",
        "Mean :  127.5",
        "StandardDeviation: NAN",
        "Skewness: 0",
        "Kurtosis: -2",
        "",
        "GREEN",
        "Minimum: 0",
        "Maximum: 255",
        "Mode: 7",
        "Median:  8",
        "Mean :  0.3",
        "StandardDeviation: 180.308333333333",
        "Skewness: -1",
        "Kurtosis: 1E20",
        "",
        "BLUE",
        "Minimum: 5",
        "Maximum: 6",
        "Mode: 7",
        "Median:  8",
        "Mean :  1.5E-7",
        "StandardDeviation: 0.0001",
        "Skewness: 1.23456789012346E16",
        "Kurtosis: -1E-5",
        "",
        "WHITE",
        "Minimum: 9",
        "Maximum: 10",
        "Mode: 11",
        "Median:  12",
        "Mean :  100",
        "StandardDeviation: 2.5",
        "Skewness: 1E15",
        "Kurtosis: 123456789012345",
    };
    EXPECT_EQ(lines, want);
    // 39 report lines plus the one already there: four sections of nine lines, with a blank line
    // between sections but none after the last.
    EXPECT_EQ(lines.size(), 40u);
}

TEST(ColorCorrection, DisplayDataWritesTheDecimalSeparatorOfTheUserLocale) {
    // A German locale, compiled into a temporary folder, writes a decimal comma.
    testsupport::TempDir dir;
    // The test is skipped rather than failed when the tool is missing or cannot build the locale,
    // since the system may lack the locale sources.
    const std::string localedef = "/usr/bin/localedef";
    if (::access(localedef.c_str(), X_OK) != 0) GTEST_SKIP() << "no localedef";
    const auto made = testsupport::run({localedef, "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
    if (made.status != 0) GTEST_SKIP() << "cannot compile the locale: " << made.err;

    // LOCPATH points the C library at the locale compiled into the temporary folder.
    const ScopedEnv german(EnvValues{{"LOCPATH", dir.path().string()}, {"LC_ALL", "de_DE.UTF-8"}});
    TColorCorrection cc;
    Access a{cc};
    a.R() = {10, 1, 2, 3, 4, 127.5, kNaN, 0, -2};
    a.G() = {10, 0, 255, 7, 8, 0.0001, 180.30833333333334, -1.25, 1e20};
    a.B() = {10, 5, 6, 7, 8, 1.5e-7, 12345678901234567.0, 100, -0.00001};
    std::vector<std::string> lines;
    {
#if defined(__SANITIZE_ADDRESS__)
        // The C library keeps the parsed LOCPATH of a locale lookup for good.
        __lsan::ScopedDisabler keptByTheCLibrary;
#endif
        // The scope limits the leak checker's pause to this one call.
        cc.displayData(lines);
    }
    // Indexes below count from 0 without a leading line: 5 is RED's Mean and 15 is GREEN's. Only
    // the decimal separator changes; NAN, the E form and whole numbers stay the same.
    ASSERT_EQ(lines.size(), 39u);
    const std::pair<int, const char*> want[] = {
        {5, "Mean :  127,5"},    {6, "StandardDeviation: NAN"},
        {15, "Mean :  0,0001"},  {16, "StandardDeviation: 180,308333333333"},
        {17, "Skewness: -1,25"}, {18, "Kurtosis: 1E20"},
        {25, "Mean :  1,5E-7"},  {26, "StandardDeviation: 1,23456789012346E16"},
        {27, "Skewness: 100"},   {28, "Kurtosis: -1E-5"},
    };
    for (const auto& [index, line] : want) EXPECT_EQ(lines[index], line);
}

// ------------------------------------------------------------------ analysis of images

namespace {

// Each histogram holds all `count` pixels at one level, so that level is also its mean, median,
// minimum and maximum.
ThistogramData levels(int r, int g, int b, int w, std::uint32_t count = 10) {
    ThistogramData d;
    d.redData[r] = d.greenData[g] = d.blueData[b] = d.whiteData[w] = count;
    return d;
}

} // namespace

// ASSERT_NO_THROW returns from the whole test on a throw, since the later checks would read an
// unfinished analysis.
TEST(ColorCorrectionAnalysis, UniformAndTinyImagesAreAnalysed) {
    struct Case {
        const char* name;
        imaging::Bitmap image;
        int shadow, hlight, exposureCase, exposure, contrast;
        TLUT8 balanceRed, balanceGreen, balanceBlue;
    };
    const Case cases[] = {
        {"grey 50", uniform(3, 2, {50, 50, 50}), 50, 76, 0, 86, 25, identityLut(), identityLut(), identityLut()},
        {"white", uniform(4, 4, {255, 255, 255}), 255, 0, 2, -2, 10, curveLut(255, 255), curveLut(255, 255),
         curveLut(255, 255)},
        {"black", uniform(4, 4, {0, 0, 0}), 0, 94, 8, 104, 25, identityLut(), identityLut(), identityLut()},
        {"grey 200", uniform(5, 1, {200, 200, 200}), 200, 20, 2, 18, 25, curveLut(200, 200), curveLut(200, 200),
         curveLut(200, 200)},
        // One pixel: no standard deviation anywhere.
        {"one dark pixel", uniform(1, 1, {30, 30, 30}), 30, 83, 0, 93, 25, curveLut(30, 30), curveLut(30, 30),
         curveLut(30, 30)},
        // gray (2100 + 10650 + 1600) div 100 = 143; blue's maximum 200 stands alone: rnd(55 / 2.7) = 20
        {"one coloured pixel", uniform(1, 1, {100, 150, 200}), 200, 20, 2, 18, 25, curveLut(100, 143),
         curveLut(150, 143), curveLut(200, 143)},
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        ASSERT_NO_THROW(cc.CalculateColorCorrection(c.image)) << c.name;
        EXPECT_EQ(a.shadow(), c.shadow) << c.name;
        EXPECT_EQ(a.hlight(), c.hlight) << c.name;
        EXPECT_EQ(cc.automaticExposureCase, c.exposureCase) << c.name;
        EXPECT_EQ(a.exposure(), c.exposure) << c.name;
        EXPECT_EQ(a.contrast(), c.contrast) << c.name;
        // No uniform image, however dark or bright, sets an equaliser offset.
        EXPECT_EQ(a.eqs(), kNoOffsets) << c.name;
        EXPECT_EQ(a.balR(), c.balanceRed) << c.name;
        EXPECT_EQ(a.balG(), c.balanceGreen) << c.name;
        EXPECT_EQ(a.balB(), c.balanceBlue) << c.name;
    }
}

// Zero spread makes the third moment 0 / 0, so skewness is NaN, while kurtosis is expected to be
// 0.
TEST(ColorCorrectionAnalysis, GreyFiftyStatistics) {
    TColorCorrection cc;
    Access a{cc};
    cc.CalculateColorCorrection(uniform(2, 3, {50, 50, 50}));
    for (ThistogramStatItem* s : {&a.R(), &a.G(), &a.B(), &a.W()}) {
        EXPECT_EQ(s->N, 6);
        EXPECT_EQ(s->Mean, 50.0);
        EXPECT_EQ(s->StandardDeviation, 0.0);
        EXPECT_TRUE(std::isnan(s->Skewness));
        EXPECT_EQ(s->Kurtosis, 0.0);
    }
    // The tables that follow are usable: full automatic correction of the grey.
    cc.setAutomaticCorrection(true, true);
    cc.setContrastValue(0);
    cc.setExposureValue(0);
    cc.setEQvalues(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    cc.updateColorCorrectionLUTs(70);
    // A grey image must get equal final tables for red and blue even with every automatic
    // correction on.
    EXPECT_EQ(cc.colorCorrection_LUT_Red, cc.colorCorrection_LUT_Blue);
}

TEST(ColorCorrectionAnalysis, ImageWithoutPixelsIsRefused) {
    TColorCorrection cc;
    // A default bitmap, zero width and zero height are all refused; the same object is used again
    // after each throw.
    for (const imaging::Bitmap& empty : {imaging::Bitmap(), imaging::Bitmap(0, 5), imaging::Bitmap(7, 0)}) {
        try {
            cc.CalculateColorCorrection(empty);
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(errorLine(e), "Exception: Image has no pixels");
        }
    }
    try {
        // An all-zero histogram counts as an image without pixels too.
        cc.CalculateColorCorrection(ThistogramData{});
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(errorLine(e), "Exception: Image has no pixels");
    }
}

TEST(ColorCorrectionAnalysis, HistogramsBeyondThePixelCountAreRefused) {
    TColorCorrection cc;
    // 0x80000000 is 2^31 pixels at one level, refused; 0x7FFFFFFF, the largest signed 32-bit
    // value, is accepted.
    ThistogramData d = levels(10, 10, 10, 10, 0x80000000u);
    try {
        cc.CalculateColorCorrection(d);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(errorLine(e), "Exception: Image has too many pixels to analyse");
    }
    d = levels(10, 10, 10, 10, 0x7FFFFFFFu);
    EXPECT_NO_THROW(cc.CalculateColorCorrection(d));
}

// The object first analyses a coloured pixel and then grey; its results must match a fresh
// object's grey analysis, so nothing in these fields carries over.
TEST(ColorCorrectionAnalysis, ASecondAnalysisReplacesTheFirst) {
    TColorCorrection fresh, reused;
    reused.CalculateColorCorrection(uniform(1, 1, {100, 150, 200}));
    reused.CalculateColorCorrection(uniform(3, 3, {50, 50, 50}));
    fresh.CalculateColorCorrection(uniform(3, 3, {50, 50, 50}));
    Access f{fresh}, r{reused};
    EXPECT_EQ(r.balR(), f.balR());
    EXPECT_EQ(r.balB(), f.balB());
    EXPECT_EQ(r.exposure(), f.exposure());
    EXPECT_EQ(r.hlight(), f.hlight());
    EXPECT_EQ(r.shadow(), f.shadow());
    EXPECT_EQ(reused.automaticExposureCase, fresh.automaticExposureCase);
}

// ------------------------------------------------------------------ analysis of histograms

TEST(ColorCorrectionAnalysis, HighlightHeadroom) {
    // The top level is the channel maximum that stands strictly above the other two, or the white
    // maximum when there is a tie. Headroom is rnd((255 - top) / 2.7), and a white maximum of 255
    // gives 0 whatever the others.
    struct Case {
        int rMax, gMax, bMax, wMax, want;
    };
    const Case cases[] = {
        {252, 252, 240, 250, 2},                           // tie at the top keeps the white maximum: rnd(5 / 2.7)
        {253, 252, 240, 250, 1},                           // red alone on top: rnd(2 / 2.7)
        {240, 240, 240, 240, 6},                           // rnd(15 / 2.7) = rnd(5.55)
        {200, 100, 100, 255, 0},                           // a white maximum of 255 leaves no headroom
        {255, 255, 255, 255, 0}, {100, 120, 110, 130, 50}, // green alone on top: rnd(135 / 2.7) = 50
        {100, 90, 120, 240, 50},                           // blue alone on top even below white
    };
    for (const Case& c : cases) {
        ThistogramData d;
        // Five low pixels per channel keep each chosen level the only top sample; += still counts
        // it when it coincides with the base level.
        d.redData[100] = d.greenData[90] = d.blueData[80] = d.whiteData[90] = 5;
        d.redData[c.rMax] += 1;
        d.greenData[c.gMax] += 1;
        d.blueData[c.bMax] += 1;
        d.whiteData[c.wMax] += 1;
        TColorCorrection cc;
        Access a{cc};
        cc.CalculateColorCorrection(d);
        EXPECT_EQ(a.hlight(), c.want) << c.rMax << " " << c.gMax << " " << c.bMax << " " << c.wMax;
    }
}

TEST(ColorCorrectionAnalysis, UnusableBalanceCurveIsReplacedForItsChannelAlone) {
    struct Case {
        int r, g, b, w;
        bool redUsable;
    };
    // Means: red 200 on white 60 drops entries 40 to 50 below 25; red 100 on
    // white 220 reaches 255 before entry 250.
    const Case cases[] = {{200, 70, 60, 60, false}, {100, 220, 220, 220, false}, {70, 70, 60, 60, true}};
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        // levels puts every channel at one level, so the means equal the chosen levels and the
        // balance curve is curveLut(channel, white).
        cc.CalculateColorCorrection(levels(c.r, c.g, c.b, c.w));
        EXPECT_EQ(a.balR(), c.redUsable ? curveLut(c.r, c.w) : identityLut()) << c.r << "," << c.w;
        EXPECT_EQ(a.balG(), curveLut(c.g, c.w));
        EXPECT_EQ(a.balB(), curveLut(c.b, c.w));
        // The expected shadow is the highest of the three channel levels.
        EXPECT_EQ(a.shadow(), std::max({c.r, c.g, c.b}));
    }
}

// ------------------------------------------------------------------ the rules, from chosen statistics

TEST(ColorCorrectionAnalysis, NeutralTestAndVetoes) {
    // AllIdentity: all three balance tables identity; RedIdentity: only red replaced; Curves: each
    // channel keeps curveLut(its mean, white mean).
    enum Outcome { Curves, AllIdentity, RedIdentity };
    struct Case {
        const char* name;
        double wMean, wSkew, wSD, rMean, gMean, bMean, bSkew, rSD, gSD, bSD;
        Outcome outcome;
    };
    const Case cases[] = {
        {"neutral", 120, -0.1, 40, 100, 110, 105, 0.1, 20, 20, 20, AllIdentity},
        {"neutral by blue skew", 80, 0.1, 40, 70, 75, 72, -0.2, 50, 20, 20, AllIdentity},
        {"neutral needs white above red", 120, -0.1, 40, 125, 110, 105, 0.1, 20, 20, 20, Curves},
        {"undefined skewness is not negative", 120, kNaN, 40, 100, 110, 105, kNaN, 20, 20, 20, Curves},
        {"veto 1", 120, -0.1, 30, 100, 110, 105, 0.1, 40, 20, 20, AllIdentity},
        {"veto 2", 80, 0.2, 40, 70, 60, 90, 0.1, 20, 20, 20, RedIdentity},
        {"veto 2 needs blue above green", 80, 0.2, 40, 70, 95, 90, 0.1, 20, 20, 20, Curves},
        {"veto 3", 80, -0.1, 30, 70, 75, 72, 0.1, 40, 20, 20, AllIdentity},
        {"veto 3 needs red spread", 80, -0.1, 30, 70, 75, 72, 0.1, 25, 20, 20, Curves},
        {"veto 4", 120, 0.1, 25, 110, 130, 100, 0.1, 20, 30, 45, AllIdentity},
        {"veto 4 at a rounded 10", 120, 0.1, 25, 110, 130, 100, 0.1, 20, 30, 40.5, Curves},
        {"veto 4 just above", 120, 0.1, 25, 110, 130, 100, 0.1, 20, 30, 40.51, AllIdentity},
        {"veto 4 green far from white", 120, 0.1, 15, 110, 130, 100, 0.1, 20, 30, 45, Curves},
        {"veto 4 undefined spread", 120, 0.1, kNaN, 110, 130, 100, 0.1, 20, 30, 45, Curves},
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        a.W() = plainStats(c.wMean);
        a.R() = plainStats(c.rMean);
        a.G() = plainStats(c.gMean);
        a.B() = plainStats(c.bMean);
        a.W().Skewness = c.wSkew;
        a.W().StandardDeviation = c.wSD;
        a.B().Skewness = c.bSkew;
        a.R().StandardDeviation = c.rSD;
        a.G().StandardDeviation = c.gSD;
        a.B().StandardDeviation = c.bSD;
        // Runs only the balance stage on the planted statistics.
        a.whiteBalance();
        // nearbyint rounds to nearest under the default mode, so 110.4 gives 110.
        const int w = static_cast<int>(std::nearbyint(c.wMean));
        const TLUT8 r = curveLut(static_cast<int>(std::nearbyint(c.rMean)), w);
        const TLUT8 g = curveLut(static_cast<int>(std::nearbyint(c.gMean)), w);
        const TLUT8 b = curveLut(static_cast<int>(std::nearbyint(c.bMean)), w);
        // The planted curves are usable, so an identity outcome comes from the rules and not from
        // the fallback for unusable curves.
        ASSERT_TRUE(isUsableLUT(r) && isUsableLUT(g) && isUsableLUT(b)) << c.name;
        // The case names pin a threshold at a rounded 10: blue spread 40.5 keeps the curves and
        // 40.51 does not.
        switch (c.outcome) {
            case AllIdentity:
                EXPECT_EQ(a.balR(), identityLut()) << c.name;
                EXPECT_EQ(a.balG(), identityLut()) << c.name;
                EXPECT_EQ(a.balB(), identityLut()) << c.name;
                break;
            case RedIdentity:
                EXPECT_EQ(a.balR(), identityLut()) << c.name;
                EXPECT_EQ(a.balG(), g) << c.name;
                EXPECT_EQ(a.balB(), b) << c.name;
                break;
            case Curves:
                EXPECT_EQ(a.balR(), r) << c.name;
                EXPECT_EQ(a.balG(), g) << c.name;
                EXPECT_EQ(a.balB(), b) << c.name;
                break;
        }
    }
}

// Only the white statistics and the blue mean are planted; red and green keep their defaults.
TEST(ColorCorrectionAnalysis, ExposureRules) {
    struct Case {
        const char* name;
        double wMean;
        int wMedian;
        double wSD, wSkew, wKurt, bMean;
        int result, exposureCase;
    };
    const Case cases[] = {
        {"rule 1", 90, 90, 65, 0.1, 0.6, 90, -2, 1},
        {"rule 1 needs kurtosis above 0.5", 90, 90, 65, 0.1, 0.5, 90, 10, 11},
        {"rule 2", 140, 129, 10, 0.1, 0, 90, -2, 2},
        {"median 128 is not above 128", 140, 128, 10, 0.1, 0, 90, 10, 0},
        {"rule 3", 110, 100, 60, -0.1, 0, 90, 0, 3},
        {"rule 4", 40, 30, 20, 2, 5, 90, 20, 4},
        {"rule 4 very peaked", 40, 30, 20, 2, 11, 90, 35, 4},
        {"rule 5", 120, 130, 10, 0.1, 0, 90, 10, 5},
        {"rule 6", 110, 110, 10, 0.2, 0.05, 90, 10, 6},
        {"rule 6 peaked", 110, 110, 10, 0.2, 0.2, 90, 10, 7},
        {"rule 6 left-skewed", 110, 110, 10, -0.2, 0.05, 90, 10, 7},
        {"rule 7", 30, 10, 10, 0.1, 0, 90, 10, 8},
        {"rule 8, 25 then 20", 60, 70, 60, 0.3, -0.2, 90, 20, 11},
        {"rule 8, 35", 60, 70, 60, 0.3, -0.2, 120, 35, 11},
        {"rule 8, 25", 75, 70, 60, 0.3, -0.2, 90, 25, 11},
        {"rule 8 wide, left-skewed", 60, 60, 65, -0.2, 0, 90, 10, 10},
        {"rule 8 narrow, left-skewed", 60, 60, 55, -0.2, -0.3, 90, 25, 9},
        {"rule 9", 60, 60, 40, 0.1, 0, 90, 10, 0},
        {"undefined spread", 60, 60, kNaN, 0.1, 0, 90, 10, 0},
        {"undefined spread and skewness", 110, 110, kNaN, kNaN, 0.05, 90, 10, 7},
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        a.W() = plainStats(c.wMean);
        // Set apart from the mean, since plainStats would truncate the mean into the median.
        a.W().Median = static_cast<std::uint8_t>(c.wMedian);
        a.W().StandardDeviation = c.wSD;
        a.W().Skewness = c.wSkew;
        a.W().Kurtosis = c.wKurt;
        a.B() = plainStats(c.bMean);
        // The call both returns the rule's value and records which case fired in
        // automaticExposureCase.
        EXPECT_EQ(cc.calculateSerivoExposureValue(), c.result) << c.name;
        EXPECT_EQ(cc.automaticExposureCase, c.exposureCase) << c.name;
        // makeSerivoExposureValue must return the same rule value plus the highlight headroom,
        // here 3.
        a.hlight() = 3;
        EXPECT_EQ(cc.makeSerivoExposureValue(), c.result + 3) << c.name;
    }
}

TEST(ColorCorrectionAnalysis, AutomaticExposureAndContrast) {
    struct Case {
        double wMean;
        int wMedian;
        int hlight, exposure, contrast;
    };
    const Case cases[] = {
        {140, 140, 1, -1, 10},                       // rule 2: -2
        {140, 140, 0, -2, 10}, {110, 100, 3, 3, 20}, // rule 3: 0
        {60, 60, 0, 10, 20},                         // rule 9: 10
        {60, 60, 1, 11, 25},
    };
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        a.R() = a.G() = a.B() = a.W() = plainStats(c.wMean);
        a.W().Median = static_cast<std::uint8_t>(c.wMedian);
        // Mean 110 with median 100 and spread 60 is the rule 3 setup from ExposureRules; the
        // others use a narrow spread of 10.
        a.W().StandardDeviation = c.wMean == 110 ? 60 : 10;
        a.W().Skewness = -0.1;
        a.W().Kurtosis = 0;
        a.hlight() = c.hlight;
        // Identity balance tables give the later stages a defined input.
        identityLUTs(a.balR(), a.balG(), a.balB());
        a.automaticValues();
        // The expected exposure is the rule value plus the headroom: rule 2 gives -2, and with
        // headroom 1 the result is -1.
        EXPECT_EQ(a.exposure(), c.exposure) << c.wMean << " " << c.hlight;
        EXPECT_EQ(a.contrast(), c.contrast) << c.wMean << " " << c.hlight;
    }
}

TEST(ColorCorrectionAnalysis, EqualiserOffsetRules) {
    struct Case {
        const char* name;
        double wMean, rMean, gMean, bMean;
        double wSD, rSD, gSD;
        double wKurt, rKurt, gKurt;
        double rSkew, gSkew;
        bool balanceMovesMiddle;
        std::vector<int> eqs;
    };
    // The blue cases move only bands 7 and 8, by the same amount, and the amount rises as blue
    // falls: means 115 and 109.5 give 1, 109.4 gives 2, 94 gives 3 and 84 gives 4.
    const std::vector<int> none(10, 0);
    // clang-format off
    const Case cases[] = {
        {"green", 120, 110, 130, 100, 20, 20, 20, 0.1, 0.1, -0.5, 0.1, 0.1, false,
         {0, 0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {"green needs blue below red", 120, 110, 130, 110.4, 20, 20, 20, 0.1, 0.1, -0.5, 0.1, 0.1, false, none},
        {"green needs a flat green", 120, 110, 130, 100, 20, 20, 20, 0.1, 0.1, 0.5, 0.1, 0.1, false, none},
        {"red", 120, 140, 110, 100, 45, 40, 50, -0.5, 0.1, 0.1, -0.2, 0.1, false,
         {0, 0, 0, -2, -2, -2, 0, 0, 2, 2}},
        {"red, wide red, peaked", 120, 140, 110, 100, 45, 60, 50, -0.5, 0.1, 0.1, -0.2, 0.1, false,
         {0, 0, 0, -2, -2, -2, 0, 0, 2, 2}},
        {"red, wide red, flat", 120, 140, 110, 100, 45, 60, 50, -0.5, -0.1, 0.1, -0.2, 0.1, false,
         {0, 0, 0, -2, -2, -2, 0, 0, 0, 0}},
        {"red, narrow red but flat", 120, 140, 110, 100, 45, 40, 50, -0.5, -0.1, 0.1, -0.2, 0.1, false,
         {0, 0, 0, -2, -2, -2, 0, 0, 2, 2}},
        {"red with undefined spreads", 120, 140, 110, 100, kNaN, kNaN, kNaN, -0.5, -0.1, 0.1, -0.2, 0.1, false,
         none},
        {"red with right-skewed red", 120, 140, 110, 100, 45, 40, 50, -0.5, 0.1, 0.1, 0.2, 0.1, false, none},
        {"blue skipped with neutral balance", 120, 130, 115, 100, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, false,
         none},
        {"blue 1", 120, 130, 115, 115, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true, {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"blue at a rounded 10", 120, 130, 115, 109.5, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true,
         {0, 0, 0, 0, 0, 0, 1, 1, 0, 0}},
        {"blue 2", 120, 130, 115, 109.4, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true,
         {0, 0, 0, 0, 0, 0, 2, 2, 0, 0}},
        {"blue 3", 120, 130, 115, 94, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true, {0, 0, 0, 0, 0, 0, 3, 3, 0, 0}},
        {"blue 4", 120, 130, 115, 84, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true, {0, 0, 0, 0, 0, 0, 4, 4, 0, 0}},
        {"blue needs white below red", 120, 119, 115, 84, 20, 20, 20, 0.1, 0.1, 0.1, 0.1, 0.1, true, none},
    };
    // clang-format on
    for (const Case& c : cases) {
        TColorCorrection cc;
        Access a{cc};
        a.W() = plainStats(c.wMean);
        a.R() = plainStats(c.rMean);
        a.G() = plainStats(c.gMean);
        a.B() = plainStats(c.bMean);
        a.W().StandardDeviation = c.wSD;
        a.R().StandardDeviation = c.rSD;
        a.G().StandardDeviation = c.gSD;
        a.W().Kurtosis = c.wKurt;
        a.R().Kurtosis = c.rKurt;
        a.G().Kurtosis = c.gKurt;
        a.R().Skewness = c.rSkew;
        a.G().Skewness = c.gSkew;
        identityLUTs(a.balR(), a.balG(), a.balB());
        // Raising blue entry 128 off its index is what the blue rule requires before it applies.
        if (c.balanceMovesMiddle) a.balB()[128] = 131;
        // Offsets of 7 must all be overwritten, so every expected vector, including none, shows
        // that the stage writes all ten bands.
        for (int k = 1; k <= 10; ++k) a.eq(k) = 7; // left from an earlier image
        a.automaticValues();
        EXPECT_EQ(a.eqs(), c.eqs) << c.name;
    }
}

/*
 * Checks histogramStatistics against hand-worked results for small tables of 8-bit level counts.
 * Each case builds a count table with histogram(), runs it through statsOf(), which gathers the
 * function's many out-parameters into one Stats, and compares every field. Integer fields must
 * match exactly; double fields go through expectValue, where an expected NaN stands for an
 * undefined statistic. The expected standard deviation divides by n - 1, while skewness and
 * kurtosis use population moments, and the kurtosis is excess kurtosis (3 subtracted).
 */
#include "engine/histogramTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Stats {
    // Every field starts at -1, so a double the function never writes shows up as a mismatch
    // instead of passing by chance.
    std::int32_t N = -1;
    int Minimum = -1, Maximum = -1, Mode = -1, Median = -1;
    double Mean = -1, StandardDeviation = -1, Skewness = -1, Kurtosis = -1;
};

Stats statsOf(const THistogramCounts& h) {
    std::int32_t n = -1;
    // The levels start at 1, not 0, so an output the function leaves unwritten cannot pass the
    // cases that expect 0.
    std::uint8_t mn = 1, mx = 1, mo = 1, me = 1;
    Stats s;
    histogramStatistics(h, n, mn, mx, mo, me, s.Mean, s.StandardDeviation, s.Skewness, s.Kurtosis);
    s.N = n;
    s.Minimum = mn;
    s.Maximum = mx;
    s.Mode = mo;
    s.Median = me;
    return s;
}

// Starts from a zeroed table and adds counts, so a level listed twice sums: {{5, 1}, {5, 2}} gives
// 3 pixels at level 5.
THistogramCounts histogram(std::initializer_list<std::pair<int, std::uint32_t>> counts) {
    THistogramCounts h{};
    for (const auto& [level, count] : counts) h[level] += count;
    return h;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Expected value of a double statistic: NaN means "undefined".
void expectValue(double actual, double expected, const std::string& what) {
    // A NaN compares unequal to everything, itself included, so an undefined statistic is checked
    // with isnan instead of EXPECT_NEAR.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
    } else {
        // The tolerance is relative, 1e-12 of the expected value, with a floor of 1e-12 below
        // magnitude 1: for 127.5 the allowed error is 1.275e-10, for 0 it is 1e-12.
        EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
    }
}

struct StatsCase {
    const char* name;
    THistogramCounts hist;
    Stats expected;
};

} // namespace

TEST(HistogramStatistics, Cases) {
    // Expected fields follow Stats: N, Minimum, Maximum, Mode, Median, Mean, SD, Skewness,
    // Kurtosis. Ties for the mode go to the lowest level (0 over 255, 10 over 20). For 10 20 30 40
    // 50 the squared deviations sum to 1000, so the SD is sqrt(1000 / 4) and the kurtosis is 68000
    // / 200² - 3 = -1.3; in the skewed case the SD 1.5 is sqrt(1.6875 * 4 / 3).
    const StatsCase cases[] = {
        {"empty", histogram({}), {0, 255, 0, 255, 255, kNaN, kNaN, 0, 0}},
        {"one pixel at 77", histogram({{77, 1}}), {1, 77, 77, 77, 77, 77, kNaN, 0, 0}},
        {"ten pixels at 200", histogram({{200, 10}}), {10, 200, 200, 200, 200, 200, 0, kNaN, 0}},
        {"one at 0 and one at 255", histogram({{0, 1}, {255, 1}}), {2, 0, 255, 0, 0, 127.5, std::sqrt(32512.5), 0, -2}},
        {"10 20 30 40 50",
         histogram({{10, 1}, {20, 1}, {30, 1}, {40, 1}, {50, 1}}),
         {5, 10, 50, 10, 20, 30, std::sqrt(250.0), 0, -1.3}},
        {"five at 10, five at 20",
         histogram({{10, 5}, {20, 5}}),
         {10, 10, 20, 10, 10, 15, std::sqrt(250.0 / 9), 0, -2}},
        {"10 20 20 30", histogram({{10, 1}, {20, 2}, {30, 1}}), {4, 10, 30, 20, 20, 20, std::sqrt(200.0 / 3), 0, -1}},
        {"at 0 only, three pixels", histogram({{0, 3}}), {3, 0, 0, 0, 0, 0, 0, kNaN, 0}},
        {"at 255 only, one pixel", histogram({{255, 1}}), {1, 255, 255, 255, 255, 255, kNaN, 0, 0}},
        // Skewed: 1, 1, 1, 4 -> mean 1.75, population variance 1.6875,
        // third moment 2.53125, fourth moment 5.9414...
        {"skewed",
         histogram({{1, 3}, {4, 1}}),
         {4, 1, 4, 1, 1, 1.75, 1.5, 2.53125 / std::pow(1.6875, 1.5),
          (3 * std::pow(0.75, 4) + std::pow(2.25, 4)) / 4 / (1.6875 * 1.6875) - 3}},
    };
    for (const StatsCase& c : cases) {
        const Stats s = statsOf(c.hist);
        const Stats& e = c.expected;
        // Counts and levels are integers and must match exactly; only the doubles get a tolerance.
        EXPECT_EQ(s.N, e.N) << c.name;
        EXPECT_EQ(s.Minimum, e.Minimum) << c.name;
        EXPECT_EQ(s.Maximum, e.Maximum) << c.name;
        EXPECT_EQ(s.Mode, e.Mode) << c.name;
        EXPECT_EQ(s.Median, e.Median) << c.name;
        expectValue(s.Mean, e.Mean, std::string(c.name) + " Mean");
        expectValue(s.StandardDeviation, e.StandardDeviation, std::string(c.name) + " SD");
        expectValue(s.Skewness, e.Skewness, std::string(c.name) + " Skewness");
        expectValue(s.Kurtosis, e.Kurtosis, std::string(c.name) + " Kurtosis");
    }
}

TEST(HistogramStatistics, SymmetricCasesAreExact) {
    // Stored as doubles, the moment ratios of these come out exact.
    const Stats a = statsOf(histogram({{0, 1}, {255, 1}}));
    // EXPECT_EQ on doubles demands bit-exact results, which holds here because every intermediate
    // value is exactly representable.
    EXPECT_EQ(a.Mean, 127.5);
    EXPECT_EQ(a.Skewness, 0.0);
    EXPECT_EQ(a.Kurtosis, -2.0);
    const Stats b = statsOf(histogram({{10, 1}, {20, 2}, {30, 1}}));
    EXPECT_EQ(b.Mean, 20.0);
    // The stored standard deviation carries its rounding into the variance:
    // within a few units in the last place of -1.
    EXPECT_DOUBLE_EQ(b.Kurtosis, -1.0);
    const Stats c = statsOf(histogram({{200, 10}}));
    EXPECT_EQ(c.StandardDeviation, 0.0);
    EXPECT_EQ(c.Kurtosis, 0.0);
}

TEST(HistogramStatistics, LargeCountsDoNotWrap) {
    // Counts whose sum exceeds the 32-bit range: N saturates, the values stay right.
    THistogramCounts h{};
    // Two counts of 2^32 - 1 sum to 8589934590, beyond both the signed and the unsigned 32-bit
    // range.
    h[10] = 0xFFFFFFFFu;
    h[20] = 0xFFFFFFFFu;
    const Stats s = statsOf(h);
    // N is clamped to the largest int32_t instead of wrapping to a negative or small count.
    EXPECT_EQ(s.N, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(s.Mean, 15.0);
    EXPECT_EQ(s.Median, 10);
    EXPECT_EQ(s.Mode, 10);
    // Two equal masses at 10 and 20 give an excess kurtosis of exactly -2; the looser tolerance
    // allows for rounding at these huge counts.
    EXPECT_NEAR(s.Kurtosis, -2.0, 1e-9);
}

TEST(HistogramStatistics, MedianIsTheLowerMiddlePixel) {
    // (level counts, median)
    const std::pair<THistogramCounts, int> cases[] = {
        {histogram({{5, 1}, {9, 1}}), 5},
        {histogram({{5, 1}, {9, 1}, {200, 1}}), 5},
        {histogram({{5, 2}, {9, 1}, {200, 1}}), 5},
        {histogram({{5, 1}, {9, 2}, {200, 1}}), 9},
        {histogram({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {255, 1}, {254, 1}}), 2},
    };
    // With three pixels 5, 9, 200 the expected median is 5, and with the six pixels 0, 1, 2, 3,
    // 254, 255 it is 2, the third in order.
    for (const auto& [h, median] : cases) EXPECT_EQ(statsOf(h).Median, median);
}

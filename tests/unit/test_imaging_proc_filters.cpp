/*
 * Checks blur, unsharp mask, auto sharpen and motion blur on Bitmap. allFilters gives named
 * lambdas covering each filter, including extreme radii and lengths; the first test runs all of
 * them on flat, tiny and empty bitmaps, none of which may change. Other tests measure how far blur
 * spreads with horizontalVariance, check edge overshoot on stepEdge pictures, and trace motion
 * trails from a single lit pixel through a parameterised suite.
 */
#include "imaging/Blur.h"
#include "imaging/MotionBlur.h"
#include "imaging/Sharpen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using imaging::Bitmap;
using imaging::Rgb;

namespace {

using Operation = std::function<void(Bitmap&)>;

struct NamedOperation {
    std::string name;
    Operation run;
};

// Every filter with settings that reach its different code paths.
std::vector<NamedOperation> allFilters() {
    return {
        {"blur 1", [](Bitmap& b) { imaging::blur(b, 1); }},
        {"blur 5", [](Bitmap& b) { imaging::blur(b, 5); }},
        {"blur 40", [](Bitmap& b) { imaging::blur(b, 40); }},     // running sums
        {"blur 5000", [](Bitmap& b) { imaging::blur(b, 5000); }}, // far larger than the picture
        {"unsharp 4", [](Bitmap& b) { imaging::unsharpMask(b, 4, 1.0, 0.05); }},
        {"unsharp 250", [](Bitmap& b) { imaging::unsharpMask(b, 250, 5.0, 0.0); }},
        {"sharpen", [](Bitmap& b) { imaging::autoSharpen(b, 100, 0.035); }},
        {"motion 0", [](Bitmap& b) { imaging::motionBlur(b, 0, 8, 7); }},
        {"motion 135", [](Bitmap& b) { imaging::motionBlur(b, 135, 30, 7); }},
        {"motion 360 huge", [](Bitmap& b) { imaging::motionBlur(b, 360, 900, 7); }},
        {"motion endless", [](Bitmap& b) { imaging::motionBlur(b, 10, std::numeric_limits<int>::max(), 7); }},
        {"blur endless", [](Bitmap& b) { imaging::blur(b, 1e12); }},
    };
}

// Treats the green values in one row as weights over x and returns their weighted variance around
// the weighted mean. A 255 bar over x 146..154 has mean 150 and variance (2 × (16 + 9 + 4 + 1)) /
// 9 ≈ 6.67.
double horizontalVariance(const Bitmap& b, int row) {
    double sum = 0, mean = 0, var = 0;
    for (int x = 0; x < b.width(); ++x) {
        sum += b.pixel(x, row).g;
        mean += x * double(b.pixel(x, row).g);
    }
    mean /= sum;
    for (int x = 0; x < b.width(); ++x) var += b.pixel(x, row).g * (x - mean) * (x - mean);
    return var / sum;
}

// The edge falls at w / 2: with w = 60, column 29 is the last left pixel and column 30 the first
// right one.
Bitmap stepEdge(int w, int h, Rgb left, Rgb right) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.setPixel(x, y, x < w / 2 ? left : right);
    return b;
}

} // namespace

// Every filter run on a uniform colour must return that colour unchanged, and an empty bitmap must
// stay empty.
TEST(Filters, FlatFieldsAndTinyPicturesStayAsTheyAre) {
    for (const auto& op : allFilters()) {
        for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 3}, {37, 29}}) {
            Bitmap b(w, h, Rgb{90, 140, 200});
            op.run(b);
            EXPECT_EQ(b, Bitmap(w, h, Rgb{90, 140, 200})) << op.name << " " << w << "x" << h;
        }
        Bitmap empty;
        op.run(empty);
        EXPECT_TRUE(empty.empty());
    }
}

// The test treats the radius as twice sigma: radius 6 should add 3² = 9 to the variance, within
// 0.9 + 0.15. The 301-pixel width keeps even radius 30 well clear of the borders.
TEST(Blur, SpreadFollowsTheRadius) {
    // A vertical bar blurred: its horizontal variance grows by (radius / 2)^2.
    for (double radius : {1.0, 2.0, 6.0, 16.0, 30.0}) {
        Bitmap b(301, 5, Rgb{0, 0, 0});
        for (int y = 0; y < 5; ++y)
            for (int x = 146; x <= 154; ++x) b.setPixel(x, y, Rgb{255, 255, 255});
        const double before = horizontalVariance(b, 2);
        imaging::blur(b, radius);
        const double sigma = radius / 2;
        EXPECT_NEAR(horizontalVariance(b, 2) - before, sigma * sigma, 0.1 * sigma * sigma + 0.15) << radius;
        // All rows of the bar are equal, so the top and bottom rows must match after blurring.
        EXPECT_EQ(b.pixel(150, 0), b.pixel(150, 4)); // no vertical change in a vertical bar
    }
}

// A zero or negative radius must leave random bytes exactly as they were.
TEST(Blur, NoRadiusChangesNothing) {
    std::mt19937 rng(1);
    Bitmap src(20, 20);
    for (std::size_t i = 0; i < src.sizeBytes(); ++i) src.data()[i] = static_cast<std::uint8_t>(rng());
    for (double radius : {0.0, -3.0}) {
        Bitmap b = src;
        imaging::blur(b, radius);
        EXPECT_EQ(b, src);
    }
}

TEST(UnsharpMask, RaisesEdgeContrastAndKeepsDifferencesBelowTheThreshold) {
    // Left a faint checker (100/108), right a flat field of 200: the step between them is an edge.
    Bitmap src(80, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) {
            const std::uint8_t v = x < 40 ? ((x + y) % 2 ? 108 : 100) : 200;
            src.setPixel(x, y, Rgb{v, v, v});
        }
    struct Case {
        double threshold;
        bool checkerKept;
    };
    // With threshold 0 even the 8-level checker is sharpened. With 0.05 both checker pixels stay
    // as they were, while the 100/200 edge still gains contrast.
    for (const Case c : {Case{0.0, false}, Case{0.05, true}}) {
        Bitmap b = src;
        imaging::unsharpMask(b, 4, 1.0, c.threshold);
        EXPECT_LT(b.pixel(39, 10).r, 95) << c.threshold;  // dark side of the edge darker
        EXPECT_GT(b.pixel(40, 10).r, 215) << c.threshold; // bright side brighter
        EXPECT_EQ(b.pixel(70, 10), src.pixel(70, 10));    // far from the edge: flat, untouched
        EXPECT_EQ(b.pixel(10, 10) == src.pixel(10, 10) && b.pixel(11, 10) == src.pixel(11, 10), c.checkerKept)
            << c.threshold;
    }
}

TEST(UnsharpMask, LargerAmountOvershootsMore) {
    // Starts at the bright level 150; each larger amount must push column 30 above the previous
    // result.
    int previous = 150;
    for (double amount : {0.25, 0.5, 1.0, 2.0}) {
        Bitmap b = stepEdge(60, 4, Rgb{100, 100, 100}, Rgb{150, 150, 150});
        imaging::unsharpMask(b, 3, amount, 0.0);
        EXPECT_GT(b.pixel(30, 1).r, previous) << amount;
        previous = b.pixel(30, 1).r;
    }
}

TEST(AutoSharpen, RaisesEdgeContrastLeavesFlatAndFaintDetail) {
    Bitmap src = stepEdge(60, 30, Rgb{60, 60, 60}, Rgb{180, 180, 180});
    // faint noise of +-3 levels on the left field, away from the edge
    std::mt19937 rng(5);
    // Adds noise of 57..63 in columns 0..19. Columns 0..18 and 32..59 must stay untouched at every
    // intensity, and intensity 0 changes nothing.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) {
            const auto v = static_cast<std::uint8_t>(57 + rng() % 7);
            src.setPixel(x, y, Rgb{v, v, v});
        }
    int previousDark = 60, previousBright = 180;
    for (int intensity : {10, 50, 100}) {
        Bitmap b = src;
        imaging::autoSharpen(b, intensity, 0.035);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 19; ++x) ASSERT_EQ(b.pixel(x, y), src.pixel(x, y)) << intensity;
            for (int x = 32; x < 60; ++x) ASSERT_EQ(b.pixel(x, y), src.pixel(x, y)) << intensity;
        }
        // stronger intensity: darker dark side and brighter bright side at the edge
        EXPECT_LT(b.pixel(29, 15).r, previousDark) << intensity;
        EXPECT_GT(b.pixel(30, 15).r, previousBright) << intensity;
        previousDark = b.pixel(29, 15).r;
        previousBright = b.pixel(30, 15).r;
    }
    Bitmap b = src;
    imaging::autoSharpen(b, 0, 0.035);
    EXPECT_EQ(b, src);
}

struct MotionCase {
    double degrees;
    // 0 degrees trails left (-1, 0) and 90 trails up (0, -1).
    int stepX, stepY; // direction of the trail from the bright point, in whole pixels
};

class MotionBlurDirections : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MotionBlurDirections, SmearAlongTheAngleOnly) {
    const MotionCase c = GetParam();
    Bitmap b(41, 41, Rgb{0, 0, 0});
    b.setPixel(20, 20, Rgb{255, 255, 255});
    imaging::motionBlur(b, c.degrees, 10, 7);
    int lit = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            if (b.pixel(x, y).r == 0) continue;
            ++lit;
            const int dx = x - 20, dy = y - 20;
            // on the trail: a whole multiple k of the step, 0 <= k <= 10
            const int k = c.stepX ? dx / c.stepX : dy / c.stepY;
            EXPECT_TRUE(k >= 0 && k <= 10 && dx == k * c.stepX && dy == k * c.stepY)
                << c.degrees << ": lit at " << x << "," << y;
        }
    // one lit pixel per step; on a diagonal some steps round to the same pixel
    EXPECT_GE(lit, 7) << c.degrees;
    EXPECT_LE(lit, 11) << c.degrees;
}

INSTANTIATE_TEST_SUITE_P(Cases, MotionBlurDirections,
                         ::testing::Values(MotionCase{0, -1, 0}, MotionCase{360, -1, 0}, MotionCase{90, 0, -1},
                                           MotionCase{180, 1, 0}, MotionCase{-90, 0, 1}, MotionCase{45, -1, -1},
                                           MotionCase{135, 1, -1}));

// Averaging along a horizontal stripe keeps its colour, so a 180-degree smear changes nothing. A
// 90-degree smear mixes alternating rows, so both red and blue exceed 60.
TEST(MotionBlur, HorizontalSmearKeepsHorizontalStripes) {
    Bitmap src(30, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) src.setPixel(x, y, y % 2 ? Rgb{250, 0, 0} : Rgb{0, 0, 250});
    Bitmap along = src;
    imaging::motionBlur(along, 180, 8, 7);
    EXPECT_EQ(along, src);
    Bitmap across = src;
    imaging::motionBlur(across, 90, 8, 7);
    EXPECT_GT(across.pixel(15, 15).b, 60);
    EXPECT_GT(across.pixel(15, 15).r, 60);
}

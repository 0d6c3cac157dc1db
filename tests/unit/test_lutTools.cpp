/*
 * Unit tests for 8-bit lookup tables: half-to-even rounding, curve tables drawn through one
 * control point, the usability check, composing three channel tables, and applying tables to a
 * bitmap. Curve tables come from testsupport::curveLut at run time, from makeCurveLUT filling a
 * given table in place, and from curveLUT in constant expressions, and they are compared whole or
 * entry by entry. The helpers run and join build sparse lists of expected (index, value) pairs, so
 * a case checks only chosen entries rather than all 256. No state is shared between tests; each
 * builds its own tables.
 */
#include "engine/lutTools.h"
#include "imaging/Bitmap.h"
#include "support/TestLuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using testsupport::curveLut;
using testsupport::identityLut;

// One control point and the entries (index, value) its curve must hold.
struct CurveCase {
    // The control point handed to curveLut, and the entries to check; they need not cover all 256
    // indices.
    int x, y;
    std::vector<std::pair<int, int>> entries;
};

// Pairs consecutive indices, starting at first, with the given values; run(28, {30, 30, 32, 32})
// gives (28,30), (29,30), (30,32), (31,32).
std::vector<std::pair<int, int>> run(int first, std::initializer_list<int> values) {
    std::vector<std::pair<int, int>> out;
    for (int v : values) out.emplace_back(first++, v);
    return out;
}

// Concatenates the parts in order; a repeated index is kept, so it is checked once per occurrence.
std::vector<std::pair<int, int>> join(std::initializer_list<std::vector<std::pair<int, int>>> parts) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(LutTools, RoundingHalvesToEven) {
    const std::pair<long double, long long> cases[] = {{0.5L, 0},   {1.5L, 2},       {2.5L, 2},
                                                       {3.5L, 4},   {-0.5L, 0},      {-2.5L, -2},
                                                       {-3.5L, -4}, {2.4999999L, 2}, {75.925L, 76}};
    // The cast to double is only for the failure message.
    for (const auto& [in, out] : cases) EXPECT_EQ(roundToEven(in), out) << static_cast<double>(in);
}

TEST(LutTools, CurveEntries) {
    std::vector<std::pair<int, int>> fullIdentity;
    for (int i = 0; i < 256; ++i) fullIdentity.emplace_back(i, i);
    // Edge points: (0,50) lifts entry 0 to 50, (50,0) keeps the 51 entries 0..50 at 0 before
    // rising 1, 2, 4, and (255,200) reaches 200 at entry 254 while entry 255 stays 255.
    const CurveCase cases[] = {
        {128, 128, fullIdentity},
        {128, 130,
         join({run(0, {0, 1, 2, 4}), run(28, {30, 30, 32, 32}), run(64, {66, 66}), run(127, {129, 130, 131}),
               run(192, {194, 194}), run(254, {255, 255})})},
        {128, 126,
         join({run(28, {28, 28, 30, 30}), run(64, {64, 64}), run(127, {125, 126, 127}), run(192, {192, 192}),
               run(254, {254, 255})})},
        {0, 50, join({run(0, {50, 51, 52, 53, 54, 55}), run(255, {255})})},
        {50, 0,
         join({run(0, std::initializer_list<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
               run(51, {1, 2, 4}), run(255, {255})})},
        {255, 200, run(250, {196, 196, 198, 198, 200, 255})},
    };
    for (const CurveCase& c : cases) {
        const TLUT8 t = curveLut(c.x, c.y);
        for (const auto& [index, value] : c.entries)
            EXPECT_EQ(int(t[index]), value) << "curve (" << c.x << "," << c.y << ") entry " << index;
    }
}

// makeCurveLUT writes into an existing table, so tables starting as all zeros, all 255 and a byte
// pattern must end equal; points outside 0..255 are included.
TEST(LutTools, CurveIgnoresPreviousContentAndHoldsItsControlPoint) {
    const std::pair<int, int> points[] = {{128, 130}, {30, 32},  {133, 128}, {0, 50}, {50, 0}, {255, 200},
                                          {20, 22},   {-10, 40}, {300, -20}, {14, 0}, {0, 250}};
    for (const auto& [x, y] : points) {
        TLUT8 zero{}, full, noise;
        full.fill(255);
        // i * 37 + 11 cut to 8 bits gives bytes that differ from their neighbours.
        for (int i = 0; i < 256; ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
        makeCurveLUT(x, y, zero);
        makeCurveLUT(x, y, full);
        makeCurveLUT(x, y, noise);
        EXPECT_EQ(zero, full) << x << "," << y;
        EXPECT_EQ(zero, noise) << x << "," << y;
        EXPECT_EQ(zero[255], 255);
        // Inside the table the control point's own entry holds y clamped to 0..255: (20,22) needs
        // entry 20 to be 22, and (14,0) needs entry 14 to be 0.
        if (x > 0 && x < 255) {
            EXPECT_EQ(int(zero[x]), std::clamp(y, 0, 255));
        }
        // Entry 0 stays 0 unless x is 0 or below; then it takes the clamped y, so (-10,40) gives
        // 40 and (0,250) gives 250.
        if (x > 0) {
            EXPECT_EQ(zero[0], 0);
        } else {
            EXPECT_EQ(int(zero[0]), std::clamp(y, 0, 255));
        }
    }
}

// Extreme coordinates, INT_MIN among them, must still give a table whose entry 255 is 255, and
// drawing it twice must give the same table.
TEST(LutTools, CurveWithPointsFarOutsideTheTableStaysBoundedAndFinishes) {
    // Contrast values far outside their range arrive here unclamped.
    const std::pair<int, int> points[] = {{2000000000, 0},      {0, 2147483647},    {-2147483647 - 1, 0},
                                          {0, -2147483647 - 1}, {1 << 29, 1 << 29}, {-(1 << 29), 1 << 29}};
    for (const auto& [x, y] : points) {
        const TLUT8 t = curveLut(x, y);
        EXPECT_EQ(t[255], 255) << x << "," << y;
        EXPECT_EQ(curveLut(x, y), t) << "drawing is deterministic";
    }
    // Beyond the bound a point is drawn as if it lay on the bound.
    EXPECT_EQ(curveLut(0, 2000000000), curveLut(0, kCurvePointBound));
    // The clamping to kCurvePointBound holds for x as well as for y.
    EXPECT_EQ(curveLut(2000000000, 0), curveLut(kCurvePointBound, 0));
}

// The grid runs from -40 to 299 in steps of 3 in both coordinates, 114 values each, and every byte
// of every table goes into the hash in order, so any changed entry or order changes the result.
TEST(LutTools, CurvesAreTheOnesOfTheExtendedPrecisionRounding) {
    // Recorded from the drawing that rounded every coordinate through the
    // extended-precision routine: the tables of all control points of a grid
    // over and around the table's range, hashed in order (FNV-1a).
    std::uint64_t hash = 1469598103934665603ull;
    int curves = 0;
    for (int x = -40; x <= 300; x += 3)
        for (int y = -40; y <= 300; y += 3) {
            for (std::uint8_t e : curveLut(x, y)) {
                hash ^= e;
                hash *= 1099511628211ull;
            }
            ++curves;
        }
    EXPECT_EQ(curves, 12996);
    EXPECT_EQ(hash, 0x56015b661065dde6ull);
}

// curveLUT must be usable in constant expressions and must give the same tables as the run-time
// drawing.
TEST(LutTools, CurvesDrawnByTheCompilerEqualTheOnesDrawnAtRunTime) {
    constexpr std::pair<int, int> points[] = {{128, 130}, {128, 126}, {30, 32}, {133, 128}, {20, 22}, {-10, 40}};
    constexpr TLUT8 built[] = {curveLUT(128, 130), curveLUT(128, 126), curveLUT(30, 32),
                               curveLUT(133, 128), curveLUT(20, 22),   curveLUT(-10, 40)};
    for (std::size_t i = 0; i < std::size(points); ++i)
        EXPECT_EQ(built[i], curveLut(points[i].first, points[i].second)) << points[i].first << "," << points[i].second;
}

TEST(LutTools, Usability) {
    TLUT8 low = identityLut();
    low[40] = 24;
    TLUT8 lowOk = identityLut();
    lowOk[40] = 25;
    TLUT8 low50 = identityLut();
    low50[50] = 0;
    TLUT8 low39 = identityLut();
    low39[39] = 0;
    TLUT8 high = identityLut();
    high[250] = 255;
    TLUT8 high128 = identityLut();
    high128[128] = 255;
    TLUT8 top = identityLut();
    for (int i = 251; i <= 255; ++i) top[i] = 255;
    TLUT8 middle = identityLut();
    for (int i = 51; i <= 127; ++i) middle[i] = i < 100 ? 0 : 255;
    // nullptr stands for the plain identity table, which the loop replaces with id.
    const std::pair<const TLUT8*, bool> cases[] = {{nullptr, true},   {&low, false},  {&lowOk, true},
                                                   {&low50, false},   {&low39, true}, {&high, false},
                                                   {&high128, false}, {&top, true},   {&middle, true}};
    const TLUT8 id = identityLut();
    for (const auto& [table, usable] : cases)
        EXPECT_EQ(isUsableLUT(table ? *table : id), usable) << (&table - &cases[0].first);
    // The balance curves for a channel mean of 200 on a white mean of 60, and
    // of 100 on 220, are unusable.
    EXPECT_FALSE(isUsableLUT(curveLut(200, 60)));
    EXPECT_FALSE(isUsableLUT(curveLut(100, 220)));
    EXPECT_TRUE(isUsableLUT(curveLut(120, 128)));
}

// From the expectations, composing replaces each destination entry d[i] with source[d[i]]:
// starting from identity the results equal the sources, and composing with identity leaves them
// unchanged.
TEST(LutTools, ComposeOrderAndIdentity) {
    TLUT8 r, g, b, sr, sg, sb;
    for (int i = 0; i < 256; ++i) {
        sr[i] = static_cast<std::uint8_t>(255 - i);
        sg[i] = static_cast<std::uint8_t>(i / 2);
        sb[i] = static_cast<std::uint8_t>(std::min(255, i + 10));
    }
    identityLUTs(r, g, b);
    composeLUTs(r, g, b, sr, sg, sb);
    EXPECT_EQ(r, sr);
    EXPECT_EQ(g, sg);
    EXPECT_EQ(b, sb);

    const TLUT8 id = identityLut();
    composeLUTs(r, g, b, id, id, id);
    EXPECT_EQ(r, sr);
    EXPECT_EQ(g, sg);
    EXPECT_EQ(b, sb);

    // Old table first, then the source: halving then +10 differs from +10 then halving.
    TLUT8 half, plus;
    for (int i = 0; i < 256; ++i) {
        half[i] = static_cast<std::uint8_t>(i / 2);
        plus[i] = static_cast<std::uint8_t>(std::min(255, i + 10));
    }
    TLUT8 t1 = half, t2 = half, t3 = half;
    // t1 gives plus[half[100]] = plus[50] = 60; t3 gives half[half[100]] = 25, its own source.
    composeLUTs(t1, t2, t3, plus, id, half);
    EXPECT_EQ(t1[100], 60); // 100 -> 50 -> 60
    EXPECT_EQ(t2[100], 50); // each channel with its own source
    EXPECT_EQ(t3[100], 25);
}

// applyLUTs maps each pixel's red, green and blue through its own table: identity leaves the
// bitmap unchanged, and inverting only red changes only red. An empty bitmap is accepted.
TEST(LutTools, ApplyLUTs) {
    imaging::Bitmap bmp(4, 3);
    // The channel values stay within a byte: x * 60 + y is at most 182, 200 - x * 7 at least 179,
    // and y * 100 + 3 at most 203.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            bmp.setPixel(x, y,
                         imaging::Rgb{static_cast<std::uint8_t>(x * 60 + y), static_cast<std::uint8_t>(200 - x * 7),
                                      static_cast<std::uint8_t>(y * 100 + 3)});
    const imaging::Bitmap original = bmp;
    const TLUT8 id = identityLut();
    applyLUTs(bmp, id, id, id);
    EXPECT_EQ(bmp, original);

    TLUT8 invert;
    for (int i = 0; i < 256; ++i) invert[i] = static_cast<std::uint8_t>(255 - i);
    applyLUTs(bmp, invert, id, id);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const imaging::Rgb o = original.pixel(x, y);
            EXPECT_EQ(bmp.pixel(x, y), (imaging::Rgb{static_cast<std::uint8_t>(255 - o.r), o.g, o.b}));
        }

    // A default-constructed bitmap is empty and stays empty after applying tables.
    imaging::Bitmap empty;
    applyLUTs(empty, invert, invert, invert);
    EXPECT_TRUE(empty.empty());
}

#include "imaging/Crop.h"
#include "imaging/Flip.h"
#include "imaging/Rotate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using imaging::Bitmap;
using imaging::Rgb;
using imaging::Size;

namespace {

// Every pixel distinct: red and green carry x, blue carries y.
Bitmap numbered(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.setPixel(
                x, y,
                Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y)});
    return b;
}

Rgb at(int x, int y) {
    return Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y)};
}

const Rgb kBackground{1, 2, 3};

} // namespace

// ---- exact turns ----------------------------------------------------------------------------

struct TurnCase {
    double degrees;
    int w, h;         // result size for a 5 x 3 source
    int srcX, srcY;   // source pixel that lands in the result's top-left corner
    int srcX2, srcY2; // source pixel that lands in the result's top-right corner
};

class ExactTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(ExactTurns, MovePixelsExactly) {
    const TurnCase c = GetParam();
    Bitmap b = numbered(5, 3);
    imaging::rotate(b, c.degrees, kBackground);
    ASSERT_EQ(b.width(), c.w);
    ASSERT_EQ(b.height(), c.h);
    EXPECT_EQ(b.pixel(0, 0), at(c.srcX, c.srcY));
    EXPECT_EQ(b.pixel(c.w - 1, 0), at(c.srcX2, c.srcY2));
    // An exact turn is a permutation: no background appears.
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) EXPECT_NE(b.pixel(x, y), kBackground);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactTurns,
                         ::testing::Values(TurnCase{0, 5, 3, 0, 0, 4, 0},   // unchanged
                                           TurnCase{360, 5, 3, 0, 0, 4, 0}, // unchanged
                                           TurnCase{90, 3, 5, 0, 2, 0, 0},  // clockwise: the top-left goes top-right
                                           TurnCase{-270, 3, 5, 0, 2, 0, 0},
                                           TurnCase{-90, 3, 5, 4, 0, 4,
                                                    2}, // counter-clockwise: top-right goes top-left
                                           TurnCase{270, 3, 5, 4, 0, 4, 2},
                                           TurnCase{180, 5, 3, 4, 2, 0, 2}, // upside down and mirrored, not flipped
                                           TurnCase{-180, 5, 3, 4, 2, 0, 2}, TurnCase{450, 3, 5, 0, 2, 0, 0}));

TEST(Rotate, QuarterTurnsOfALargePictureAreInverse) {
    const Bitmap src = numbered(203, 131); // not a multiple of the tile size
    Bitmap b = src;
    imaging::rotate(b, 90, kBackground);
    EXPECT_EQ(b.pixel(130, 0), src.pixel(0, 0));
    EXPECT_EQ(b.pixel(0, 202), src.pixel(202, 130));
    imaging::rotate(b, -90, kBackground);
    EXPECT_EQ(b, src);
}

TEST(Rotate, AnyAngleEnlargesAndFillsCornersWithTheBackground) {
    Bitmap b(200, 100, Rgb{200, 100, 50});
    b.setPixel(199, 50, Rgb{0, 255, 0}); // middle of the right edge
    imaging::rotate(b, 30, kBackground);
    const Size expect = imaging::rotatedSize(200, 100, 30);
    EXPECT_EQ(expect, (Size{223, 187})); // 200 cos30 + 100 sin30, 200 sin30 + 100 cos30
    ASSERT_EQ(b.width(), 223);
    ASSERT_EQ(b.height(), 187);
    EXPECT_EQ(b.pixel(0, 0), kBackground);
    EXPECT_EQ(b.pixel(222, 186), kBackground);
    EXPECT_EQ(b.pixel(111, 93), (Rgb{200, 100, 50}));
    // No anti-aliasing: every pixel is the picture's colour, the marker or the background.
    int marker = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const Rgb p = b.pixel(x, y);
            ASSERT_TRUE(p == kBackground || p == (Rgb{200, 100, 50}) || p == (Rgb{0, 255, 0}));
            if (p == Rgb{0, 255, 0}) {
                ++marker;
                // turned clockwise, the right edge's middle moves down (about 50 px) and left
                EXPECT_NEAR(x, 111 + 100 * 0.866, 2);
                EXPECT_NEAR(y, 93 + 100 * 0.5, 2);
            }
        }
    EXPECT_EQ(marker, 1);
}

TEST(Rotate, TinyPicturesSurvive) {
    for (double deg : {0.0, 1.0, 45.0, 90.0, 133.0, 359.0}) {
        Bitmap b(1, 1, Rgb{9, 8, 7});
        imaging::rotate(b, deg, kBackground);
        EXPECT_GE(b.width(), 1);
        imaging::rotateAndCrop(b, deg, kBackground);
        EXPECT_GE(b.width(), 1);
        Bitmap empty;
        imaging::rotate(empty, deg, kBackground);
        imaging::rotateAndCrop(empty, deg, kBackground);
        EXPECT_TRUE(empty.empty());
    }
}

// ---- rotate and crop ------------------------------------------------------------------------

struct CropSizeCase {
    int w, h;
    double degrees;
    Size expect;
};

class RotateAndCropSizes : public ::testing::TestWithParam<CropSizeCase> {};

TEST_P(RotateAndCropSizes, FollowTheSizeRule) {
    const CropSizeCase c = GetParam();
    EXPECT_EQ(imaging::rotateAndCropSize(c.w, c.h, c.degrees), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RotateAndCropSizes,
    ::testing::Values(CropSizeCase{3000, 2000, 5, {2857, 1757}}, CropSizeCase{3000, 2000, -5, {2857, 1757}},
                      CropSizeCase{2000, 3000, -3, {1850, 2907}}, CropSizeCase{2000, 3000, 3, {1850, 2907}},
                      CropSizeCase{3000, 2000, 175, {2857, 1757}}, // the same box as 5 degrees
                      CropSizeCase{3000, 2000, 0, {3000, 2000}}, CropSizeCase{3000, 2000, 360, {3000, 2000}},
                      CropSizeCase{3000, 2000, 90, {2000, 3000}}));

TEST(RotateAndCrop, SizeRuleAgreesWithAPlainSearchOnSmallPictures) {
    // The search by bounds must find the same first pair as trying every (w, h) in order.
    int compared = 0;
    for (int W : {7, 40, 101})
        for (int H : {5, 33, 64})
            for (double deg : {1.0, 4.5, 12.0, 30.0, 44.0, 60.0, 85.0}) {
                const double a = deg * 3.14159265358979323846 / 180.0;
                const long double c = std::cos(static_cast<long double>(a)), s = std::sin(static_cast<long double>(a));
                const int diag = static_cast<int>(std::sqrt(double(W) * W + double(H) * H));
                Size plain{-1, -1};
                for (int w = 1; w <= diag && plain.width < 0; ++w)
                    for (int h = 1; h <= diag; ++h) {
                        const long long tx = static_cast<long long>(w * c + h * s);
                        const long long ty = static_cast<long long>(h * c + w * s);
                        if (std::llabs(tx - W) <= 1 && std::llabs(ty - H) <= 1) {
                            plain = {w, h};
                            break;
                        }
                    }
                if (plain.width < 0) continue; // no pair: the fallback applies
                ++compared;
                EXPECT_EQ(imaging::rotateAndCropSize(W, H, deg), plain) << W << "x" << H << " " << deg;
            }
    EXPECT_GE(compared, 40);
}

TEST(RotateAndCrop, QuarterTurnsAreExactAndZeroChangesNothing) {
    const Bitmap src = numbered(31, 17);
    for (double deg : {0.0, 360.0, -720.0, 90.0, 180.0, -90.0}) {
        Bitmap viaCrop = src, viaRotate = src;
        imaging::rotateAndCrop(viaCrop, deg, kBackground);
        imaging::rotate(viaRotate, deg, kBackground);
        EXPECT_EQ(viaCrop, viaRotate) << deg;
    }
}

TEST(RotateAndCrop, TurnsAndCutsToTheRuleSizeWithoutBackground) {
    Bitmap b(300, 200, Rgb{120, 130, 140});
    imaging::rotateAndCrop(b, 5, Rgb{0, 0, 0});
    const Size expect = imaging::rotateAndCropSize(300, 200, 5);
    ASSERT_EQ(b.width(), expect.width);
    ASSERT_EQ(b.height(), expect.height);
    // The cut lies inside the turned picture: the background shows at most as a faint blend
    // in the outermost pixels.
    for (int y = 1; y + 1 < b.height(); ++y)
        for (int x = 1; x + 1 < b.width(); ++x) ASSERT_EQ(b.pixel(x, y), (Rgb{120, 130, 140}));
}

TEST(RotateAndCrop, TurnsClockwise) {
    // A dark vertical bar through the centre, turned clockwise, leans to the right at the top.
    Bitmap b(301, 301, Rgb{255, 255, 255});
    for (int y = 0; y < 301; ++y)
        for (int x = 148; x <= 152; ++x) b.setPixel(x, y, Rgb{0, 0, 0});
    imaging::rotateAndCrop(b, 10, Rgb{255, 255, 255});
    auto darkCentre = [&](int y) {
        long sum = 0, n = 0;
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y).r < 128) {
                sum += x;
                ++n;
            }
        return n ? double(sum) / n : -1.0;
    };
    EXPECT_GT(darkCentre(10), darkCentre(b.height() - 10));
}

// ---- crop -----------------------------------------------------------------------------------

struct CropCase {
    int left, top, right, bottom;
    int w, h; // expected size
    int probeX, probeY;
    bool probeIsBackground;
};

class CropBoxes : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropBoxes, KeepTheBoxSize) {
    const CropCase c = GetParam();
    const Bitmap src = numbered(20, 10);
    Bitmap b = src;
    imaging::crop(b, c.left, c.top, c.right, c.bottom, kBackground);
    ASSERT_EQ(b.width(), c.w);
    ASSERT_EQ(b.height(), c.h);
    const Rgb p = b.pixel(c.probeX, c.probeY);
    if (c.probeIsBackground) {
        EXPECT_EQ(p, kBackground);
    } else {
        EXPECT_EQ(p, src.pixel(c.left + c.probeX, c.top + c.probeY));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CropBoxes,
    ::testing::Values(CropCase{2, 3, 11, 7, 10, 5, 0, 0, false}, // inclusive corners
                      CropCase{2, 3, 11, 7, 10, 5, 9, 4, false}, CropCase{5, 5, 5, 5, 1, 1, 0, 0, false}, // one pixel
                      CropCase{15, 5, 24, 14, 10, 10, 4, 4, false}, // past right and bottom
                      CropCase{15, 5, 24, 14, 10, 10, 5, 0, true}, CropCase{15, 5, 24, 14, 10, 10, 0, 5, true},
                      CropCase{-3, -2, 4, 4, 8, 7, 3, 2, false}, // before left and top
                      CropCase{-3, -2, 4, 4, 8, 7, 2, 2, true}, CropCase{-3, -2, 4, 4, 8, 7, 3, 1, true},
                      CropCase{30, 20, 33, 21, 4, 2, 0, 0, true}, // wholly off the picture
                      CropCase{-1, -1, 20, 10, 22, 12, 21, 11, true}));

TEST(Crop, ABoxWithoutAreaLeavesThePicture) {
    const Bitmap src = numbered(20, 10);
    for (auto box : std::vector<std::array<int, 4>>{{5, 2, 4, 8}, {1, 6, 9, 5}, {10, 10, 0, 0}}) {
        Bitmap b = src;
        imaging::crop(b, box[0], box[1], box[2], box[3], kBackground);
        EXPECT_EQ(b, src);
    }
}

// ---- flip and mirror ------------------------------------------------------------------------

TEST(FlipMirror, MoveRowsAndColumns) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{{5, 3}, {4, 4}, {1, 1}, {7, 1}, {1, 6}}) {
        const Bitmap src = numbered(w, h);
        Bitmap f = src;
        imaging::flip(f);
        Bitmap m = src;
        imaging::mirror(m);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(f.pixel(x, y), src.pixel(x, h - 1 - y));
                EXPECT_EQ(m.pixel(x, y), src.pixel(w - 1 - x, y));
            }
        // flip and mirror together are the half turn
        imaging::mirror(f);
        Bitmap r = src;
        imaging::rotate(r, 180, kBackground);
        EXPECT_EQ(f, r);
    }
}

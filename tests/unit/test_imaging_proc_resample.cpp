#include "imaging/Resample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

using imaging::Bitmap;
using imaging::ResampleFilter;
using imaging::Rgb;

namespace {

Bitmap horizontalRamp(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
            b.setPixel(x, y, Rgb{v, static_cast<std::uint8_t>(255 - v), 77});
        }
    return b;
}

} // namespace

struct SizeCase {
    int srcW, srcH, w, h;
    bool keepAspect;
    int expectW, expectH;
};

class ResampleSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ResampleSizes, GivesTheRequestedSize) {
    const SizeCase c = GetParam();
    for (auto filter : {ResampleFilter::Triangle, ResampleFilter::Bicubic}) {
        Bitmap b(c.srcW, c.srcH, Rgb{10, 20, 30});
        imaging::resample(b, c.w, c.h, filter, c.keepAspect);
        EXPECT_EQ(b.width(), c.expectW);
        EXPECT_EQ(b.height(), c.expectH);
        // A flat picture stays flat with every filter and size.
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) ASSERT_EQ(b.pixel(x, y), (Rgb{10, 20, 30}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResampleSizes,
                         ::testing::Values(SizeCase{400, 300, 200, 150, false, 200, 150},  // shrink
                                           SizeCase{400, 300, 600, 450, false, 600, 450},  // enlarge
                                           SizeCase{400, 300, 100, 999, true, 100, 75},    // height follows width
                                           SizeCase{400, 300, 0, 120, false, 400, 120},    // width 0 keeps width
                                           SizeCase{400, 300, 123, 0, false, 123, 300},    // height 0 keeps height
                                           SizeCase{1, 1, 7, 5, false, 7, 5},              // from a single pixel
                                           SizeCase{640, 2, 3, 1, false, 3, 1},            // strong shrink
                                           SizeCase{3000, 2000, 160, 0, true, 160, 107})); // thumbnail size

TEST(Resample, RefusesATargetLargerThanAnyReadablePictureBeforeTouchingIt) {
    // 100000 pixels wide with the height following: 6.7 billion pixels, 20 GB of RGB.
    Bitmap b(600, 400, Rgb{10, 20, 30});
    EXPECT_THROW(imaging::resample(b, 100000, 0, ResampleFilter::Triangle, true), std::bad_alloc);
    EXPECT_EQ(b.width(), 600);
    EXPECT_THROW(imaging::resampled(b, 1000001, 1, ResampleFilter::Bicubic), std::bad_alloc);
}

TEST(Resample, KeepsARampMonotonicAndItsEnds) {
    const Bitmap src = horizontalRamp(300, 4);
    for (auto filter : {ResampleFilter::Triangle, ResampleFilter::Bicubic})
        for (int w : {37, 300 / 2, 299, 301, 900}) {
            const Bitmap r = imaging::resampled(src, w, 4, filter);
            ASSERT_EQ(r.width(), w);
            for (int x = 1; x < w; ++x) EXPECT_GE(r.pixel(x, 2).r, r.pixel(x - 1, 2).r) << w;
            EXPECT_LE(r.pixel(0, 0).r, 8);
            EXPECT_GE(r.pixel(w - 1, 0).r, 247);
            EXPECT_EQ(r.pixel(w / 2, 1).b, 77);
        }
}

TEST(Resample, ExifThumbnailIs160Wide) {
    const Bitmap src = horizontalRamp(1200, 800);
    const Bitmap t = imaging::exifThumbnail(src);
    EXPECT_EQ(t.width(), 160);
    EXPECT_EQ(t.height(), 107);
    EXPECT_NEAR(t.pixel(80, 50).r, 128, 3);
    EXPECT_TRUE(imaging::exifThumbnail(Bitmap()).empty());
}

TEST(Resample, FiltersWeighTheRightNeighbours) {
    struct Case {
        std::vector<int> source;
        int width;
        ResampleFilter filter;
        std::vector<int> expect;
    };
    constexpr int any = -1; // not checked: an edge, where the taps off the picture are left out
    const std::vector<Case> cases = {
        // doubled with the tent: pixel centres fall at -0.25, 0.25, 0.75, 1.25 of the source
        {{0, 200}, 4, ResampleFilter::Triangle, {0, 50, 150, 200}},
        // halved: the widened filter averages stripes of one pixel to their mean
        {{0, 200, 0, 200, 0, 200, 0, 200}, 4, ResampleFilter::Triangle, {any, 100, 100, any}},
        {{0, 200, 0, 200, 0, 200, 0, 200}, 4, ResampleFilter::Bicubic, {any, 100, 100, any}},
        // tripled: every third centre falls on a source pixel, which Catmull-Rom passes through
        {{10, 90, 30}, 9, ResampleFilter::Bicubic, {any, 10, any, any, 90, any, any, 30, any}},
        {{10, 90, 30}, 9, ResampleFilter::Triangle, {any, 10, 37, 63, 90, 70, 50, 30, any}},
    };
    for (const Case& c : cases) {
        Bitmap src(static_cast<int>(c.source.size()), 1);
        for (int x = 0; x < src.width(); ++x) {
            const auto v = static_cast<std::uint8_t>(c.source[x]);
            src.setPixel(x, 0, Rgb{v, v, v});
        }
        const Bitmap r = imaging::resampled(src, c.width, 1, c.filter);
        for (int x = 0; x < c.width; ++x)
            if (c.expect[x] != any) {
                EXPECT_NEAR(r.pixel(x, 0).g, c.expect[x], 2) << "case " << (&c - cases.data()) << " x " << x;
            }
    }
}

TEST(Resample, ExifThumbnailOfALargePictureAveragesFineDetailAndKeepsPlaces) {
    // Fine stripes in the upper half, a red left and a blue right half below.
    Bitmap src(3200, 2000);
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 3200; ++x) {
            const std::uint8_t stripe = x % 2 ? 200 : 0;
            src.setPixel(x, y, y < 1000 ? Rgb{stripe, stripe, stripe} : (x < 1600 ? Rgb{220, 0, 0} : Rgb{0, 0, 220}));
        }
    const Bitmap t = imaging::exifThumbnail(src);
    ASSERT_EQ(t.width(), 160);
    ASSERT_EQ(t.height(), 100);
    for (int x = 0; x < 160; ++x) EXPECT_NEAR(t.pixel(x, 20).g, 100, 2) << x;
    EXPECT_EQ(t.pixel(5, 80), (Rgb{220, 0, 0}));
    EXPECT_EQ(t.pixel(75, 80), (Rgb{220, 0, 0})); // off the cubic's overshoot at the border
    EXPECT_GT(t.pixel(79, 80).r, 150);
    EXPECT_GT(t.pixel(80, 80).b, 150);
    EXPECT_EQ(t.pixel(84, 80), (Rgb{0, 0, 220}));
    EXPECT_EQ(t.pixel(155, 80), (Rgb{0, 0, 220}));
}

TEST(Resample, PairedPassesGiveThePlainPassesBytes) {
    // Noise, so that every tap counts; sizes that leave odd tap counts, a last pixel
    // whose neighbour is off the row, a single column and a strong reduction.
    struct Case {
        int srcW, srcH, w, h;
    };
    const std::vector<Case> cases = {{320, 213, 160, 107}, {7, 5, 3, 2},   {1, 9, 4, 3},     {9, 1, 3, 5},
                                     {300, 7, 999, 11},    {640, 3, 3, 1}, {97, 61, 96, 60}, {33, 47, 101, 13}};
    std::srand(7);
    for (const Case& c : cases) {
        Bitmap src(c.srcW, c.srcH);
        for (std::size_t i = 0; i < src.sizeBytes(); ++i) src.data()[i] = static_cast<std::uint8_t>(std::rand());
        for (auto filter : {ResampleFilter::Triangle, ResampleFilter::Bicubic}) {
            const Bitmap fast = imaging::resampled(src, c.w, c.h, filter);
            const Bitmap plain = imaging::resampledPlain(src, c.w, c.h, filter);
            EXPECT_TRUE(fast == plain) << c.srcW << "x" << c.srcH << " to " << c.w << "x" << c.h;
        }
    }
}

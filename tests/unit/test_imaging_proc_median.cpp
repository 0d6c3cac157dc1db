#include "imaging/Median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using imaging::Bitmap;
using imaging::Rgb;

namespace {

Bitmap randomPicture(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bitmap b(w, h);
    for (std::size_t i = 0; i < b.sizeBytes(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng());
    return b;
}

// The window median of one channel, the plain way (edges repeat the outermost pixels).
int plainMedian(const Bitmap& b, int x, int y, int c) {
    std::vector<int> v;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int sx = std::clamp(x + dx, 0, b.width() - 1), sy = std::clamp(y + dy, 0, b.height() - 1);
            v.push_back(b.row(sy)[3 * sx + c]);
        }
    std::nth_element(v.begin(), v.begin() + 12, v.end());
    return v[12];
}

int changedPixels(const Bitmap& a, const Bitmap& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

TEST(Median, StrengthZeroGivesTheWindowMedianEverywhere) {
    // Sizes around the block width and below the window size.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {5, 5}, {64, 4}, {131, 17}}) {
        const Bitmap src = randomPicture(w, h, static_cast<unsigned>(w * 1000 + h));
        Bitmap b = src;
        imaging::medianFilter(b, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(b.row(y)[3 * x + c], plainMedian(src, x, y, c))
                        << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(Median, RemovesSaltAndPepperAndKeepsAnEdge) {
    // A sharp vertical edge between two flat fields, with isolated white and black specks.
    Bitmap clean(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) clean.setPixel(x, y, x < 30 ? Rgb{60, 70, 80} : Rgb{190, 180, 170});
    Bitmap noisy = clean;
    std::mt19937 rng(7);
    for (int i = 0; i < 80; ++i) {
        const int x = static_cast<int>(rng() % 60), y = static_cast<int>(rng() % 40);
        noisy.setPixel(x, y, i % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
    }
    ASSERT_GT(changedPixels(noisy, clean), 60);
    // Strength 50 still removes specks that differ by more than a quarter of the range.
    for (int strength : {0, 20, 50}) {
        Bitmap b = noisy;
        imaging::medianFilter(b, strength);
        EXPECT_EQ(changedPixels(b, clean), 0) << strength;
    }
}

TEST(Median, LowerStrengthReplacesMorePixels) {
    // Mild noise of every size on a gradient.
    Bitmap src(80, 60);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 40.0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            auto v = [&](int base) { return static_cast<std::uint8_t>(std::clamp(base + noise(rng), 0.0, 255.0)); };
            src.setPixel(x, y, Rgb{v(2 * x), v(3 * y), v(128)});
        }
    int previous = 0;
    for (int strength : {100, 70, 50, 30, 10, 0}) {
        Bitmap b = src;
        imaging::medianFilter(b, strength);
        const int changed = changedPixels(b, src);
        if (strength == 100) {
            EXPECT_EQ(changed, 0);
        } else {
            EXPECT_GT(changed, previous) << strength;
        }
        previous = changed;
    }
}

#include "imaging/Median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

namespace {

// A smooth sky, 480 x 320, from light blue at the top to a paler blue below.
Bitmap sky() {
    Bitmap b(480, 320);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const double t = y / 320.0, s = x / 480.0;
            b.setPixel(x, y,
                       Rgb{static_cast<std::uint8_t>(90 + 60 * t + 10 * s), static_cast<std::uint8_t>(140 + 50 * t + 5 * s),
                           static_cast<std::uint8_t>(220 - 20 * t)});
        }
    return b;
}

// The picture with Gaussian noise of the given sigma on every sample.
Bitmap withNoise(const Bitmap& clean, double sigma, unsigned seed) {
    Bitmap b = clean;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (std::size_t i = 0; i < b.sizeBytes(); ++i)
        b.data()[i] = static_cast<std::uint8_t>(std::clamp(std::lround(b.data()[i] + noise(rng)), 0L, 255L));
    return b;
}

// Root mean square difference of the samples.
double rmsError(const Bitmap& a, const Bitmap& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.sizeBytes(); ++i) {
        const double d = double(a.data()[i]) - double(b.data()[i]);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(a.sizeBytes()));
}

} // namespace

// The engine's denoise amount 0..100 runs the filter with the strength
// 100 - amount. On a noisy sky crossed by thin wires of every contrast, each
// step of 10 replaces visibly more pixels (at least 1 % of the picture more)
// than the one below; on the plain noisy sky amount 50 lowers the error
// against the clean picture by at least a fifth and full strength halves it.
TEST(Median, DenoiseAmountStepsAndNoiseRemoval) {
    const Bitmap clean = sky();
    const Bitmap noisy = withNoise(clean, 10.0, 11);
    Bitmap wired = noisy;
    for (int i = 0; i < 24; ++i) {
        const int y = 6 + 13 * i, contrast = 8 + 4 * i;
        for (int x = 0; x < wired.width(); ++x) {
            std::uint8_t* p = wired.row(y) + 3 * x;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::max(0, p[c] - contrast));
        }
    }
    const double noisyError = rmsError(noisy, clean);
    ASSERT_NEAR(noisyError, 10.0, 0.3);

    struct Case {
        int amount;
        double maxErrorShare; // of the noisy picture's error against the clean one
    };
    const Case cases[] = {{0, 1.0},  {10, 1.0}, {20, 1.0}, {30, 1.0}, {40, 1.0}, {50, 0.8},
                          {60, 0.8}, {70, 0.8}, {80, 0.8}, {90, 0.5}, {100, 0.5}};
    const int pixels = wired.width() * wired.height();
    int previous = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Bitmap b = wired;
        if (c.amount > 0) imaging::medianFilter(b, 100 - c.amount);
        const int changed = changedPixels(b, wired);
        if (previous >= 0) {
            EXPECT_GE(changed - previous, pixels / 100) << changed << " after " << previous;
        }
        previous = changed;

        Bitmap d = noisy;
        if (c.amount > 0) imaging::medianFilter(d, 100 - c.amount);
        EXPECT_LE(rmsError(d, clean), c.maxErrorShare * noisyError);
    }
}

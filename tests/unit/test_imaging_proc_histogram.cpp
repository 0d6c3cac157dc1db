/*
 * Tests that computeHistogram counts each channel and a weighted gray level per pixel, and that
 * applyLookupTables maps each channel through its own table. The histogram is checked on flat
 * pictures against hand-worked gray levels, and on random data against a plain per-pixel loop that
 * uses grayLevel.
 */
#include "imaging/Histogram.h"

#include <gtest/gtest.h>

#include <random>

using imaging::Bitmap;
using imaging::Rgb;

TEST(Histogram, CountsEveryChannelAndTheGrayLevel) {
    struct Case {
        Rgb pixel;
        int gray;
    };
    // gray = (21 red + 71 green + 8 blue) div 100
    for (const Case c : {Case{{100, 200, 50}, 167}, Case{{255, 255, 255}, 255}, Case{{0, 0, 0}, 0},
                         Case{{255, 0, 0}, 53}, Case{{0, 255, 0}, 181}, Case{{0, 0, 255}, 20}, Case{{1, 1, 1}, 1}}) {
        // 7 x 3 is 21 pixels of one colour, so each channel's bin and the gray bin must hold 21.
        // For example, 100,200,50 gives (2100 + 14200 + 400) div 100 = 167.
        const Bitmap b(7, 3, c.pixel);
        const imaging::Histogram h = imaging::computeHistogram(b);
        EXPECT_EQ(h.red[c.pixel.r], 21u);
        EXPECT_EQ(h.green[c.pixel.g], 21u);
        EXPECT_EQ(h.blue[c.pixel.b], 21u);
        EXPECT_EQ(h.gray[c.gray], 21u) << int(c.pixel.r) << "," << int(c.pixel.g) << "," << int(c.pixel.b);
    }
}

TEST(Histogram, ManyRowsCountLikeAPlainLoop) {
    std::mt19937 rng(11);
    Bitmap b(123, 457);
    // Each byte gets 0 to 96 plus 0, 50 or 100 by its index mod 3, so neighbouring bytes fall in
    // different but overlapping value ranges.
    for (std::size_t i = 0; i < b.sizeBytes(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng() % 97 + (i % 3) * 50);
    imaging::Histogram plain;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const Rgb p = b.pixel(x, y);
            ++plain.red[p.r];
            ++plain.green[p.g];
            ++plain.blue[p.b];
            ++plain.gray[imaging::grayLevel(p.r, p.g, p.b)];
        }
    const imaging::Histogram h = imaging::computeHistogram(b);
    EXPECT_EQ(h.red, plain.red);
    EXPECT_EQ(h.green, plain.green);
    EXPECT_EQ(h.blue, plain.blue);
    EXPECT_EQ(h.gray, plain.gray);
    // An empty bitmap must leave every gray bin at zero.
    EXPECT_EQ(imaging::computeHistogram(Bitmap()).gray, imaging::Histogram().gray);
}

TEST(LookupTables, MapEachChannelThroughItsOwnTable) {
    imaging::LookupTable identity{}, invert{}, half{};
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<std::uint8_t>(i);
        invert[i] = static_cast<std::uint8_t>(255 - i);
        half[i] = static_cast<std::uint8_t>(i / 2);
    }
    Bitmap b(300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            b.setPixel(
                x, y,
                Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x + y)});
    const Bitmap src = b;
    imaging::applyLookupTables(b, identity, identity, identity);
    EXPECT_EQ(b, src);
    // The identity pass left b equal to src, so src is the reference here.
    imaging::applyLookupTables(b, invert, identity, half);
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 300; x += 5) {
            const Rgb s = src.pixel(x, y);
            EXPECT_EQ(b.pixel(x, y),
                      (Rgb{static_cast<std::uint8_t>(255 - s.r), s.g, static_cast<std::uint8_t>(s.b / 2)}));
        }
}

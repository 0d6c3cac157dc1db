/*
 * Sharpens an RGB bitmap in two ways. autoSharpen first builds a gray copy of the whole picture in
 * one parallel pass. A second pass then measures, for each pixel, the span of gray levels in its 3
 * x 3 neighbourhood. It pushes each channel away from its 3 x 3 channel mean by a gain looked up
 * from that span, writing into a new bitmap that replaces the input at the end. unsharpMask blurs
 * a copy and then adjusts every byte in place through a table indexed by its difference from the
 * blurred byte; both hand their loops to forEachRowRange, so a range touches only its own rows or
 * bytes.
 */
#include "imaging/Sharpen.h"
#include "imaging/RowParallel.h"

#include "imaging/Blur.h"
#include "imaging/PixelMemory.h"
#include "imaging/Simd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace imaging {

namespace {

KX_VECTOR_CLONES
void grayRow(const std::uint8_t* rgb, std::uint8_t* gray, int w) {
    // The weights add up to 100, so the largest sum is 255 * 100 and the quotient always fits a
    // byte.
    for (int x = 0; x < w; ++x)
        gray[x] = static_cast<std::uint8_t>((21u * rgb[3 * x] + 71u * rgb[3 * x + 1] + 8u * rgb[3 * x + 2]) / 100u);
}

// Vertical minimum, maximum and channel sums of three rows.
KX_VECTOR_CLONES
void columnStats(const std::uint8_t* g0, const std::uint8_t* g1, const std::uint8_t* g2, std::uint8_t* lo,
                 std::uint8_t* hi, int w, const std::uint8_t* c0, const std::uint8_t* c1, const std::uint8_t* c2,
                 std::uint16_t* sum, std::size_t n) {
    for (int x = 0; x < w; ++x) {
        lo[x] = std::min({g0[x], g1[x], g2[x]});
        hi[x] = std::max({g0[x], g1[x], g2[x]});
    }
    // Three bytes add up to at most 765, which fits 16 bits; the loop runs over the whole row
    // stride, not just the w pixels.
    for (std::size_t i = 0; i < n; ++i) sum[i] = static_cast<std::uint16_t>(c0[i] + c1[i] + c2[i]);
}

} // namespace

void autoSharpen(Bitmap& bitmap, int intensity, double rate) {
    intensity = std::clamp(intensity, 0, 100);
    if (bitmap.empty() || intensity == 0) return;
    const int w = bitmap.width(), h = bitmap.height();
    const std::size_t n = bitmap.stride();
    // At intensity 100 the gain tops out at 1.5; at 40 it is 0.6.
    const float maxGain = 1.5f * static_cast<float>(intensity) / 100.0f;
    const float flat = static_cast<float>(std::max(0.0, rate) * 255.0);

    // Gain by the 3 x 3 span of gray levels: 0 up to `flat`, full from twice `flat`.
    std::array<float, 256> gainBySpan{};
    for (int span = 0; span < 256; ++span) {
        // With rate 0.035, flat is 8.925: a span of 8 gives a negative ramp (gain 0), 13 gives
        // about 0.46 and 18 or more gives 1 after clamping. A rate of 0 or less gives full gain to
        // every span above 0.
        float ramp = flat > 0 ? (static_cast<float>(span) - flat) / flat : (span > 0 ? 1.0f : 0.0f);
        gainBySpan[span] = maxGain * std::clamp(ramp, 0.0f, 1.0f);
    }

    const PixelBuffer<std::uint8_t> gray = allocatePixels<std::uint8_t>(static_cast<std::size_t>(w) * h);
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) grayRow(bitmap.row(y), gray.get() + static_cast<std::size_t>(y) * w, w);
    });

    // The result goes to a separate bitmap because later rows read their neighbours from `bitmap`;
    // writing in place would mix sharpened values into their means.
    Bitmap dst(w, h);
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        // Each range allocates its own scratch rows, so ranges running at the same time share no
        // writable memory.
        std::vector<std::uint8_t> lo(w), hi(w);
        std::vector<std::uint16_t> sum(n);
        for (int y = begin; y < end; ++y) {
            // At the top and bottom edges the missing neighbour row is replaced by the edge row
            // itself; the same clamping is applied to columns below.
            const int ya = std::max(y - 1, 0), yb = std::min(y + 1, h - 1);
            auto grayRowAt = [&](int yy) { return gray.get() + static_cast<std::size_t>(yy) * w; };
            columnStats(grayRowAt(ya), grayRowAt(y), grayRowAt(yb), lo.data(), hi.data(), w, bitmap.row(ya),
                        bitmap.row(y), bitmap.row(yb), sum.data(), n);
            const std::uint8_t* in = bitmap.row(y);
            std::uint8_t* out = dst.row(y);
            for (int x = 0; x < w; ++x) {
                const int xa = std::max(x - 1, 0), xb = std::min(x + 1, w - 1);
                const int span = std::max({hi[xa], hi[x], hi[xb]}) - std::min({lo[xa], lo[x], lo[xb]});
                const float gain = gainBySpan[span];
                for (int c = 0; c < 3; ++c) {
                    const int p = in[3 * x + c];
                    if (gain == 0.0f) {
                        out[3 * x + c] = static_cast<std::uint8_t>(p);
                        continue;
                    }
                    // The nine channel values of the 3 x 3 neighbourhood, with edge rows and
                    // columns counted twice where clamped.
                    const float mean = static_cast<float>(sum[3 * xa + c] + sum[3 * x + c] + sum[3 * xb + c]) / 9.0f;
                    const float v = static_cast<float>(p) + gain * (static_cast<float>(p) - mean);
                    out[3 * x + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                }
            }
        }
    });
    bitmap = std::move(dst);
}

void unsharpMask(Bitmap& bitmap, double radius, double amount, double threshold) {
    if (bitmap.empty() || !(radius > 0.0) || !(amount > 0.0)) return;
    const Bitmap blurred = gaussianBlurred(bitmap, radius / 2.0);
    // The change for every difference p - b, -255..255.
    const double limit = std::max(0.0, threshold) * 255.0;
    // Indexed by p - b + 255, so the 511 entries cover every difference from -255 to 255. With
    // amount 1.5 and threshold 0.05 (limit 12.75), a difference of 10 gives 0 and a difference of
    // 20 gives 30.
    std::array<std::int16_t, 511> change{};
    for (int d = -255; d <= 255; ++d)
        change[d + 255] = std::abs(d) < limit
                              ? std::int16_t{0}
                              : static_cast<std::int16_t>(std::clamp(std::lround(amount * d), -255L, 255L));
    const std::size_t total = bitmap.sizeBytes();
    std::uint8_t* p = bitmap.data();
    const std::uint8_t* b = blurred.data();
    // The bytes are split into 4096-byte blocks, rounded up: 10000 bytes make 3 blocks, the last
    // covering 8192 to 9999. Updating in place works because each byte depends only on itself and
    // its blurred twin.
    const auto blocks = static_cast<std::int64_t>((total + 4095) / 4096);
    // total / 3 is the pixel count that sets the number of threads.
    forEachRowRange(static_cast<int>(blocks), total / 3, [&](int begin, int end) {
        for (std::int64_t blk = begin; blk < end; ++blk) {
            const std::size_t i0 = static_cast<std::size_t>(blk) * 4096, i1 = std::min(total, i0 + 4096);
            for (std::size_t i = i0; i < i1; ++i) {
                // v lies in -255..510 before the clamp.
                const int v = p[i] + change[p[i] - b[i] + 255];
                p[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    });
}

} // namespace imaging

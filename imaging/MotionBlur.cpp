/*
 * Blurs a 3-byte-per-pixel bitmap along one direction by summing shifted copies of each row with
 * fixed-point weights. motionTaps turns the angle, the reach and sigma into a short list of
 * integer offsets whose weights add up to 2^14. motionBlur hands ranges of rows to
 * forEachRowRange, and each range has its own 32-bit accumulator row. For every tap, addShifted
 * adds the columns whose source stays on the picture, and a clamping loop adds the edge columns.
 * finishRow rounds the sums back to bytes in a separate bitmap, which replaces the input only at
 * the end.
 */
#include "imaging/MotionBlur.h"
#include "imaging/RowParallel.h"

#include "imaging/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace imaging {

namespace {

// Each weight is a count out of 2^14 = 16384. Because the weights add up to exactly that, a
// pixel's sum is at most 255 * 16384, which is below 2^22 and fits easily in 32 bits.
constexpr int kWeightBits = 14;

struct Tap {
    int dx, dy;
    std::uint32_t weight;
};

// The taps along the direction, offsets rounded to whole pixels; taps that land on the same
// pixel are merged. The weights add up to exactly 2^kWeightBits.
std::vector<Tap> motionTaps(double degrees, int radius, double sigma) {
    // Radians. Rows grow downwards, so a positive angle turns clockwise as the picture is seen.
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    std::vector<std::pair<std::pair<int, int>, double>> raw;
    double sum = 0.0;
    for (int k = 0; k <= radius; ++k) {
        const int dx = static_cast<int>(std::lround(k * c)), dy = static_cast<int>(std::lround(k * s));
        // This is the Gaussian weight of step k, and k = 0 (the pixel itself) weighs 1, the most
        // of all.
        const double w = std::exp(-0.5 * k * k / (sigma * sigma));
        sum += w;
        // Rounded offsets along a ray change monotonically, so equal offsets are always neighbours
        // in k. For example, at 45 degrees k = 1 and k = 2 both round to (1, 1), since 1.41 rounds
        // to 1, and their weights merge.
        if (!raw.empty() && raw.back().first == std::make_pair(dx, dy))
            raw.back().second += w;
        else
            raw.push_back({{dx, dy}, w});
    }
    std::vector<Tap> taps;
    std::int64_t total = 0;
    for (const auto& [offset, w] : raw) {
        // Each merged weight becomes its share of 16384, and the rounded shares can miss 16384 by
        // a few counts.
        const auto q = static_cast<std::uint32_t>(std::lround(w / sum * (1 << kWeightBits)));
        // A tap that rounds to 0 is dropped unless it is the first. The (0, 0) tap therefore
        // always survives, and `taps` is never empty.
        if (q == 0 && !taps.empty()) continue;
        taps.push_back({offset.first, offset.second, q});
        total += q;
    }
    // The rounding remainder, which can be positive or negative, goes to the pixel's own tap so
    // that a flat area keeps its value. For example, shares of 8000, 5000 and 3385 total 16385,
    // and the first share becomes 7999.
    taps.front().weight = static_cast<std::uint32_t>(taps.front().weight + ((1 << kWeightBits) - total));
    return taps;
}

KX_VECTOR_CLONES
void addShifted(const std::uint8_t* src, std::uint32_t weight, std::uint32_t* acc, std::size_t n) {
    // `n` counts bytes, three per pixel, so each channel gets its own product.
    for (std::size_t i = 0; i < n; ++i) acc[i] += weight * src[i];
}

KX_VECTOR_CLONES
void finishRow(const std::uint32_t* acc, std::uint8_t* out, std::size_t n) {
    // Adding half (8192) before the shift rounds to nearest, and (255 * 16384 + 8192) >> 14 is
    // still 255.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((acc[i] + (1u << (kWeightBits - 1))) >> kWeightBits);
}

} // namespace

void motionBlur(Bitmap& bitmap, double degrees, int radius, double sigma) {
    // The `!(sigma > 0.0)` form also turns away a NaN sigma. Whenever this passes, the reach below
    // is at least 1.
    if (bitmap.empty() || radius <= 0 || !(sigma > 0.0) || !std::isfinite(degrees)) return;
    const int w = bitmap.width(), h = bitmap.height();
    // Steps beyond 6 sigma weigh nothing at 14 bits; steps beyond width + height lie off the
    // picture in at least one direction and are left out as well.
    const double reach = std::min({static_cast<double>(radius), std::ceil(6.0 * sigma), static_cast<double>(w) + h});
    // The reach is never more than `radius`, so the cast to int keeps its value.
    const std::vector<Tap> taps = motionTaps(degrees, static_cast<int>(reach), sigma);
    // The accumulator and finishRow cover a full stride of bytes.
    const std::size_t n = bitmap.stride();
    // The output is kept apart from the source so that every tap reads unblurred pixels.
    Bitmap dst(w, h);
    // Each call makes its own accumulator, so separate row ranges never share one.
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        std::vector<std::uint32_t> acc(n);
        for (int y = begin; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 0u);
            for (const Tap& t : taps) {
                // A row above or below the picture repeats the top or bottom row.
                const std::uint8_t* row = bitmap.row(std::clamp(y + t.dy, 0, h - 1));
                // Columns whose shifted source lies on the picture form one contiguous run;
                // the others repeat the edge pixel.
                const int lo = std::clamp(-t.dx, 0, w), hi = std::clamp(w - t.dx, 0, w);
                // Adds this tap for columns x0 to x1, clamping each source column to the picture
                // one pixel at a time.
                auto edge = [&](int x0, int x1) {
                    for (int x = x0; x < x1; ++x) {
                        const std::uint8_t* p = row + 3 * static_cast<std::size_t>(std::clamp(x + t.dx, 0, w - 1));
                        std::uint32_t* a = acc.data() + 3 * static_cast<std::size_t>(x);
                        a[0] += t.weight * p[0];
                        a[1] += t.weight * p[1];
                        a[2] += t.weight * p[2];
                    }
                };
                // Example with w = 100: dx = 3 gives lo = 0 and hi = 97, so columns 0 to 96 read 3
                // to 99 in one run and 97 to 99 repeat column 99. When dx = -2, columns 0 and 1
                // repeat column 0. When |dx| >= w, lo >= hi and every column clamps.
                if (lo < hi) {
                    addShifted(row + 3 * static_cast<std::size_t>(lo + t.dx), t.weight,
                               acc.data() + 3 * static_cast<std::size_t>(lo), 3 * static_cast<std::size_t>(hi - lo));
                    edge(0, lo);
                    edge(hi, w);
                } else {
                    edge(0, w);
                }
            }
            finishRow(acc.data(), dst.row(y), n);
        }
    });
    // The blurred copy takes the place of the input.
    bitmap = std::move(dst);
}

} // namespace imaging

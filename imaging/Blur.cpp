/*
 * Blurs a bitmap with a separable Gaussian in fixed-point integer arithmetic, choosing between an
 * exact kernel and three box passes by the spread. The exact path runs a vertical pass per output
 * row into a 16-bit line scaled by 256, pads that line and runs the horizontal pass straight into
 * the destination row. The box path runs three running-sum passes along each row, then three down
 * each strip of byte columns. Both paths repeat edge pixels beyond the borders.
 */
#include "imaging/Blur.h"
#include "imaging/RowParallel.h"

#include "imaging/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Weights are integers summing to 2^14 = 16384, so each weighted sum of bytes is at most 255 *
// 16384.
constexpr int kWeightBits = 14;
constexpr double kLargestExactSigma = 8.0;
constexpr double kLargestSigma = 2000.0; // wider spreads act as this one

// Integer Gaussian weights for offsets -r..r that add up to exactly 2^kWeightBits.
std::vector<std::uint32_t> gaussianWeights(double sigma, int& radius) {
    // Cut at three standard deviations: sigma 1 gives radius 3 and 7 taps, and sigma 8 gives
    // radius 24 and 49 taps.
    radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<double> w(2 * radius + 1);
    double sum = 0.0;
    for (int k = -radius; k <= radius; ++k) sum += w[k + radius] = std::exp(-0.5 * k * k / (sigma * sigma));
    std::vector<std::uint32_t> q(w.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        q[i] = static_cast<std::uint32_t>(std::lround(w[i] / sum * (1 << kWeightBits)));
        total += q[i];
    }
    // Giving the rounding remainder to the centre makes the sum exact, so a flat area keeps its
    // value.
    q[radius] = static_cast<std::uint32_t>(q[radius] + ((1 << kWeightBits) - total)); // centre takes the rest
    return q;
}

// acc = sum over taps of weight * row, for n bytes; result in 8 fractional bits (value * 256).
KX_VECTOR_CLONES
void verticalTaps(const std::uint8_t* const* rows, const std::uint32_t* weights, int taps, std::uint32_t* acc,
                  std::uint16_t* out, std::size_t n) {
    // Starting at 32 rounds the shift by 6: 14 weight bits minus 6 leave the value times 256, at
    // most 65280, which fits 16 bits.
    std::fill(acc, acc + n, 1u << 5);
    for (int k = 0; k < taps; ++k) {
        const std::uint8_t* r = rows[k];
        const std::uint32_t w = weights[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += w * r[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(acc[i] >> 6);
}

// out[i] = sum over taps of weight * padded[i + 3k], from value * 256 back to bytes.
KX_VECTOR_CLONES
void horizontalTaps(const std::uint16_t* padded, const std::uint32_t* weights, int taps, std::uint32_t* acc,
                    std::uint8_t* out, std::size_t n) {
    // Starting at 2^21 rounds the shift by 22 (14 weight bits plus 8 fractional bits); the largest
    // sum, 65280 * 16384 + 2^21, stays below 2^32.
    std::fill(acc, acc + n, 1u << 21);
    for (int k = 0; k < taps; ++k) {
        const std::uint16_t* r = padded + 3 * static_cast<std::size_t>(k);
        const std::uint32_t w = weights[k];
        for (std::size_t i = 0; i < n; ++i) acc[i] += w * r[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(acc[i] >> 22);
}

Bitmap exactGaussian(const Bitmap& src, double sigma) {
    int r = 0;
    const std::vector<std::uint32_t> weights = gaussianWeights(sigma, r);
    const int taps = 2 * r + 1;
    const int w = src.width(), h = src.height();
    const std::size_t n = src.stride();
    Bitmap dst(w, h);
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        std::vector<const std::uint8_t*> rows(taps);
        std::vector<std::uint32_t> acc(n);
        std::vector<std::uint16_t> padded(n + 6 * static_cast<std::size_t>(r));
        // line starts r pixels into padded, which leaves room on each side to repeat the edge
        // pixels for the horizontal taps.
        std::uint16_t* line = padded.data() + 3 * static_cast<std::size_t>(r);
        for (int y = begin; y < end; ++y) {
            // Rows above and below the picture are clamped to the first and last rows.
            for (int k = 0; k < taps; ++k) rows[k] = src.row(std::clamp(y + k - r, 0, h - 1));
            verticalTaps(rows.data(), weights.data(), taps, acc.data(), line, n);
            for (int k = 0; k < r; ++k)
                for (int c = 0; c < 3; ++c) {
                    line[-3 * (k + 1) + c] = line[c];
                    line[n + 3 * static_cast<std::size_t>(k) + c] = line[n - 3 + c];
                }
            horizontalTaps(padded.data(), weights.data(), taps, acc.data(), dst.row(y), n);
        }
    });
    return dst;
}

// Odd box widths whose three passes approximate a Gaussian of the given spread.
std::vector<int> boxRadiiForGaussian(double sigma) {
    constexpr int passes = 3;
    // Example, sigma 10: ideal = sqrt(401) ≈ 20.02, lower 19 (made odd), upper 21, m = -120 / -80
    // = 1.5, rounded to 2. The widths are 19, 19 and 21, the radii 9, 9 and 10, and their
    // variances 30 + 30 + 36.7 come close to 100.
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4.0);
    const int smaller = static_cast<int>(std::lround(m));
    std::vector<int> radii;
    for (int i = 0; i < passes; ++i) radii.push_back(((i < smaller ? lower : upper) - 1) / 2);
    return radii;
}

// One running-sum box pass over n values at distance `step`, from `in` to `out`.
void boxPass(const std::uint8_t* in, std::uint8_t* out, int n, std::size_t step, int radius) {
    const std::uint32_t width = 2 * static_cast<std::uint32_t>(radius) + 1;
    // inverse is 2^23 / width rounded, so multiplying by it and shifting by 23 divides the sum by
    // the box width with rounding.
    const std::uint32_t inverse = static_cast<std::uint32_t>(((1u << 23) + width / 2) / width);
    auto at = [&](int i) {
        return static_cast<std::uint32_t>(in[static_cast<std::size_t>(std::clamp(i, 0, n - 1)) * step]);
    };
    std::uint32_t sum = 0;
    // The window starts centred on index 0; indices outside 0..n-1 read the nearest end value.
    for (int k = -radius; k <= radius; ++k) sum += at(k);
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i) * step] = static_cast<std::uint8_t>((sum * inverse + (1u << 22)) >> 23);
        sum += at(i + radius + 1);
        sum -= at(i - radius);
    }
}

// Running-sum box passes over whole rows at once (for the vertical direction).
KX_VECTOR_CLONES
void boxPassRows(const std::uint8_t* in, std::uint8_t* out, int rows, std::size_t width, int radius,
                 std::uint32_t* sum) {
    const std::uint32_t boxWidth = 2 * static_cast<std::uint32_t>(radius) + 1;
    const std::uint32_t inverse = static_cast<std::uint32_t>(((1u << 23) + boxWidth / 2) / boxWidth);
    auto row = [&](int i) { return in + static_cast<std::size_t>(std::clamp(i, 0, rows - 1)) * width; };
    std::fill(sum, sum + width, 0u);
    for (int k = -radius; k <= radius; ++k) {
        const std::uint8_t* r = row(k);
        for (std::size_t j = 0; j < width; ++j) sum[j] += r[j];
    }
    for (int i = 0; i < rows; ++i) {
        std::uint8_t* o = out + static_cast<std::size_t>(i) * width;
        for (std::size_t j = 0; j < width; ++j) o[j] = static_cast<std::uint8_t>((sum[j] * inverse + (1u << 22)) >> 23);
        const std::uint8_t* add = row(i + radius + 1);
        const std::uint8_t* sub = row(i - radius);
        // add[j] - sub[j] may be negative; adding it to the unsigned sum wraps around to the
        // correct total.
        for (std::size_t j = 0; j < width; ++j) sum[j] += add[j] - sub[j];
    }
}

Bitmap boxGaussian(const Bitmap& src, double sigma) {
    const std::vector<int> radii = boxRadiiForGaussian(sigma);
    const int w = src.width(), h = src.height();
    Bitmap dst = src;
    // Horizontal passes, row by row.
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        std::vector<std::uint8_t> a(src.stride()), b(src.stride());
        for (int y = begin; y < end; ++y) {
            std::memcpy(a.data(), src.row(y), src.stride());
            for (std::size_t i = 0; i < radii.size(); ++i) {
                // Channels are interleaved, so each pass runs three times, starting at byte c with
                // a step of 3.
                for (int c = 0; c < 3; ++c) boxPass(a.data() + c, b.data() + c, w, 3, radii[i]);
                std::swap(a, b);
            }
            std::memcpy(dst.row(y), a.data(), src.stride());
        }
    });
    // Vertical passes on strips of columns.
    constexpr std::size_t strip = 192;
    const std::size_t stride = src.stride();
    // Byte columns are independent vertically, so the stride is cut into strips of 192 bytes, the
    // last of which may be narrower: a stride of 600 gives 4 strips, the last 24 wide.
    const int strips = static_cast<int>((stride + strip - 1) / strip);
    forEachRowRange(strips, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        std::vector<std::uint8_t> a(strip * static_cast<std::size_t>(h)), b(a.size());
        std::vector<std::uint32_t> sum(strip);
        for (int s = begin; s < end; ++s) {
            const std::size_t x0 = static_cast<std::size_t>(s) * strip;
            const std::size_t width = std::min(strip, stride - x0);
            // The strip is gathered into a dense block width bytes wide, so that boxPassRows walks
            // contiguous rows.
            for (int y = 0; y < h; ++y) std::memcpy(a.data() + y * width, dst.row(y) + x0, width);
            for (int r : radii) {
                boxPassRows(a.data(), b.data(), h, width, r, sum.data());
                std::swap(a, b);
            }
            for (int y = 0; y < h; ++y) std::memcpy(dst.row(y) + x0, a.data() + y * width, width);
        }
    });
    return dst;
}

} // namespace

Bitmap gaussianBlurred(const Bitmap& source, double sigma) {
    // The negated comparison also returns an unchanged copy for a NaN spread.
    if (source.empty() || !(sigma > 0.0)) return source;
    if (sigma <= kLargestExactSigma) return exactGaussian(source, sigma);
    return boxGaussian(source, std::min(sigma, kLargestSigma));
}

void blur(Bitmap& bitmap, double radius) {
    if (bitmap.empty() || !(radius > 0.0)) return;
    // Example: radius 6 gives sigma 3 and the exact kernel; radius 20 gives sigma 10 and the box
    // passes.
    bitmap = gaussianBlurred(bitmap, radius / 2.0);
}

} // namespace imaging

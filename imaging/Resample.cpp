#include "imaging/Resample.h"
#include "imaging/RowParallel.h"

#include "imaging/Codec.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace imaging {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// The intermediate (horizontally filtered) samples keep 6 fractional bits.
constexpr int kMidBits = 6;

double triangleKernel(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

double catmullRomKernel(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// Fixed-point filter taps for every output position along one axis.
struct Taps {
    std::vector<int> start;           // first source index per output position
    std::vector<int> count;           // number of taps per output position
    std::vector<std::int32_t> weight; // `stride` weights per output position
    int stride = 0;
};

Taps makeTaps(int srcSize, int dstSize, ResampleFilter filter) {
    const double radius = filter == ResampleFilter::Triangle ? 1.0 : 2.0;
    const double scale = static_cast<double>(srcSize) / dstSize;
    const double filterScale = std::max(scale, 1.0);
    const double support = radius * filterScale;

    Taps taps;
    taps.stride = static_cast<int>(std::ceil(support)) * 2 + 2;
    taps.start.resize(dstSize);
    taps.count.resize(dstSize);
    taps.weight.assign(static_cast<std::size_t>(dstSize) * taps.stride, 0);

    std::vector<double> w(taps.stride);
    for (int i = 0; i < dstSize; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        int left = static_cast<int>(std::ceil(centre - support));
        int right = static_cast<int>(std::floor(centre + support));
        left = std::max(left, 0);
        right = std::min(right, srcSize - 1);
        if (right - left + 1 > taps.stride) right = left + taps.stride - 1;

        double sum = 0.0;
        int n = 0;
        for (int j = left; j <= right; ++j) {
            const double x = (j - centre) / filterScale;
            const double k = filter == ResampleFilter::Triangle ? triangleKernel(x) : catmullRomKernel(x);
            w[n++] = k;
            sum += k;
        }
        // Drop zero taps at both ends.
        int first = 0, last = n - 1;
        while (first < last && w[first] == 0.0) ++first;
        while (last > first && w[last] == 0.0) --last;
        if (sum == 0.0 || n == 0) {
            // Cannot happen for sane sizes; fall back to the nearest pixel.
            const int nearest = std::clamp(static_cast<int>(std::lround(centre)), 0, srcSize - 1);
            taps.start[i] = nearest;
            taps.count[i] = 1;
            taps.weight[static_cast<std::size_t>(i) * taps.stride] = kWeightOne;
            continue;
        }
        std::int32_t* out = &taps.weight[static_cast<std::size_t>(i) * taps.stride];
        std::int32_t total = 0;
        int largest = 0;
        for (int k = first; k <= last; ++k) {
            const auto q = static_cast<std::int32_t>(std::lround(w[k] / sum * kWeightOne));
            out[k - first] = q;
            total += q;
            if (std::abs(q) > std::abs(out[largest])) largest = k - first;
        }
        out[largest] += kWeightOne - total; // the weights add up to exactly one
        taps.start[i] = left + first;
        taps.count[i] = last - first + 1;
    }
    return taps;
}

// The height that keeps the aspect ratio at the given width: rounded, at least 1.
int followingHeight(const Bitmap& bitmap, int width) {
    const double h = std::round(static_cast<double>(bitmap.height()) * width / bitmap.width());
    return static_cast<int>(std::clamp(h, 1.0, static_cast<double>(std::numeric_limits<int>::max() / 3)));
}

inline std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

Bitmap resampled(const Bitmap& source, int width, int height, ResampleFilter filter) {
    if (source.empty()) return Bitmap();
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == source.width() && height == source.height()) return source;
    // A target larger than any picture the readers take is refused before its memory is touched.
    if (!pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        throw std::bad_alloc();

    const int srcW = source.width();
    const int srcH = source.height();
    const Taps hTaps = makeTaps(srcW, width, filter);
    const Taps vTaps = makeTaps(srcH, height, filter);

    // Pass 1: every source row filtered horizontally into 16-bit samples with kMidBits fraction.
    const std::size_t midStride = static_cast<std::size_t>(width) * 3;
    const PixelBuffer<std::int16_t> mid = allocatePixels<std::int16_t>(midStride * static_cast<std::size_t>(srcH));
    constexpr int hShift = kWeightBits - kMidBits;
    forEachRowRange(srcH, static_cast<std::size_t>(std::max(width, srcW)) * srcH, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const std::uint8_t* in = source.row(y);
            std::int16_t* out = mid.get() + midStride * static_cast<std::size_t>(y);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = in + 3 * static_cast<std::size_t>(hTaps.start[x]);
                const std::int32_t* w = &hTaps.weight[static_cast<std::size_t>(x) * hTaps.stride];
                const int n = hTaps.count[x];
                std::int32_t r = 0, g = 0, b = 0;
                for (int k = 0; k < n; ++k, p += 3) {
                    r += w[k] * p[0];
                    g += w[k] * p[1];
                    b += w[k] * p[2];
                }
                constexpr std::int32_t half = 1 << (hShift - 1);
                out[3 * x + 0] = static_cast<std::int16_t>((r + half) >> hShift);
                out[3 * x + 1] = static_cast<std::int16_t>((g + half) >> hShift);
                out[3 * x + 2] = static_cast<std::int16_t>((b + half) >> hShift);
            }
        }
    });

    // Pass 2: columns filtered vertically, a whole row at a time.
    Bitmap result(width, height);
    constexpr int vShift = kWeightBits + kMidBits;
    forEachRowRange(height, static_cast<std::size_t>(width) * height, [&](int begin, int end) {
        std::vector<std::int32_t> acc(midStride);
        for (int y = begin; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 1 << (vShift - 1));
            const std::int32_t* w = &vTaps.weight[static_cast<std::size_t>(y) * vTaps.stride];
            for (int k = 0; k < vTaps.count[y]; ++k) {
                const std::int16_t* in = mid.get() + midStride * static_cast<std::size_t>(vTaps.start[y] + k);
                const std::int32_t wk = w[k];
                std::int32_t* a = acc.data();
                for (std::size_t i = 0; i < midStride; ++i) a[i] += wk * in[i];
            }
            std::uint8_t* out = result.row(y);
            for (std::size_t i = 0; i < midStride; ++i) out[i] = clampByte(acc[i] >> vShift);
        }
    });
    return result;
}

void resample(Bitmap& bitmap, int width, int height, ResampleFilter filter, bool keepAspect) {
    if (bitmap.empty()) return;
    if (width <= 0) width = bitmap.width();
    if (keepAspect)
        height = followingHeight(bitmap, width);
    else if (height <= 0) {
        height = bitmap.height();
    }
    if (width == bitmap.width() && height == bitmap.height()) return;
    bitmap = resampled(bitmap, width, height, filter);
}

namespace {

// The picture shrunk by whole blocks of k x k pixels, each the mean of its block (the blocks at
// the right and bottom edges may be smaller).
Bitmap blockMeans(const Bitmap& src, int k) {
    const int w = src.width(), h = src.height();
    const int ow = (w + k - 1) / k, oh = (h + k - 1) / k;
    Bitmap dst(ow, oh);
    const std::size_t n = src.stride();
    forEachRowRange(oh, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        std::vector<std::uint32_t> sum(n);
        for (int oy = begin; oy < end; ++oy) {
            std::fill(sum.begin(), sum.end(), 0u);
            const int y0 = oy * k, y1 = std::min(h, y0 + k);
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* in = src.row(y);
                for (std::size_t i = 0; i < n; ++i) sum[i] += in[i];
            }
            std::uint8_t* out = dst.row(oy);
            for (int ox = 0; ox < ow; ++ox) {
                const int x0 = ox * k, x1 = std::min(w, x0 + k);
                const std::uint32_t count = static_cast<std::uint32_t>((x1 - x0) * (y1 - y0));
                for (int c = 0; c < 3; ++c) {
                    std::uint32_t t = 0;
                    for (int x = x0; x < x1; ++x) t += sum[3 * static_cast<std::size_t>(x) + c];
                    out[3 * ox + c] = static_cast<std::uint8_t>((t + count / 2) / count);
                }
            }
        }
    });
    return dst;
}

} // namespace

Bitmap exifThumbnail(const Bitmap& bitmap, int width) {
    if (bitmap.empty()) return Bitmap();
    width = std::max(width, 1);
    const int height = followingHeight(bitmap, width);
    if (width >= bitmap.width()) return resampled(bitmap, width, height, ResampleFilter::Triangle);
    // A large reduction first averages whole blocks, leaving the filter a reduction of 2 to 4.
    const int k = std::min(bitmap.width() / width, bitmap.height() / height) / 2;
    if (k >= 2) return resampled(blockMeans(bitmap, k), width, height, ResampleFilter::Bicubic);
    return resampled(bitmap, width, height, ResampleFilter::Bicubic);
}

} // namespace imaging

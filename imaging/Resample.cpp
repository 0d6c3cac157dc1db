#include "imaging/Resample.h"
#include "imaging/RowParallel.h"

#include "imaging/Codec.h"
#include "imaging/PixelMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The plain passes: every tap of every sample multiplied on its own. They are
// the reference for the paired passes below and serve processors without them.
void horizontalPassPlain(const Bitmap& source, const Taps& hTaps, std::int16_t* mid, std::size_t midStride, int width) {
    const int srcH = source.height();
    constexpr int hShift = kWeightBits - kMidBits;
    forEachRowRange(srcH, static_cast<std::size_t>(std::max(width, source.width())) * srcH, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const std::uint8_t* in = source.row(y);
            std::int16_t* out = mid + midStride * static_cast<std::size_t>(y);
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
}

void verticalPassPlain(const std::int16_t* mid, std::size_t midStride, const Taps& vTaps, Bitmap& result) {
    const int width = result.width();
    const int height = result.height();
    const std::size_t samples = static_cast<std::size_t>(width) * 3;
    constexpr int vShift = kWeightBits + kMidBits;
    forEachRowRange(height, static_cast<std::size_t>(width) * height, [&](int begin, int end) {
        std::vector<std::int32_t> acc(samples);
        for (int y = begin; y < end; ++y) {
            std::fill(acc.begin(), acc.end(), 1 << (vShift - 1));
            const std::int32_t* w = &vTaps.weight[static_cast<std::size_t>(y) * vTaps.stride];
            for (int k = 0; k < vTaps.count[y]; ++k) {
                const std::int16_t* in = mid + midStride * static_cast<std::size_t>(vTaps.start[y] + k);
                const std::int32_t wk = w[k];
                std::int32_t* a = acc.data();
                for (std::size_t i = 0; i < samples; ++i) a[i] += wk * in[i];
            }
            std::uint8_t* out = result.row(y);
            for (std::size_t i = 0; i < samples; ++i) out[i] = clampByte(acc[i] >> vShift);
        }
    });
}

#if defined(__SSE2__)

// The paired passes multiply two taps at once with 16-bit weights and samples
// (pmaddwd), all positions with the same, even number of taps: the taps that a
// position lacks weigh zero. Integer sums in another order are the same sums,
// so the result is the plain passes' to the bit.
// Eight 16-bit lanes, as a vector element.
struct Lanes {
    __m128i v;
};

struct PairedTaps {
    std::vector<int> start;
    std::vector<Lanes> weight; // `pairs` vectors per position: w[2m], w[2m+1], four times
    int pairs = 0;
};

// Empty when a weight does not fit in 16 bits (no filter of this file makes one).
std::optional<PairedTaps> pairTaps(const Taps& taps) {
    const std::size_t positions = taps.start.size();
    int most = 0;
    for (int c : taps.count) most = std::max(most, c);
    PairedTaps paired;
    paired.pairs = (most + 1) / 2;
    paired.start = taps.start;
    paired.weight.resize(positions * static_cast<std::size_t>(paired.pairs));
    for (std::size_t i = 0; i < positions; ++i) {
        const std::int32_t* w = &taps.weight[i * taps.stride];
        for (int m = 0; m < paired.pairs; ++m) {
            const std::int32_t w0 = 2 * m < taps.count[i] ? w[2 * m] : 0;
            const std::int32_t w1 = 2 * m + 1 < taps.count[i] ? w[2 * m + 1] : 0;
            if (w0 != static_cast<std::int16_t>(w0) || w1 != static_cast<std::int16_t>(w1)) return std::nullopt;
            paired.weight[i * paired.pairs + m].v = _mm_set_epi16(
                static_cast<std::int16_t>(w1), static_cast<std::int16_t>(w0), static_cast<std::int16_t>(w1),
                static_cast<std::int16_t>(w0), static_cast<std::int16_t>(w1), static_cast<std::int16_t>(w0),
                static_cast<std::int16_t>(w1), static_cast<std::int16_t>(w0));
        }
    }
    return paired;
}

// Pixel x of a row as 16-bit samples r, g, b and one more (the next byte).
inline __m128i widenPixel(const std::uint8_t* p) {
    std::int32_t four;
    std::memcpy(&four, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
}

// One row of horizontal samples from its pixel pairs. `Pairs` is the number of
// tap pairs when the compiler is to unroll them, 0 for any number.
template <int Pairs>
void filterRowPaired(const Lanes* pair, const PairedTaps& taps, std::int16_t* out, int width) {
    constexpr int hShift = kWeightBits - kMidBits;
    const int pairs = Pairs > 0 ? Pairs : taps.pairs;
    const int* start = taps.start.data();
    const Lanes* weight = taps.weight.data();
    const __m128i half = _mm_set1_epi32(1 << (hShift - 1));
    for (int x = 0; x < width; ++x) {
        const Lanes* p = pair + start[x];
        const Lanes* w = weight + static_cast<std::size_t>(x) * pairs;
        __m128i sum = half;
        for (int m = 0; m < pairs; ++m) sum = _mm_add_epi32(sum, _mm_madd_epi16(p[2 * m].v, w[m].v));
        // The sample keeps the low 16 bits of the shifted sum, as a cast does.
        sum = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(sum, hShift), 16), 16);
        // Four samples are stored, the fourth overwritten by the next pixel's
        // red or landing in the row's spare sample.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * static_cast<std::size_t>(x)), _mm_packs_epi32(sum, sum));
    }
}

void horizontalPassPaired(const Bitmap& source, const PairedTaps& taps, std::int16_t* mid, std::size_t midStride,
                          int width) {
    const int srcW = source.width();
    const int srcH = source.height();
    const int taken = 2 * taps.pairs;
    // The usual reductions and enlargements take 1 to 6 pairs; those loops are unrolled.
    using RowFilter = void (*)(const Lanes*, const PairedTaps&, std::int16_t*, int);
    constexpr RowFilter unrolled[] = {filterRowPaired<0>, filterRowPaired<1>, filterRowPaired<2>, filterRowPaired<3>,
                                      filterRowPaired<4>, filterRowPaired<5>, filterRowPaired<6>};
    const RowFilter filterRow = taps.pairs < 7 ? unrolled[taps.pairs] : filterRowPaired<0>;
    forEachRowRange(srcH, static_cast<std::size_t>(std::max(width, srcW)) * srcH, [&](int begin, int end) {
        // The row with zero pixels after it for the taps past its end, and its
        // neighbours side by side: pair[x] holds r, g, b of pixel x and x + 1
        // interleaved.
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(srcW + taken + 1) + 1, 0);
        std::vector<Lanes> pair(static_cast<std::size_t>(srcW + taken));
        for (int y = begin; y < end; ++y) {
            std::memcpy(row.data(), source.row(y), source.stride());
            __m128i next = widenPixel(row.data());
            for (std::size_t x = 0; x < pair.size(); ++x) {
                const __m128i here = next;
                next = widenPixel(row.data() + 3 * (x + 1));
                pair[x].v = _mm_unpacklo_epi16(here, next);
            }
            filterRow(pair.data(), taps, mid + midStride * static_cast<std::size_t>(y), width);
        }
    });
}

void verticalPassPaired(const std::int16_t* mid, std::size_t midStride, int srcH, const PairedTaps& taps,
                        Bitmap& result) {
    const int width = result.width();
    const int height = result.height();
    const std::size_t samples = static_cast<std::size_t>(width) * 3;
    constexpr int vShift = kWeightBits + kMidBits;
    forEachRowRange(height, static_cast<std::size_t>(width) * height, [&](int begin, int end) {
        std::vector<const std::int16_t*> rows(static_cast<std::size_t>(2 * taps.pairs));
        for (int y = begin; y < end; ++y) {
            // A tap past the last row weighs zero; it reads the first row of the taps.
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const int r = taps.start[y] + static_cast<int>(k);
                rows[k] = mid + midStride * static_cast<std::size_t>(r < srcH ? r : taps.start[y]);
            }
            const Lanes* w = &taps.weight[static_cast<std::size_t>(y) * taps.pairs];
            std::uint8_t* out = result.row(y);
            for (std::size_t i = 0; i < samples; i += 8) {
                __m128i low = _mm_set1_epi32(1 << (vShift - 1));
                __m128i high = low;
                for (int m = 0; m < taps.pairs; ++m) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m] + i));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * m + 1] + i));
                    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w[m].v));
                    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w[m].v));
                }
                const __m128i words = _mm_packs_epi32(_mm_srai_epi32(low, vShift), _mm_srai_epi32(high, vShift));
                const __m128i bytes = _mm_packus_epi16(words, words);
                if (i + 8 <= samples) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
                } else {
                    std::uint8_t last[8];
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(last), bytes);
                    std::memcpy(out + i, last, samples - i);
                }
            }
        }
    });
}

#endif

// Horizontal samples of a row: three a pixel, then spare ones up to a multiple of
// eight (the paired passes write and read whole groups); the spare ones are zero.
std::size_t midRowLength(int width) {
    return (static_cast<std::size_t>(width) * 3 + 1 + 7) / 8 * 8;
}

Bitmap resampledWith(const Bitmap& source, int width, int height, ResampleFilter filter, bool paired) {
    if (source.empty()) return Bitmap();
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == source.width() && height == source.height()) return source;
    // A target larger than any picture the readers take is refused before its memory is touched.
    if (!pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        throw std::bad_alloc();

    const int srcH = source.height();
    const Taps hTaps = makeTaps(source.width(), width, filter);
    const Taps vTaps = makeTaps(srcH, height, filter);

    // Pass 1: every source row filtered horizontally into 16-bit samples with kMidBits fraction;
    // pass 2: columns filtered vertically, a whole row at a time.
    const std::size_t midStride = midRowLength(width);
    const PixelBuffer<std::int16_t> mid = allocatePixels<std::int16_t>(midStride * static_cast<std::size_t>(srcH));
    Bitmap result(width, height);
#if defined(__SSE2__)
    if (paired) {
        const std::optional<PairedTaps> h = pairTaps(hTaps);
        const std::optional<PairedTaps> v = pairTaps(vTaps);
        if (h && v) {
            horizontalPassPaired(source, *h, mid.get(), midStride, width);
            for (int y = 0; y < srcH; ++y) {
                std::int16_t* spare = mid.get() + midStride * static_cast<std::size_t>(y) + 3 * width;
                std::fill(spare, mid.get() + midStride * static_cast<std::size_t>(y + 1), std::int16_t{0});
            }
            verticalPassPaired(mid.get(), midStride, srcH, *v, result);
            return result;
        }
    }
#else
    (void)paired;
#endif
    horizontalPassPlain(source, hTaps, mid.get(), midStride, width);
    verticalPassPlain(mid.get(), midStride, vTaps, result);
    return result;
}

} // namespace

Bitmap resampled(const Bitmap& source, int width, int height, ResampleFilter filter) {
    return resampledWith(source, width, height, filter, true);
}

Bitmap resampledPlain(const Bitmap& source, int width, int height, ResampleFilter filter) {
    return resampledWith(source, width, height, filter, false);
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

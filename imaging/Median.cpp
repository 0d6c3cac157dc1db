#include "imaging/Median.h"
#include "imaging/RowParallel.h"

#include "imaging/PixelMemory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

constexpr int kWindow = 5;
constexpr int kInputs = kWindow * kWindow;
constexpr int kBlock = 64; // pixels that pass through the network together

// A selection network for the median of 25 values, derived from Batcher's odd-even merge sort
// of 32 wires (25 data, 3 wires held at 0 and 4 at 255, which keeps the median on wire 15) and
// pruned to what the median needs: comparators with a constant input become moves, comparators
// whose outputs are not used vanish, and those of which one output is used keep only that half.
struct MedianNetwork {
    enum Kind : std::uint8_t { Both, MinOnly, MaxOnly };
    struct Op {
        Kind kind;
        std::uint16_t a, b, lo, hi; // value ids: inputs a, b; results lo = min, hi = max
    };
    std::vector<Op> ops;
    int valueCount = 0;
    int result = 0;
};

MedianNetwork makeMedianNetwork() {
    constexpr int n = 32;
    std::vector<std::pair<int, int>> comparators;
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) comparators.emplace_back(i + j, i + j + k);

    constexpr int kZero = -1, kFull = -2;
    std::array<int, n> wire{};
    for (int i = 0; i < kInputs; ++i) wire[i] = i;
    for (int i = kInputs; i < kInputs + 3; ++i) wire[i] = kZero;
    for (int i = kInputs + 3; i < n; ++i) wire[i] = kFull;

    MedianNetwork net;
    int next = kInputs;
    std::vector<MedianNetwork::Op> all;
    for (auto [i, j] : comparators) {
        const int x = wire[i], y = wire[j];
        if (x == kZero || y == kFull) continue; // already in order
        if (y == kZero || x == kFull) {
            std::swap(wire[i], wire[j]);
            continue;
        }
        const auto lo = static_cast<std::uint16_t>(next++), hi = static_cast<std::uint16_t>(next++);
        all.push_back({MedianNetwork::Both, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), lo, hi});
        wire[i] = lo;
        wire[j] = hi;
    }
    const int median = wire[15];

    std::vector<bool> needed(next, false);
    needed[median] = true;
    std::vector<MedianNetwork::Op> kept;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const bool lo = needed[it->lo], hi = needed[it->hi];
        if (!lo && !hi) continue;
        MedianNetwork::Op op = *it;
        op.kind = lo && hi ? MedianNetwork::Both : (lo ? MedianNetwork::MinOnly : MedianNetwork::MaxOnly);
        needed[op.a] = needed[op.b] = true;
        kept.push_back(op);
    }
    std::reverse(kept.begin(), kept.end());
    net.ops = std::move(kept);
    net.valueCount = next;
    net.result = median;
    return net;
}

// One channel of the picture, padded by two repeated pixels on every side and on the right up
// to whole blocks.
struct Plane {
    int stride = 0;
    PixelBuffer<std::uint8_t> data;
    const std::uint8_t* row(int paddedY) const { return data.get() + static_cast<std::size_t>(stride) * paddedY; }
};

std::array<Plane, 3> splitPadded(const Bitmap& bitmap) {
    const int w = bitmap.width(), h = bitmap.height();
    const int blocks = (w + kBlock - 1) / kBlock;
    const int stride = blocks * kBlock + kWindow - 1;
    std::array<Plane, 3> planes;
    for (auto& p : planes) {
        p.stride = stride;
        p.data = allocatePixels<std::uint8_t>(static_cast<std::size_t>(stride) * (h + kWindow - 1));
    }
    forEachRowRange(static_cast<int>(h + kWindow - 1), static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        for (int py = begin; py < end; ++py) {
            const int y = std::clamp(py - 2, 0, h - 1);
            const std::uint8_t* src = bitmap.row(y);
            for (int c = 0; c < 3; ++c) {
                std::uint8_t* out = planes[c].data.get() + static_cast<std::size_t>(stride) * py;
                for (int x = 0; x < w; ++x) out[x + 2] = src[3 * x + c];
                std::fill(out, out + 2, src[c]);
                std::fill(out + w + 2, out + stride, src[3 * (w - 1) + c]);
            }
        }
    });
    return planes;
}

// Deviation from the window median above which a pixel is replaced, at the
// strengths 0, 10, ..., 100 (linear in between). Noise of a photograph lies
// mostly within 30 levels of the median, detail and specks beyond: the upper
// strengths take out ever finer detail and specks, the middle ones ever more of
// the noise (sigma-10 noise on a smooth sky: strength 50 replaces about a
// third of the pixels), strength 0 every pixel. Measured on such a sky, the error
// against the clean picture falls by a third at 50 and by three quarters at 0.
constexpr double kThresholds[11] = {-1, 3, 6, 9, 12, 15, 20, 27, 36, 48, 255};

double replacementThreshold(int strength) {
    const int step = std::min(strength / 10, 9);
    const double part = (strength - 10 * step) / 10.0;
    return kThresholds[step] + part * (kThresholds[step + 1] - kThresholds[step]);
}

} // namespace

void medianFilter(Bitmap& bitmap, int strength) {
    if (bitmap.empty()) return;
    strength = std::clamp(strength, 0, 100);
    if (strength == 100) return;
    const double threshold = replacementThreshold(strength);

    const MedianNetwork net = makeMedianNetwork();
    const std::array<Plane, 3> planes = splitPadded(bitmap);
    const int w = bitmap.width(), h = bitmap.height();
    const int blocks = (w + kBlock - 1) / kBlock;

    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        // values[id][k]: value id of the network for pixel k of the block
        std::vector<std::uint8_t> storage(static_cast<std::size_t>(net.valueCount) * kBlock);
        auto value = [&](int id) { return storage.data() + static_cast<std::size_t>(id) * kBlock; };
        std::array<std::array<std::uint8_t, kBlock>, 3> median{};

        for (int y = begin; y < end; ++y) {
            std::uint8_t* out = bitmap.row(y);
            for (int b = 0; b < blocks; ++b) {
                const int x0 = b * kBlock;
                for (int c = 0; c < 3; ++c) {
                    for (int dy = 0; dy < kWindow; ++dy) {
                        const std::uint8_t* src = planes[c].row(y + dy) + x0;
                        for (int dx = 0; dx < kWindow; ++dx) std::memcpy(value(dy * kWindow + dx), src + dx, kBlock);
                    }
                    for (const auto& op : net.ops) {
                        const std::uint8_t* __restrict pa = value(op.a);
                        const std::uint8_t* __restrict pb = value(op.b);
                        std::uint8_t* __restrict lo = value(op.lo);
                        std::uint8_t* __restrict hi = value(op.hi);
                        switch (op.kind) {
                            case MedianNetwork::Both:
                                for (int k = 0; k < kBlock; ++k) {
                                    const std::uint8_t va = pa[k], vb = pb[k];
                                    lo[k] = std::min(va, vb);
                                    hi[k] = std::max(va, vb);
                                }
                                break;
                            case MedianNetwork::MinOnly:
                                for (int k = 0; k < kBlock; ++k) lo[k] = std::min(pa[k], pb[k]);
                                break;
                            case MedianNetwork::MaxOnly:
                                for (int k = 0; k < kBlock; ++k) hi[k] = std::max(pa[k], pb[k]);
                                break;
                        }
                    }
                    std::memcpy(median[c].data(), value(net.result), kBlock);
                }
                // Writing back row y is safe: the windows read the padded copies.
                const int n = std::min(kBlock, w - x0);
                std::uint8_t* p = out + 3 * static_cast<std::size_t>(x0);
                for (int k = 0; k < n; ++k, p += 3) {
                    const int d = std::max(
                        {std::abs(p[0] - median[0][k]), std::abs(p[1] - median[1][k]), std::abs(p[2] - median[2][k])});
                    if (d > threshold) {
                        p[0] = median[0][k];
                        p[1] = median[1][k];
                        p[2] = median[2][k];
                    }
                }
            }
        }
    });
}

} // namespace imaging

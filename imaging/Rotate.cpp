#include "imaging/Rotate.h"
#include "imaging/RowParallel.h"

#include "imaging/Flip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace imaging {

namespace {

// The angle reduced to [0, 360).
double normalised(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360.0;
    if (d >= 360.0) d = 0.0;
    return d;
}

// 0, 1, 2 or 3 quarter turns when the angle is a multiple of 90 degrees, else -1.
int quarterTurns(double degrees) {
    const double d = normalised(degrees);
    for (int k = 0; k <= 4; ++k)
        if (std::fabs(d - 90.0 * k) < 1e-9) return k % 4;
    return -1;
}

// Exact quarter turn: clockwise (cw) or counter-clockwise; tiles keep both sides in cache.
Bitmap quarterTurn(const Bitmap& src, bool clockwise) {
    const int w = src.width(), h = src.height();
    Bitmap dst(h, w);
    constexpr int tile = 64;
    const int tilesY = (w + tile - 1) / tile; // destination rows are source columns
    forEachRowRange(tilesY, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        for (int ty = begin; ty < end; ++ty) {
            const int y0 = ty * tile, y1 = std::min(y0 + tile, w);
            for (int x0 = 0; x0 < h; x0 += tile) {
                const int x1 = std::min(x0 + tile, h);
                for (int y = y0; y < y1; ++y) {
                    std::uint8_t* out = dst.row(y) + 3 * static_cast<std::size_t>(x0);
                    // clockwise: dst(x, y) = src(y, h-1-x); counter-clockwise: dst(x, y) = src(w-1-y, x)
                    const int srcCol = clockwise ? y : w - 1 - y;
                    for (int x = x0; x < x1; ++x, out += 3) {
                        const int srcRow = clockwise ? h - 1 - x : x;
                        const std::uint8_t* p = src.row(srcRow) + 3 * static_cast<std::size_t>(srcCol);
                        out[0] = p[0];
                        out[1] = p[1];
                        out[2] = p[2];
                    }
                }
            }
        }
    });
    return dst;
}

// Exact turn by a multiple of 90 degrees.
void turnQuarters(Bitmap& bitmap, int quarters) {
    switch (quarters) {
        case 1:
            bitmap = quarterTurn(bitmap, true);
            break;
        case 2:
            flip(bitmap);
            mirror(bitmap);
            break;
        case 3:
            bitmap = quarterTurn(bitmap, false);
            break;
        default:
            break;
    }
}

constexpr double kRadPerDeg = std::numbers::pi / 180.0;
constexpr int kFracBits = 32;
constexpr double kFracOne = 4294967296.0; // 2^32

// The inverse mapping from a destination pixel (i, j) to source coordinates, in 32.32 fixed
// point: source = origin + i * stepX + j * stepY.
struct InverseMap {
    std::int64_t originX, originY, stepXx, stepXy, stepYx, stepYy;
};

// Destination pixel centres relative to the centre of a dstW x dstH picture are turned back by
// the angle onto the source, whose pixel (x, y) covers [x, x+1) x [y, y+1) (`pixelCentres`
// false) or is centred on (x, y) (`pixelCentres` true).
InverseMap inverseMap(int srcW, int srcH, double dstW, double dstH, double degrees, bool pixelCentres) {
    const double a = degrees * kRadPerDeg;
    const double c = std::cos(a), s = std::sin(a);
    const double shift = pixelCentres ? 0.5 : 0.0;
    // Destination pixel (0, 0) centre relative to the destination centre.
    const double dx = 0.5 - dstW / 2.0, dy = 0.5 - dstH / 2.0;
    const double ox = dx * c + dy * s + srcW / 2.0 - shift;
    const double oy = -dx * s + dy * c + srcH / 2.0 - shift;
    auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kFracOne)); };
    return {fixed(ox), fixed(oy), fixed(c), fixed(-s), fixed(s), fixed(c)};
}

std::int64_t floorShift(std::int64_t v) {
    return v >> kFracBits;
} // arithmetic: floors

// What needs no resampling: an empty picture or an angle that is not finite
// stays as it is, whole quarter turns are exact. True when the picture is done.
bool turnedWithoutResampling(Bitmap& bitmap, double degrees) {
    if (bitmap.empty() || !std::isfinite(degrees)) return true;
    const int q = quarterTurns(degrees);
    if (q < 0) return false;
    turnQuarters(bitmap, q);
    return true;
}

} // namespace

Size rotatedSize(int width, int height, double degrees) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const int q = quarterTurns(degrees);
    if (q == 0 || q == 2) return {width, height};
    if (q == 1 || q == 3) return {height, width};
    const double a = degrees * kRadPerDeg;
    const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    return {static_cast<int>(std::lround(width * c + height * s)),
            static_cast<int>(std::lround(width * s + height * c))};
}

void rotate(Bitmap& bitmap, double degrees, Rgb background) {
    if (turnedWithoutResampling(bitmap, degrees)) return;
    const int srcW = bitmap.width(), srcH = bitmap.height();
    const Size size = rotatedSize(srcW, srcH, degrees);
    Bitmap dst(std::max(size.width, 1), std::max(size.height, 1));
    const InverseMap m = inverseMap(srcW, srcH, dst.width(), dst.height(), degrees, false);
    const int dstW = dst.width(), dstH = dst.height();
    forEachRowRange(dstH, static_cast<std::size_t>(dstW) * dstH, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            std::int64_t sx = m.originX + j * m.stepYx;
            std::int64_t sy = m.originY + j * m.stepYy;
            std::uint8_t* out = dst.row(j);
            for (int i = 0; i < dstW; ++i, out += 3, sx += m.stepXx, sy += m.stepXy) {
                const std::int64_t x = floorShift(sx), y = floorShift(sy);
                if (x >= 0 && x < srcW && y >= 0 && y < srcH) {
                    const std::uint8_t* p = bitmap.row(static_cast<int>(y)) + 3 * static_cast<std::size_t>(x);
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                } else {
                    out[0] = background.r;
                    out[1] = background.g;
                    out[2] = background.b;
                }
            }
        }
    });
    bitmap = std::move(dst);
}

Size rotateAndCropSize(int width, int height, double degrees) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == 0 || height == 0 || !std::isfinite(degrees)) return {width, height};
    // Turns by a and by 180 - a cover the same box: fold the magnitude into [0, 90].
    double folded = std::fmod(std::fabs(degrees), 180.0);
    if (folded > 90.0) folded = 180.0 - folded;
    if (folded < 1e-9) return {width, height};
    if (folded > 90.0 - 1e-9) return {height, width};

    const long double a = static_cast<long double>(folded) * std::numbers::pi_v<long double> / 180.0L;
    const long double c = std::cos(a), s = std::sin(a);
    const long double W = width, H = height;
    const auto diag = static_cast<long long>(std::sqrt(W * W + H * H));
    auto fits = [&](long long w, long long h) {
        const long long tx = static_cast<long long>(w * c + h * s);
        const long long ty = static_cast<long long>(h * c + w * s);
        return std::llabs(tx - width) <= 1 && std::llabs(ty - height) <= 1;
    };
    // Both truncated sums grow with h, so for each w the fitting h form one run that begins at
    // the larger of the two lower bounds; checking a few h around it is enough.
    for (long long w = 1; w <= diag; ++w) {
        const long double lower1 = (W - 1 - w * c) / s;
        const long double lower2 = (H - 1 - w * s) / c;
        const long double lower = std::max(lower1, lower2);
        if (lower > static_cast<long double>(diag) + 2) continue;
        const long long first = std::max<long long>(1, static_cast<long long>(std::ceil(lower)) - 2);
        for (long long h = first; h <= std::min(diag, first + 4); ++h)
            if (fits(w, h)) return {static_cast<int>(w), static_cast<int>(h)};
    }

    // No pair fits: the largest upright rectangle inside the turned picture.
    const double sa = std::sin(static_cast<double>(a)), ca = std::cos(static_cast<double>(a));
    const bool wide = width >= height;
    const double longSide = wide ? width : height, shortSide = wide ? height : width;
    double wr, hr;
    if (shortSide <= 2.0 * sa * ca * longSide || std::fabs(sa - ca) < 1e-10) {
        const double x = 0.5 * shortSide;
        wr = wide ? x / sa : x / ca;
        hr = wide ? x / ca : x / sa;
    } else {
        const double cos2a = ca * ca - sa * sa;
        wr = (width * ca - height * sa) / cos2a;
        hr = (height * ca - width * sa) / cos2a;
    }
    return {std::max(1, static_cast<int>(wr)), std::max(1, static_cast<int>(hr))};
}

void rotateAndCrop(Bitmap& bitmap, double degrees, Rgb background) {
    if (turnedWithoutResampling(bitmap, degrees)) return;
    const int srcW = bitmap.width(), srcH = bitmap.height();
    const Size size = rotateAndCropSize(srcW, srcH, degrees);
    Bitmap dst(size.width, size.height);
    // The cut is centred on the turned picture, whose centre is the source centre.
    const InverseMap m = inverseMap(srcW, srcH, size.width, size.height, degrees, true);
    const int dstW = dst.width(), dstH = dst.height();
    const std::uint8_t bg[3] = {background.r, background.g, background.b};
    forEachRowRange(dstH, static_cast<std::size_t>(dstW) * dstH, [&](int begin, int end) {
        for (int j = begin; j < end; ++j) {
            std::int64_t sx = m.originX + j * m.stepYx;
            std::int64_t sy = m.originY + j * m.stepYy;
            std::uint8_t* out = dst.row(j);
            for (int i = 0; i < dstW; ++i, out += 3, sx += m.stepXx, sy += m.stepXy) {
                const std::int64_t x = floorShift(sx), y = floorShift(sy);
                // 8-bit blend weights of the right and lower neighbours
                const auto fx = static_cast<std::uint32_t>((sx >> (kFracBits - 8)) & 0xff);
                const auto fy = static_cast<std::uint32_t>((sy >> (kFracBits - 8)) & 0xff);
                const std::uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy);
                const std::uint32_t w01 = (256 - fx) * fy, w11 = fx * fy;
                if (x >= 0 && x + 1 < srcW && y >= 0 && y + 1 < srcH) {
                    const std::uint8_t* p0 = bitmap.row(static_cast<int>(y)) + 3 * static_cast<std::size_t>(x);
                    const std::uint8_t* p1 = p0 + bitmap.stride();
                    for (int k = 0; k < 3; ++k)
                        out[k] = static_cast<std::uint8_t>(
                            (w00 * p0[k] + w10 * p0[k + 3] + w01 * p1[k] + w11 * p1[k + 3] + 32768) >> 16);
                } else {
                    auto at = [&](std::int64_t px, std::int64_t py) -> const std::uint8_t* {
                        if (px < 0 || px >= srcW || py < 0 || py >= srcH) return bg;
                        return bitmap.row(static_cast<int>(py)) + 3 * static_cast<std::size_t>(px);
                    };
                    const std::uint8_t *a = at(x, y), *b = at(x + 1, y), *c = at(x, y + 1), *d = at(x + 1, y + 1);
                    for (int k = 0; k < 3; ++k)
                        out[k] = static_cast<std::uint8_t>(
                            (w00 * a[k] + w10 * b[k] + w01 * c[k] + w11 * d[k] + 32768) >> 16);
                }
            }
        }
    });
    bitmap = std::move(dst);
}

} // namespace imaging

#pragma once
// The colour tables: 256-entry lookup tables of one channel, and the routines
// that make, test, combine and apply them. Nothing here keeps state; every
// routine works on tables that its caller owns.

#include "imaging/Bitmap.h"
#include "imaging/Histogram.h"
#include "platform/Convert.h"

#include <algorithm>

#include <cstdint>

// Entry i is the output for the input level i.
using TLUT8 = imaging::LookupTable;

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4,
// -2.5 -> -2). The value must be finite; callers keep undefined values away.
long long roundToEven(long double value);

// Entry i := i.
void identityLUT(TLUT8& lut);
void identityLUTs(TLUT8& red, TLUT8& green, TLUT8& blue);

// For every i: red[i] := srcRed[red[i]], and the same for green and blue.
// A value then passes the old target table first and the source table second.
void composeLUTs(TLUT8& red, TLUT8& green, TLUT8& blue, const TLUT8& srcRed, const TLUT8& srcGreen,
                 const TLUT8& srcBlue);

// False when one of the entries 40 to 50 is below 25 or one of the entries
// 128 to 250 is 255: such a white-balance curve would crush the shadows or
// burn out the highlights.
bool isUsableLUT(const TLUT8& lut);

// Largest magnitude of a control point coordinate that makeCurveLUT draws as
// given; a coordinate beyond it is moved onto this bound first. Such values lie
// far outside every setting's range, and the drawing time grows with them.
inline constexpr int kCurvePointBound = 1 << 20;

namespace curve_detail {

// The curve works in doubled units, so that a point can fall between two entries.
struct CurvePoint {
    double x = 0;
    double y = 0;
};

struct Coefficients {
    double a = 0, b = 0, c = 0, d = 0;
};

// Catmull-Rom coefficients of one coordinate of the segment from p1 to p2.
constexpr Coefficients makeCoefficients(double p0, double p1, double p2, double p3) {
    Coefficients k;
    k.a = static_cast<double>(-static_cast<long double>(p0) + 3.0L * p1 - 3.0L * p2 + p3);
    k.b = static_cast<double>(2.0L * p0 - 5.0L * p1 + 4.0L * p2 - p3);
    k.c = static_cast<double>(static_cast<long double>(p2) - p0);
    k.d = static_cast<double>(2.0L * p1);
    return k;
}

constexpr double curvePoint(const Coefficients& k, double t, double t2, double t3) {
    const long double v = static_cast<long double>(k.a) * t3 + static_cast<long double>(k.b) * t2 +
                          static_cast<long double>(k.c) * t + k.d;
    return static_cast<double>(v / 2.0L);
}

constexpr int clampLevel(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

// Half of a doubled coordinate, rounded to the nearest integer with halves to
// even (1 -> 0, 3 -> 2, 5 -> 2, -1 -> 0, -3 -> -2).
constexpr long long halveToEven(long long a) {
    long long q = a >= 0 ? a / 2 : -((-a + 1) / 2); // floor(a / 2)
    if ((a & 1) != 0 && (q & 1) != 0) ++q;
    return q;
}

// Writes the point (a, b), given in doubled units, into the table.
constexpr void setPoint(long long a, long long b, TLUT8& lut) {
    lut[clampLevel(halveToEven(a))] = static_cast<std::uint8_t>(clampLevel(halveToEven(b)));
}

// Doubled X coordinates at or below this write only entry 0, at or above the
// other only entry 255; both entries are written last by the control points,
// so a line that lies wholly in one of these ranges leaves no trace.
inline constexpr long long kLowestVisibleX = 2;
inline constexpr long long kHighestVisibleX = 509;

constexpr long long distance(long long a, long long b) {
    return a > b ? a - b : b - a;
}

// Integer Bresenham line; both end points are written.
constexpr void drawLine(long long x1, long long y1, long long x2, long long y2, TLUT8& lut) {
    if (std::max(x1, x2) < kLowestVisibleX || std::min(x1, x2) > kHighestVisibleX) return;
    const long long dx = distance(x2, x1);
    const long long dy = distance(y2, y1);
    long long n = 0, d = 0, dInc1 = 0, dInc2 = 0, xInc1 = 0, yInc1 = 0, xInc2 = 1, yInc2 = 1;
    if (dy > dx) {
        n = dy + 1;
        d = 2 * dx - dy;
        dInc1 = 2 * dx;        // d < 0: straight step
        dInc2 = 2 * (dx - dy); // d >= 0: diagonal step
        xInc1 = 0;
        yInc1 = 1;
    } else {
        n = dx + 1;
        d = 2 * dy - dx;
        dInc1 = 2 * dy;
        dInc2 = 2 * (dy - dx);
        xInc1 = 1;
        yInc1 = 0;
    }
    if (x1 > x2) {
        xInc1 = -xInc1;
        xInc2 = -xInc2;
    }
    if (y1 > y2) {
        yInc1 = -yInc1;
        yInc2 = -yInc2;
    }
    long long x = x1, y = y1;
    for (long long i = 0; i < n; ++i) {
        setPoint(x, y, lut);
        if (d < 0) {
            d += dInc1;
            x += xInc1;
            y += yInc1;
        } else {
            d += dInc2;
            x += xInc2;
            y += yInc2;
        }
    }
}

// Draws the segment from p1 to p2 as 1000 joined lines.
constexpr void drawSegment(const CurvePoint& p0, const CurvePoint& p1, const CurvePoint& p2, const CurvePoint& p3,
                           TLUT8& lut) {
    const Coefficients kx = makeCoefficients(p0.x, p1.x, p2.x, p3.x);
    const Coefficients ky = makeCoefficients(p0.y, p1.y, p2.y, p3.y);
    CurvePoint prev{curvePoint(kx, 0.0, 0.0, 0.0), curvePoint(ky, 0.0, 0.0, 0.0)};
    long long prevX = platform::roundHalfEvenDouble(prev.x), prevY = platform::roundHalfEvenDouble(prev.y);
    for (int s = 1; s <= 1000; ++s) {
        const double t = static_cast<double>(static_cast<long double>(s) / 1000.0L);
        const double t2 = static_cast<double>(static_cast<long double>(t) * t);
        const double t3 = static_cast<double>(static_cast<long double>(t2) * t);
        const CurvePoint cur{curvePoint(kx, t, t2, t3), curvePoint(ky, t, t2, t3)};
        const long long curX = platform::roundHalfEvenDouble(cur.x), curY = platform::roundHalfEvenDouble(cur.y);
        drawLine(prevX, prevY, curX, curY, lut);
        prevX = curX;
        prevY = curY;
    }
}

} // namespace curve_detail

// The smooth tone curve through (0,0), (x,y) and (256,256), usable at compile
// time: entry x holds y for 0 < x < 255 (clamped to 0..255), entry 255 holds
// 255, entry 0 holds 0 (or y when x <= 0). The curve is a uniform Catmull-Rom
// spline drawn in half-unit steps, so its entries come in characteristic pairs.
constexpr TLUT8 curveLUT(int x, int y) {
    using namespace curve_detail;
    const long long bx = std::clamp(x, -kCurvePointBound, kCurvePointBound);
    const long long by = std::clamp(y, -kCurvePointBound, kCurvePointBound);
    const CurvePoint q[3] = {{0.0, 0.0}, {static_cast<double>(2 * bx), static_cast<double>(2 * by)}, {512.0, 512.0}};
    // The end points repeated, then both segments.
    const CurvePoint p[5] = {q[0], q[0], q[1], q[2], q[2]};
    TLUT8 lut{};
    for (int i = 1; i <= 2; ++i) drawSegment(p[i - 1], p[i], p[i + 1], p[i + 2], lut);
    // The control points themselves, last, so they hold exactly.
    for (const CurvePoint& c : q) setPoint(platform::roundHalfEvenDouble(c.x), platform::roundHalfEvenDouble(c.y), lut);
    return lut;
}

// curveLUT(x, y) into every entry of lut; the previous content does not matter.
void makeCurveLUT(int x, int y, TLUT8& lut);

// Maps the red, green and blue channel of every pixel of bitmap through the
// three tables, in place. An empty bitmap is left as it is.
void applyLUTs(imaging::Bitmap& bitmap, const TLUT8& red, const TLUT8& green, const TLUT8& blue);

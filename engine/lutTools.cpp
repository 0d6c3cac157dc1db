#include "engine/lutTools.h"

#include "platform/Convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

long long roundToEven(long double value) {
    return platform::roundHalfEven(value);
}

void identityLUT(TLUT8& lut) {
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(i);
}

void identityLUTs(TLUT8& red, TLUT8& green, TLUT8& blue) {
    identityLUT(red);
    identityLUT(green);
    identityLUT(blue);
}

void composeLUTs(TLUT8& red, TLUT8& green, TLUT8& blue, const TLUT8& srcRed, const TLUT8& srcGreen,
                 const TLUT8& srcBlue) {
    for (int i = 0; i < 256; ++i) {
        red[i] = srcRed[red[i]];
        green[i] = srcGreen[green[i]];
        blue[i] = srcBlue[blue[i]];
    }
}

bool isUsableLUT(const TLUT8& lut) {
    for (int i = 40; i <= 50; ++i)
        if (lut[i] < 25) return false;
    for (int i = 128; i <= 250; ++i)
        if (lut[i] == 255) return false;
    return true;
}

namespace {

// The curve works in doubled units, so that a point can fall between two entries.
struct CurvePoint {
    double x = 0;
    double y = 0;
};

struct Coefficients {
    double a = 0, b = 0, c = 0, d = 0;
};

// Catmull-Rom coefficients of one coordinate of the segment from p1 to p2.
Coefficients makeCoefficients(double p0, double p1, double p2, double p3) {
    Coefficients k;
    k.a = static_cast<double>(-static_cast<long double>(p0) + 3.0L * p1 - 3.0L * p2 + p3);
    k.b = static_cast<double>(2.0L * p0 - 5.0L * p1 + 4.0L * p2 - p3);
    k.c = static_cast<double>(static_cast<long double>(p2) - p0);
    k.d = static_cast<double>(2.0L * p1);
    return k;
}

double curvePoint(const Coefficients& k, double t, double t2, double t3) {
    const long double v = static_cast<long double>(k.a) * t3 + static_cast<long double>(k.b) * t2 +
                          static_cast<long double>(k.c) * t + k.d;
    return static_cast<double>(v / 2.0L);
}

int clampLevel(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 255));
}

// Half of a doubled coordinate, rounded to the nearest integer with halves to
// even (1 -> 0, 3 -> 2, 5 -> 2, -1 -> 0, -3 -> -2).
long long halveToEven(long long a) {
    long long q = a >= 0 ? a / 2 : -((-a + 1) / 2); // floor(a / 2)
    if ((a & 1) != 0 && (q & 1) != 0) ++q;
    return q;
}

// Writes the point (a, b), given in doubled units, into the table.
void setPoint(long long a, long long b, TLUT8& lut) {
    lut[clampLevel(halveToEven(a))] = static_cast<std::uint8_t>(clampLevel(halveToEven(b)));
}

// Doubled X coordinates at or below this write only entry 0, at or above the
// other only entry 255; both entries are written last by the control points,
// so a line that lies wholly in one of these ranges leaves no trace.
constexpr long long kLowestVisibleX = 2;
constexpr long long kHighestVisibleX = 509;

// Integer Bresenham line; both end points are written.
void drawLine(long long x1, long long y1, long long x2, long long y2, TLUT8& lut) {
    if (std::max(x1, x2) < kLowestVisibleX || std::min(x1, x2) > kHighestVisibleX) return;
    const long long dx = std::llabs(x2 - x1);
    const long long dy = std::llabs(y2 - y1);
    long long n, d, dInc1, dInc2, xInc1, yInc1, xInc2 = 1, yInc2 = 1;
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

long long rndCoordinate(double v) {
    return roundToEven(v);
}

// Draws the segment from q[i] to q[i+1] as 1000 joined lines.
void drawSegment(const CurvePoint& p0, const CurvePoint& p1, const CurvePoint& p2, const CurvePoint& p3, TLUT8& lut) {
    const Coefficients kx = makeCoefficients(p0.x, p1.x, p2.x, p3.x);
    const Coefficients ky = makeCoefficients(p0.y, p1.y, p2.y, p3.y);
    CurvePoint prev{curvePoint(kx, 0.0, 0.0, 0.0), curvePoint(ky, 0.0, 0.0, 0.0)};
    for (int s = 1; s <= 1000; ++s) {
        const double t = static_cast<double>(static_cast<long double>(s) / 1000.0L);
        const double t2 = static_cast<double>(static_cast<long double>(t) * t);
        const double t3 = static_cast<double>(static_cast<long double>(t2) * t);
        const CurvePoint cur{curvePoint(kx, t, t2, t3), curvePoint(ky, t, t2, t3)};
        drawLine(rndCoordinate(prev.x), rndCoordinate(prev.y), rndCoordinate(cur.x), rndCoordinate(cur.y), lut);
        prev = cur;
    }
}

// Repeats the end points and draws both segments of the spline.
void drawSpline(const CurvePoint (&q)[3], TLUT8& lut) {
    const CurvePoint p[5] = {q[0], q[0], q[1], q[2], q[2]};
    for (int i = 1; i <= 2; ++i) drawSegment(p[i - 1], p[i], p[i + 1], p[i + 2], lut);
}

} // namespace

void makeCurveLUT(int x, int y, TLUT8& lut) {
    const long long bx = std::clamp(x, -kCurvePointBound, kCurvePointBound);
    const long long by = std::clamp(y, -kCurvePointBound, kCurvePointBound);
    const CurvePoint q[3] = {{0.0, 0.0}, {static_cast<double>(2 * bx), static_cast<double>(2 * by)}, {512.0, 512.0}};
    drawSpline(q, lut);
    // The control points themselves, last, so they hold exactly.
    for (const CurvePoint& c : q) setPoint(rndCoordinate(c.x), rndCoordinate(c.y), lut);
}

void applyLUTs(imaging::Bitmap& bitmap, const TLUT8& red, const TLUT8& green, const TLUT8& blue) {
    if (bitmap.empty()) return;
    imaging::applyLookupTables(bitmap, red, green, blue);
}

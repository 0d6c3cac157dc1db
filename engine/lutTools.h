#pragma once
// The colour tables: 256-entry lookup tables of one channel, and the routines
// that make, test, combine and apply them. Nothing here keeps state; every
// routine works on tables that its caller owns.

#include "imaging/Bitmap.h"
#include "imaging/Histogram.h"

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

// Draws the smooth tone curve through (0,0), (x,y) and (256,256) into every
// entry of lut: entry x holds y for 0 < x < 255 (clamped to 0..255), entry 255
// holds 255, entry 0 holds 0 (or y when x <= 0). The curve is a uniform
// Catmull-Rom spline drawn in half-unit steps, so its entries come in
// characteristic pairs. The previous content of lut does not matter.
void makeCurveLUT(int x, int y, TLUT8& lut);

// Maps the red, green and blue channel of every pixel of bitmap through the
// three tables, in place. An empty bitmap is left as it is.
void applyLUTs(imaging::Bitmap& bitmap, const TLUT8& red, const TLUT8& green, const TLUT8& blue);

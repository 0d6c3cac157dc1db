/*
 * Thin definitions behind the colour-table routines of the header: rounding goes to the platform's
 * half-even routine, curve tables come from the compile-time curveLUT, and tables reach pixels
 * through the imaging library's lookup routine after an empty-bitmap check.
 */
#include "engine/lutTools.h"

#include "platform/Convert.h"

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
        // The old entry red[i] picks the source entry before being overwritten, e.g. red[10] = 20
        // and srcRed[20] = 30 give red[10] = 30.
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

void makeCurveLUT(int x, int y, TLUT8& lut) {
    lut = curveLUT(x, y);
}

void applyLUTs(imaging::Bitmap& bitmap, const TLUT8& red, const TLUT8& green, const TLUT8& blue) {
    if (bitmap.empty()) return;
    imaging::applyLookupTables(bitmap, red, green, blue);
}

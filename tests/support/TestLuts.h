#pragma once
// Lookup tables for the tests of the colour engine, made with the engine's own
// table tools (the tests that check those tools build their cases on them).

#include "engine/lutTools.h"

namespace testsupport {

// The table that maps every value to itself.
inline TLUT8 identityLut() {
    TLUT8 t;
    identityLUT(t);
    return t;
}

// The curve through the control point (x, y).
inline TLUT8 curveLut(int x, int y) {
    TLUT8 t{};
    makeCurveLUT(x, y, t);
    return t;
}

} // namespace testsupport

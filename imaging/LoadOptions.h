#pragma once
// The colour-management choices of one load, which the caller owns and passes
// with each load.

namespace imaging {

struct LoadOptions {
    // A picture that embeds an RGB ICC profile is converted from it to sRGB
    // while it is read (the profile is then not kept).
    bool iccToSrgb = false;
    // CMYK pixels are converted through their embedded ICC profile; when off,
    // or without a profile, by the plain formula.
    bool cmykThroughProfile = true;
};

} // namespace imaging

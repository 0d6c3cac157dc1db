#pragma once
// Colour management with Little CMS: the conversions that readers use. Whether
// a load applies them is the caller's choice (LoadOptions).

#include "imaging/Bitmap.h"

#include <cstdint>
#include <string>

namespace imaging {

// The colour space signature of an ICC profile ("RGB ", "CMYK", "GRAY"), or ""
// when the bytes are no profile.
std::string iccColorSpace(const std::string& profile);

// Converts RGB pixels in place from `profile` to sRGB. Returns false (pixels
// unchanged) when the profile is unusable or not an RGB profile.
bool convertRgbToSrgb(Bitmap& bitmap, const std::string& profile);

// Converts one row of CMYK samples (4 bytes a pixel, 0 = no ink unless
// `inverted`, as Adobe JPEGs store them) into RGB, through `profile` when it is
// given and usable, else by the plain formula.
class CmykConverter {
public:
    CmykConverter(const std::string& profile, bool inverted);
    ~CmykConverter();
    CmykConverter(const CmykConverter&) = delete;
    CmykConverter& operator=(const CmykConverter&) = delete;
    void convertRow(const std::uint8_t* cmyk, std::uint8_t* rgb, int width) const;
    bool usesProfile() const { return transform_ != nullptr; }

private:
    void* transform_ = nullptr;
    bool inverted_;
};

} // namespace imaging

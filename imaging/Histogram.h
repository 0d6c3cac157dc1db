#pragma once
// Channel histograms and lookup-table mapping of an RGB bitmap.

#include "imaging/Bitmap.h"

#include <array>
#include <cstdint>

namespace imaging {

using LookupTable = std::array<std::uint8_t, 256>;

struct Histogram {
    std::array<std::uint32_t, 256> red{};
    std::array<std::uint32_t, 256> green{};
    std::array<std::uint32_t, 256> blue{};
    // gray level of a pixel: (21 * red + 71 * green + 8 * blue) div 100
    std::array<std::uint32_t, 256> gray{};
};

inline int grayLevel(int r, int g, int b) {
    return (21 * r + 71 * g + 8 * b) / 100;
}

Histogram computeHistogram(const Bitmap& bitmap);

// Maps the red, green and blue channel of every pixel through its table, in place.
void applyLookupTables(Bitmap& bitmap, const LookupTable& red, const LookupTable& green, const LookupTable& blue);

} // namespace imaging

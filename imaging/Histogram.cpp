#include "imaging/Histogram.h"

namespace imaging {

Histogram computeHistogram(const Bitmap& bitmap) {
    Histogram h;
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* p = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            ++h.red[p[0]];
            ++h.green[p[1]];
            ++h.blue[p[2]];
            ++h.gray[grayLevel(p[0], p[1], p[2])];
        }
    }
    return h;
}

void applyLookupTables(Bitmap& bitmap, const LookupTable& red, const LookupTable& green,
                       const LookupTable& blue) {
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* p = bitmap.row(y);
        for (int x = 0; x < bitmap.width(); ++x, p += 3) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
}

} // namespace imaging

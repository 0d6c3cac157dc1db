#include "imaging/Histogram.h"

namespace imaging {

Histogram computeHistogram(const Bitmap& bitmap) {
    Histogram total;
    const int w = bitmap.width(), h = bitmap.height();
#pragma omp parallel
    {
        // Each thread counts its own rows; integer sums do not depend on the order of merging.
        Histogram part;
#pragma omp for schedule(static) nowait
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* p = bitmap.row(y);
            for (int x = 0; x < w; ++x, p += 3) {
                ++part.red[p[0]];
                ++part.green[p[1]];
                ++part.blue[p[2]];
                ++part.gray[grayLevel(p[0], p[1], p[2])];
            }
        }
#pragma omp critical(kx_histogram_merge)
        for (int i = 0; i < 256; ++i) {
            total.red[i] += part.red[i];
            total.green[i] += part.green[i];
            total.blue[i] += part.blue[i];
            total.gray[i] += part.gray[i];
        }
    }
    return total;
}

void applyLookupTables(Bitmap& bitmap, const LookupTable& red, const LookupTable& green, const LookupTable& blue) {
    const int w = bitmap.width(), h = bitmap.height();
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = bitmap.row(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = red[p[0]];
            p[1] = green[p[1]];
            p[2] = blue[p[2]];
        }
    }
}

} // namespace imaging

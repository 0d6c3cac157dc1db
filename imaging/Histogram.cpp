/*
 * Both functions split the bitmap's rows into ranges with forEachRowRange, passing the height and
 * the pixel count. computeHistogram counts each range into its own local Histogram and adds it to
 * the shared total under a mutex. applyLookupTables rewrites each range's rows in place with no
 * lock, since its tables are only read.
 */
#include "imaging/Histogram.h"
#include "imaging/RowParallel.h"

#include <mutex>

namespace imaging {

Histogram computeHistogram(const Bitmap& bitmap) {
    Histogram total;
    const int w = bitmap.width(), h = bitmap.height();
    std::mutex merge;
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        // Each range counts its own rows; integer sums do not depend on the order of merging.
        Histogram part;
        for (int y = begin; y < end; ++y) {
            const std::uint8_t* p = bitmap.row(y);
            for (int x = 0; x < w; ++x, p += 3) {
                ++part.red[p[0]];
                ++part.green[p[1]];
                ++part.blue[p[2]];
                // The largest grayLevel is (21 + 71 + 8) × 255 / 100 = 255, so the index stays
                // within the 256 bins.
                ++part.gray[grayLevel(p[0], p[1], p[2])];
            }
        }
        // Ranges may finish at the same time, so adding into the shared total is serialised.
        const std::lock_guard lock(merge);
        for (int i = 0; i < 256; ++i) {
            total.red[i] += part.red[i];
            total.green[i] += part.green[i];
            total.blue[i] += part.blue[i];
            total.gray[i] += part.gray[i];
        }
    });
    return total;
}

void applyLookupTables(Bitmap& bitmap, const LookupTable& red, const LookupTable& green, const LookupTable& blue) {
    const int w = bitmap.width(), h = bitmap.height();
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        // Each pixel is read and written only by the range that holds its row, so no lock is
        // taken.
        for (int y = begin; y < end; ++y) {
            std::uint8_t* p = bitmap.row(y);
            for (int x = 0; x < w; ++x, p += 3) {
                p[0] = red[p[0]];
                p[1] = green[p[1]];
                p[2] = blue[p[2]];
            }
        }
    });
}

} // namespace imaging

/*
 * Produces a new bitmap with each source pixel moved to its place for the given EXIF orientation,
 * swapping width and height for values 5 to 8.
 */
#include "imaging/ExifOrientation.h"
#include "imaging/RowParallel.h"

#include <cstring>
#include <utility>

namespace imaging {

Bitmap applyExifOrientation(Bitmap bitmap, int orientation) {
    // Values outside 2 to 8 and an empty picture give back the argument unchanged.
    if (orientation < 2 || orientation > 8 || bitmap.empty()) return bitmap;
    const int w = bitmap.width();
    const int h = bitmap.height();
    const bool swap = orientation >= 5;
    Bitmap out(swap ? h : w, swap ? w : h);
    // Threads split the source rows; since each orientation maps pixels one to one, no two threads
    // write the same destination pixel and every pixel of out is written.
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const std::uint8_t* src = bitmap.row(y);
            for (int x = 0; x < w; ++x, src += 3) {
                int dx = x, dy = y;
                switch (orientation) {
                    case 2:
                        dx = w - 1 - x;
                        dy = y;
                        break;
                    case 3:
                        dx = w - 1 - x;
                        dy = h - 1 - y;
                        break;
                    case 4:
                        dx = x;
                        dy = h - 1 - y;
                        break;
                    case 5:
                        dx = y;
                        dy = x;
                        break;
                    // Example: with w = 4 and h = 2, the source's top-left (0, 0) goes to (1, 0),
                    // the top-right of the 2 x 4 result, as a clockwise quarter turn needs.
                    case 6:
                        dx = h - 1 - y;
                        dy = x;
                        break;
                    case 7:
                        dx = h - 1 - y;
                        dy = w - 1 - x;
                        break;
                    case 8:
                        dx = y;
                        dy = w - 1 - x;
                        break;
                }
                std::uint8_t* dst = out.row(dy) + 3 * static_cast<std::size_t>(dx);
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        }
    });
    return out;
}

} // namespace imaging

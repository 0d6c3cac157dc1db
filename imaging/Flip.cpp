/*
 * Flips a bitmap upside down or mirrors it left to right in place, splitting the rows across
 * threads.
 */
#include "imaging/Flip.h"
#include "imaging/RowParallel.h"

#include <algorithm>

namespace imaging {

void flip(Bitmap& bitmap) {
    const int h = bitmap.height();
    const std::size_t stride = bitmap.stride();
    // Only the top h / 2 rows are walked, each swapped whole with its partner, so an odd height
    // leaves the middle row in place and no two ranges touch the same row.
    forEachRowRange(h / 2, static_cast<std::size_t>(bitmap.width()) * h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* top = bitmap.row(y);
            std::swap_ranges(top, top + stride, bitmap.row(h - 1 - y));
        }
    });
}

void mirror(Bitmap& bitmap) {
    const int w = bitmap.width();
    const int h = bitmap.height();
    forEachRowRange(h, static_cast<std::size_t>(w) * h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* left = bitmap.row(y);
            std::uint8_t* right = left + 3 * static_cast<std::size_t>(w - 1);
            // The pointers meet in the middle, so an odd width leaves the centre pixel where it
            // is.
            for (; left < right; left += 3, right -= 3) {
                std::swap(left[0], right[0]);
                std::swap(left[1], right[1]);
                std::swap(left[2], right[2]);
            }
        }
    });
}

} // namespace imaging

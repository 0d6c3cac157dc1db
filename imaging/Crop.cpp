/*
 * Cuts a bitmap to an inclusive box that may reach past its edges: a new bitmap of the box's size
 * is filled with the background colour, the overlap with the picture is copied into it row by row
 * in parallel, and it then replaces the original.
 */
#include "imaging/Crop.h"
#include "imaging/RowParallel.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace imaging {

void crop(Bitmap& bitmap, int left, int top, int right, int bottom, Rgb background) {
    if (right < left || bottom < top) return;
    // Sizes are computed in 64 bits so that extreme corners, such as right = INT_MAX with left =
    // 0, do not overflow int.
    const std::int64_t width = static_cast<std::int64_t>(right) - left + 1;
    const std::int64_t height = static_cast<std::int64_t>(bottom) - top + 1;
    // Three bytes a pixel must stay addressable; refuse boxes no bitmap can hold.
    constexpr std::int64_t maxSide = std::numeric_limits<int>::max() / 3;
    if (width > maxSide || height > maxSide || width * height > (std::int64_t{1} << 34))
        throw Exception("Crop box too large");
    // A box equal to the whole picture needs no copy and keeps the bitmap as it is.
    if (left == 0 && top == 0 && width == bitmap.width() && height == bitmap.height()) return;

    Bitmap result(static_cast<int>(width), static_cast<int>(height), background);
    // The part of the box on the picture, in picture coordinates.
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(right, bitmap.width() - 1);
    const std::int64_t y1 = std::min<std::int64_t>(bottom, bitmap.height() - 1);
    // A box lying entirely off the picture skips the copy, so the result is background only.
    if (x0 <= x1 && y0 <= y1) {
        const std::size_t bytes = 3 * static_cast<std::size_t>(x1 - x0 + 1);
        // Where the box starts left of the picture, copied pixels land further right: left = -2
        // gives x0 = 0 and a 6-byte offset into each result row.
        const std::size_t dstOffset = 3 * static_cast<std::size_t>(x0 - left);
        const auto firstRow = static_cast<int>(y0), lastRow = static_cast<int>(y1);
        forEachRowRange(lastRow - firstRow + 1, bytes / 3 * static_cast<std::size_t>(lastRow - firstRow + 1),
                        [&](int begin, int end) {
                            for (int y = firstRow + begin; y < firstRow + end; ++y)
                                std::memcpy(result.row(static_cast<int>(y - top)) + dstOffset,
                                            bitmap.row(y) + 3 * static_cast<std::size_t>(x0), bytes);
                        });
    }
    bitmap = std::move(result);
}

} // namespace imaging

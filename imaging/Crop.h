#pragma once
// Cutting a bitmap to a box.

#include "imaging/Bitmap.h"

namespace imaging {

// Cuts `bitmap` to the inclusive box from column `left`, row `top` to column `right`, row
// `bottom`: the result is (right - left + 1) x (bottom - top + 1) pixels. The part of the box
// that lies off the picture is filled with `background`; the box keeps its size. A box without
// area (right < left or bottom < top) leaves the picture unchanged. A box too large to hold
// raises an Exception.
void crop(Bitmap& bitmap, int left, int top, int right, int bottom, Rgb background);

} // namespace imaging

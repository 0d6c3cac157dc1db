#pragma once
// Turning a bitmap upside down and mirroring it left to right, in place.

#include "imaging/Bitmap.h"

namespace imaging {

// Upside down: the top row becomes the bottom row (not a rotation: left stays left).
void flip(Bitmap& bitmap);

// Left to right: the first column becomes the last column.
void mirror(Bitmap& bitmap);

} // namespace imaging

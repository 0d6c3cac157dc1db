#pragma once
// Turning a picture upright by its EXIF orientation value (1 to 8).

#include "imaging/Bitmap.h"

namespace imaging {

// The picture as it is meant to be seen for `orientation`: 2 mirrored,
// 3 turned 180 degrees, 4 flipped, 5 transposed, 6 turned 90 degrees clockwise,
// 7 transversed, 8 turned 90 degrees counter-clockwise; 1 and any other value
// leave it as it is.
Bitmap applyExifOrientation(Bitmap bitmap, int orientation);

} // namespace imaging

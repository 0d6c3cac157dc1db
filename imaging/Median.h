#pragma once
// Median filter for noise removal.

#include "imaging/Bitmap.h"

namespace imaging {

// Median filter over a 5 x 5 window (edges repeat the outermost pixels), in place.
// `strength` 0..100 decides which pixels are replaced: a pixel takes the medians of its window
// (per channel) when one of its channels differs from that channel's median by more than a
// threshold that falls with the strength: 48 levels at 90, 15 at 50, 3 at 10 (see Median.cpp).
// So strength 0 replaces every pixel by its window median, a lower strength replaces more
// pixels, and 100 replaces none. Values outside 0..100 are clamped.
void medianFilter(Bitmap& bitmap, int strength);

} // namespace imaging

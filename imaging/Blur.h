#pragma once
// Gaussian blurring.

#include "imaging/Bitmap.h"

namespace imaging {

// A copy of `source` blurred by a Gaussian of standard deviation `sigma` pixels (edges repeat
// the outermost pixels). Small spreads use the exact separable kernel (cut at 3 sigma); spreads
// above 8 pixels use three running-sum box passes per direction, whose cost does not grow with
// the spread (spreads beyond 2000 pixels act as 2000). sigma <= 0 gives an unchanged copy.
Bitmap gaussianBlurred(const Bitmap& source, double sigma);

// Blurs `bitmap` with a radius in pixels: a Gaussian of standard deviation radius / 2, so the
// weights fall to about 1 % at 1.5 radius. A radius <= 0 changes nothing.
void blur(Bitmap& bitmap, double radius);

} // namespace imaging

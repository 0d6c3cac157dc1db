#pragma once
// Motion blur: smearing along one direction.

#include "imaging/Bitmap.h"

namespace imaging {

// Blurs `bitmap` along the direction `degrees` (0 = towards the right, clockwise for positive
// values, as the picture is seen): every pixel becomes the weighted mean of the pixels 0, 1, ...
// `radius` steps away from it in that direction, the step k weighing exp(-k^2 / (2 sigma^2)), as a
// moving camera leaves a trail (a bright point leaves its trail on the side against the
// direction). Edges repeat the outermost pixels. Steps beyond 6 sigma (which weigh nothing at
// the working precision) or beyond width + height are left out. A radius <= 0 or a sigma <= 0
// changes nothing.
void motionBlur(Bitmap& bitmap, double degrees, int radius, double sigma = 7.0);

} // namespace imaging

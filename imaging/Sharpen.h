#pragma once
// Sharpening: automatic sharpening of edges and the unsharp mask.

#include "imaging/Bitmap.h"

namespace imaging {

// Automatic sharpening with `intensity` 0..100 (higher is stronger; clamped) and `rate`, the
// least local contrast that counts as detail, as a fraction of the full range (0.035 is about
// 9 levels). Where the gray levels of a pixel's 3 x 3 neighbourhood span no more than
// rate * 255 levels the pixel is left untouched, so flat areas and faint noise stay as they are;
// above twice that span a pixel moves away from its neighbourhood mean by up to 1.5 times the
// difference at intensity 100 (in between the gain rises linearly).
void autoSharpen(Bitmap& bitmap, int intensity, double rate = 0.035);

// Unsharp mask: every channel value p moves away from its blurred value b (a Gaussian of
// standard deviation radius / 2, as blur() uses) to p + amount * (p - b), clamped to 0..255;
// differences |p - b| below threshold * 255 levels are kept as they are (threshold is a fraction
// of the full range, 0.05 is about 13 levels). amount 1.0 is 100 %. A radius or an amount <= 0
// changes nothing.
void unsharpMask(Bitmap& bitmap, double radius, double amount, double threshold);

} // namespace imaging

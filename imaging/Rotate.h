#pragma once
// Turning a bitmap by an angle in degrees, clockwise for positive values.

#include "imaging/Bitmap.h"

namespace imaging {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Turns `bitmap` by `degrees` without anti-aliasing (each pixel takes its nearest source pixel).
// The result holds the whole turned picture; the corners it does not cover take `background`.
// Multiples of 90 degrees are exact pixel moves, 90 and 270 swap width and height; 0 and 360
// leave the picture unchanged.
void rotate(Bitmap& bitmap, double degrees, Rgb background);

// The size of the picture that `rotate` gives for a width x height picture.
Size rotatedSize(int width, int height, double degrees);

// The size of the upright rectangle that rotate-and-crop cuts from a width x height picture
// turned by `degrees`: with a the magnitude of the angle (folded into 0..90), the first pair
// w x h (w from 1 upward and, for each w, h from 1 upward, both up to the truncated diagonal)
// for which trunc(w cos a + h sin a) and trunc(h cos a + w sin a) lie within one pixel of width
// and of height. Found in time linear in the diagonal. When no pair fits (very thin pictures)
// the largest upright rectangle inside the turned picture is used. Angle 0 keeps the size.
Size rotateAndCropSize(int width, int height, double degrees);

// Turns `bitmap` by `degrees` with bilinear anti-aliasing and cuts the result, centred, to
// rotateAndCropSize(). Samples that fall off the picture blend with `background`.
// An angle that is a multiple of 360 leaves the picture unchanged.
void rotateAndCrop(Bitmap& bitmap, double degrees, Rgb background);

} // namespace imaging

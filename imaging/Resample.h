#pragma once
// Resampling of a bitmap to a new size with a separable filter.

#include "imaging/Bitmap.h"

namespace imaging {

// The width of the EXIF thumbnail that written files carry.
inline constexpr int kExifThumbnailWidth = 160;

enum class ResampleFilter {
    Triangle, // linear interpolation (a tent over the pixel grid)
    Bicubic   // Catmull-Rom cubic
};

// A copy of `source` resampled to exactly width x height pixels (each clamped to at least 1).
// When shrinking, the filter is widened by the scale so that every source pixel contributes.
// An empty source gives an empty bitmap. A size beyond pictureSizeAllowed throws std::bad_alloc.
Bitmap resampled(const Bitmap& source, int width, int height, ResampleFilter filter);
// The same result to the bit, each tap multiplied on its own (the reference of the faster passes).
Bitmap resampledPlain(const Bitmap& source, int width, int height, ResampleFilter filter);

// Resamples `bitmap` in place to width x height. A width or height of 0 (or less) keeps that
// dimension; with `keepAspect` the height follows the width by the picture's aspect ratio
// (rounded, at least 1) and `height` is not used. The same size leaves the pixels untouched.
void resample(Bitmap& bitmap, int width, int height, ResampleFilter filter, bool keepAspect = false);

// The picture stored as EXIF thumbnail: `bitmap` scaled to `width` pixels wide, aspect kept
// (Catmull-Rom; a large reduction first averages blocks of pixels, which is faster and as smooth).
Bitmap exifThumbnail(const Bitmap& bitmap, int width = kExifThumbnailWidth);

} // namespace imaging

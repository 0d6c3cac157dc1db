#pragma once
// Reading and writing image files: the choice of reader and writer, and the
// steps around them (orientation, colour management, metadata) that every
// format shares. ImageView uses these; they work on one bitmap and one set of
// parameters.

#include "imaging/Bitmap.h"
#include "imaging/FormatSet.h"
#include "imaging/ImageView.h"
#include "imaging/LoadOptions.h"

#include <string>

namespace imaging {

struct LoadedImage {
    Bitmap bitmap;
    IOParams params;
};

// Reads a file with a reader of `formats`. `settings` gives the load switches
// and the writer settings, which the result keeps (a TIFF's compression
// replaces the TIFF setting); the resolution, metadata and profile come from
// the file.
LoadedImage readImageFile(const std::string& path, const IOParams& settings, const FormatSet& formats,
                          const LoadOptions& options);

// Writes one bitmap in a single-picture format (not Psd).
void writeImageFile(const std::string& path, FileFormat format, const Bitmap& bitmap, const IOParams& params);

// Writes every layer of the view as a layered PSD file.
void writePsdFile(const std::string& path, const ImageView& view);

// The format that an output extension selects; EInOutError for any other.
FileFormat formatForExtension(const std::string& path);

// A JPEG thumbnail of the bitmap, 160 pixels wide with the aspect kept; empty
// for an empty bitmap.
std::string makeExifThumbnail(const Bitmap& bitmap);

} // namespace imaging

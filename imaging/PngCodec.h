#pragma once
// PNG reading and writing with libpng.

#include "imaging/Codec.h"

#include <cstdio>
#include <string>

namespace imaging {

// Decodes a PNG file into 8-bit RGB (palette, grey, 16-bit and alpha inputs
// converted, alpha dropped) with its resolution, ICC profile, EXIF block and
// XMP packet.
DecodedImage readPng(const std::string& path);

// Encodes the bitmap with resolution, ICC profile, EXIF block and XMP packet.
void writePng(std::FILE* out, const Bitmap& bitmap, const EmbeddedMetadata& metadata, const std::string& name);

} // namespace imaging

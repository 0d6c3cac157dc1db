#pragma once
// Windows bitmap (BMP) reading and writing, own code.

#include "imaging/Codec.h"

#include <cstdio>
#include <string>

namespace imaging {

// Reads 1-, 4-, 8-bit palette (also RLE4/RLE8), 16-, 24- and 32-bit BMP files.
DecodedImage readBmp(const std::string& path);

// Writes a 24-bit bottom-up BMP with its resolution.
void writeBmp(std::FILE* out, const Bitmap& bitmap, int dpiX, int dpiY, const std::string& name);

} // namespace imaging

#pragma once
// TIFF reading (first page) and writing with libtiff.

#include "imaging/Codec.h"

#include <string>

namespace imaging {

// Decodes the first page. 8- and 16-bit RGB, grey and CMYK strips are read
// row by row straight into the bitmap; every other layout goes through
// libtiff's RGBA conversion. Alpha is dropped. CMYK goes through its profile
// when `cmykThroughProfile` is set and one is embedded, else the plain formula.
DecodedImage readTiff(const std::string& path, bool cmykThroughProfile);

// Writes an RGB TIFF to `fileName` (opened by name) with the compression,
// resolution, ICC profile, XMP packet and IPTC data. `name` is used in errors.
void writeTiff(const std::string& fileName, const Bitmap& bitmap, TiffCompression compression,
               const EmbeddedMetadata& metadata, const std::string& name);

} // namespace imaging

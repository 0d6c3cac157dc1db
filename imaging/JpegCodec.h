#pragma once
// JPEG reading and writing with libjpeg-turbo, straight into and out of the
// bitmap's rows.

#include "imaging/Codec.h"

#include <cstdio>
#include <string>

namespace imaging {

// Decodes a JPEG file. CMYK and YCCK pictures become RGB through their
// embedded profile when `cmykThroughProfile` is set and the file has a CMYK
// profile, else by the plain formula. EFOpenError when the file cannot be
// opened, EInOutError naming it when it is damaged or truncated.
DecodedImage readJpeg(const std::string& path, bool cmykThroughProfile);

struct JpegSettings {
    int quality = 80;
    bool optimalHuffman = false;
    bool progressive = false;
};

// Encodes the bitmap into `out` with the metadata segments (EXIF, XMP, ICC,
// IPTC) after the JFIF header. `name` is used in error messages.
void writeJpeg(std::FILE* out, const Bitmap& bitmap, const JpegSettings& settings, const EmbeddedMetadata& metadata,
               const std::string& name);

// Encodes a bitmap into JPEG bytes in memory without metadata.
std::string encodeJpegToMemory(const Bitmap& bitmap, int quality);

} // namespace imaging

#pragma once
// What a single-format reader hands back, and the segments a writer embeds.

#include "imaging/Bitmap.h"
#include "imaging/ImageView.h"

#include <string>
#include <vector>

namespace imaging {

struct DecodedImage {
    Bitmap bitmap;
    int dpiX = 0;              // 0: the file states no resolution
    int dpiY = 0;
    std::string icc;           // the profile that describes the decoded RGB pixels
    // Metadata that the reader took from the file itself (formats that Exiv2
    // does not serve); empty otherwise.
    std::string exif;
    std::string xmp;
    std::string iptc;
    bool hasTiffCompression = false;
    TiffCompression tiffCompression = TiffCompression::None;
};

// The metadata a writer puts into a file, prepared from the parameters.
struct EmbeddedMetadata {
    std::string exif;          // TIFF-structured EXIF block, ready to store
    std::string iptc;          // IPTC-IIM records
    std::string xmp;           // XMP packet
    std::string icc;           // an RGB profile, or empty
    int dpiX = 72;
    int dpiY = 72;
};

} // namespace imaging

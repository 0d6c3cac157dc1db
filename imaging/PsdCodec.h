#pragma once
// Photoshop (PSD) files, own code: reading the merged picture, writing a
// layered file.

#include "imaging/Codec.h"
#include "imaging/ImageView.h"

#include <cstdio>
#include <string>

namespace imaging {

// Reads the merged picture of an 8- or 16-bit RGB, grey, indexed or CMYK PSD
// file with its resolution and ICC profile.
DecodedImage readPsd(const std::string& path, bool cmykThroughProfile);

// Writes every layer of the view (with its name), the merged picture, the
// resolution, IPTC data, ICC profile, thumbnail (params.exifThumbnail) and XMP
// packet.
void writePsd(std::FILE* out, const ImageView& view, const EmbeddedMetadata& metadata, const std::string& thumbnailJpeg,
              const std::string& name);

// PackBits run-length encoding of one row (also used by TIFF-like writers).
void packBits(const std::uint8_t* data, std::size_t size, std::string& out);

} // namespace imaging

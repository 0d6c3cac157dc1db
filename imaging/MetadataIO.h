#pragma once
// Metadata of image files through Exiv2: reading it into the view's
// parameters, putting it into written files, and the injection steps that
// rewrite only the metadata of an existing file.

#include "imaging/ImageView.h"

#include <string>

namespace imaging {

// Writes the EXIF data of `params` (with its Software text and thumbnail)
// into an existing JPEG file, replacing its EXIF segment; the picture data is
// copied unchanged.
void injectJpegExif(const std::string& path, const IOParams& params);
// The same for the IPTC data (a Photoshop segment in the JPEG).
void injectJpegIptc(const std::string& path, const IOParams& params);
// Writes the EXIF data of `params` into page `page` (only 0 is supported) of an
// existing TIFF file.
void injectTiffExif(const std::string& path, int page, const IOParams& params);

// The EXIF block of a JPEG file (the bytes after "Exif\0\0"), empty when the
// file has none; EFOpenError when it cannot be opened.
std::string readJpegExifBlock(const std::string& path);
// Replaces the EXIF block of an existing JPEG file by `block` (a TIFF-structured
// EXIF block as readJpegExifBlock gives it); an empty block removes it.
void writeJpegExifBlock(const std::string& path, const std::string& block);

} // namespace imaging

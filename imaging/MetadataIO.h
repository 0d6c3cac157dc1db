#pragma once
// Metadata of image files through Exiv2: reading it into the view's
// parameters, putting it into written files, and the injection steps that
// rewrite only the metadata of an existing file.

#include "imaging/ImageView.h"

#include <cstddef>
#include <memory>
#include <string>

namespace imaging {

// The metadata of an image file as the view's parameters keep it.
struct FileMetadata {
    std::shared_ptr<const ParsedExif> exifParsed; // EXIF data without its thumbnail; null: none
    std::string exifSoftware;
    std::string exifThumbnail; // JPEG bytes
    std::string iptc;
    std::string xmp;
    int orientation = 0; // 0: none stated; one that names no turn (0, 9, a text) reads as 1
    int dpiX = 0;        // from the EXIF resolution; 0: none
    int dpiY = 0;
};

// Reads EXIF, IPTC and XMP data of a JPEG, TIFF or PSD file with Exiv2. A file
// whose metadata cannot be read gives empty metadata; a file that cannot be
// opened (gone since its picture was read) throws EFOpenError.
FileMetadata readFileMetadata(const std::string& path);
// The same from a bare EXIF block (PNG's eXIf chunk).
FileMetadata metadataFromExifBlock(const std::string& block);

// The EXIF data of `metadata` with its orientation set to `orientation`.
void setExifOrientation(FileMetadata& metadata, int orientation);

// `params` take the EXIF data of `metadata` (with its Software text and
// thumbnail) in place of their own.
void takeExif(IOParams& params, FileMetadata&& metadata);

// The most EXIF data a JPEG file can hold: one APP1 segment carries at most
// 65533 bytes after its length field, six of them the "Exif\0\0" header.
inline constexpr std::size_t kMaxJpegExifBlock = 65527;

// The EXIF block to store with a written picture of width x height: the
// parameters' EXIF data with the Software text, the resolution, the pixel
// dimensions and (when `withThumbnail`) the thumbnail. Empty when there is
// nothing to store. At most `maxSize` bytes (the thumbnail, then the maker
// note are dropped to fit).
std::string buildExifBlock(const IOParams& params, int width, int height, bool withThumbnail, std::size_t maxSize);

// One Photoshop image resource block ("8BIM", id, empty name, data).
std::string photoshopResource(int id, const std::string& data);

// Puts the EXIF data of `params` (without thumbnail) into the first page of a
// TIFF file in place, keeping the file's own structure tags. Errors name the
// file `name` (the file that the user knows, where `path` is a temporary one).
void storeTiffExif(const std::string& path, const IOParams& params, const std::string& name);

// Writes the EXIF data of `params` (with its Software text and thumbnail)
// into an existing JPEG file, replacing its EXIF segment; the picture data is
// copied unchanged.
void injectJpegExif(const std::string& path, const IOParams& params);
// The same for the IPTC data (a Photoshop segment in the JPEG).
void injectJpegIptc(const std::string& path, const IOParams& params);
// Writes the EXIF data of `params` into page `page` (only 0 is supported) of an
// existing TIFF file. Errors name `name`, or the file itself when it is empty.
void injectTiffExif(const std::string& path, int page, const IOParams& params, const std::string& name = {});

// The EXIF block of a JPEG file (the bytes after "Exif\0\0"), empty when the
// file has none; EFOpenError when it cannot be opened.
std::string readJpegExifBlock(const std::string& path);
// Replaces the EXIF block of an existing JPEG file by `block` (a TIFF-structured
// EXIF block as readJpegExifBlock gives it); an empty block removes it.
void writeJpegExifBlock(const std::string& path, const std::string& block);

} // namespace imaging

#pragma once
// What a single-format reader hands back, and the segments a writer embeds.

#include "imaging/Bitmap.h"
#include "imaging/ImageView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

// The largest picture that a reader takes: at most a million pixels a side and
// 2^28 pixels (268 megapixels, 16384 x 16384) in all. The engine holds a
// picture three times over (768 MiB each at the limit) besides the working
// copies of its filters, so the whole run stays within a few GiB. A header
// that claims more is refused before any memory is set aside for the picture.
inline constexpr std::uint64_t kMaxPictureSide = 1000000;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t(1) << 28;

// A picture larger than this many pixels must be backed by its file's data
// where the format shows cheaply how much the data can cover (a GIF screen
// against its frame, a run-length coded BMP against its runs); smaller ones
// are taken as the format allows, however little of them the data covers.
inline constexpr std::uint64_t kUnbackedPixelsAllowed = std::uint64_t(1) << 24;

inline bool pictureSizeAllowed(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

// The size check of every reader, made on the header before anything else is
// read or set aside: why a picture of this size is not read, or nullptr.
inline const char* pictureSizeFault(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return "the picture has no valid size";
    if (!pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return "the picture is too large";
    return nullptr;
}

struct DecodedImage {
    Bitmap bitmap;
    int dpiX = 0; // 0: the file states no resolution
    int dpiY = 0;
    std::string icc; // the profile that describes the decoded RGB pixels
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
    std::string exif; // TIFF-structured EXIF block, ready to store
    std::string iptc; // IPTC-IIM records
    std::string xmp;  // XMP packet
    std::string icc;  // an RGB profile, or empty
    int dpiX = 72;
    int dpiY = 72;
};

} // namespace imaging

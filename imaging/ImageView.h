#pragma once
// An image view: a stack of named layers, each an 8-bit RGB bitmap, one of them
// current, a background colour, and the load/save parameters that all layers
// share (resolution, metadata, ICC profile, writer settings, load switches).
//
// Loading fills the current layer and the parameters from a file; saving
// writes the current layer (or, for PSD, every layer) with the parameters.

#include "imaging/Bitmap.h"
#include "imaging/FormatSet.h"
#include "imaging/LoadOptions.h"

#include <memory>
#include <string>
#include <vector>

namespace imaging {

enum class TiffCompression { None, Lzw, PackBits };

enum class FileFormat { Jpeg, Tiff, Png, Bmp, Psd };

// EXIF data as the metadata reader parsed it (MetadataIO).
struct ParsedExif;

// The load/save parameters of a view.
struct IOParams {
    // Resolution in dots per inch; a file without one loads as 72.
    int dpiX = 72;
    int dpiY = 72;

    // EXIF data as a TIFF-structured block (what a JPEG stores after
    // "Exif\0\0"); empty when the picture has none or holds it parsed.
    std::string exif;
    // The EXIF data of a loaded file as it was parsed on reading, which the
    // writers take as it is instead of decoding it again; when set, `exif` is
    // not used.
    std::shared_ptr<const ParsedExif> exifParsed;
    // The EXIF Software text written with the EXIF data (loaded from it too);
    // an empty text leaves the block's own value.
    std::string exifSoftware;
    // The EXIF thumbnail as JPEG bytes (see ImageView::refreshExifThumbnail);
    // empty: the thumbnail of the loaded EXIF data is dropped on writing.
    std::string exifThumbnail;
    // IPTC-IIM records (the bytes of a Photoshop 0x0404 resource).
    std::string iptc;
    // The XMP packet text.
    std::string xmp;
    // The ICC profile that describes the pixels (empty: sRGB). A profile that
    // was converted away on load is not kept.
    std::string iccProfile;

    int jpegQuality = 80; // 1..100
    bool jpegOptimalHuffman = false;
    bool jpegProgressive = false;
    TiffCompression tiffCompression = TiffCompression::None;

    // Load switches: turn the picture upright by its EXIF orientation (the
    // stored orientation becomes 1), and decode camera raw files with the
    // camera's own white balance.
    bool enableAdjustOrientation = false;
    bool rawCameraWhiteBalance = false;
};

struct Layer {
    std::string name;
    Bitmap bitmap;
};

class ImageView {
public:
    // A new view holds one empty layer, which is current; background black.
    ImageView();

    int layerCount() const { return static_cast<int>(layers_.size()); }
    Layer& layer(int index);
    const Layer& layer(int index) const;

    int currentLayer() const { return current_; }
    void setCurrentLayer(int index);

    // The current layer's bitmap.
    Bitmap& bitmap() { return layer(current_).bitmap; }
    const Bitmap& bitmap() const { return layer(current_).bitmap; }
    int width() const { return bitmap().width(); }
    int height() const { return bitmap().height(); }

    // Appends an empty layer, makes it current and returns its index.
    int addLayer();
    // Removes a layer; the last one cannot be removed (EListError). The
    // current layer stays the same layer where it still exists.
    void removeLayer(int index);
    // Layer `to` := a copy of layer `from` (picture and name).
    void copyLayer(int from, int to);
    // Layer `to` := layer `from` (picture and name) without a copy; layer
    // `from` is left with an empty picture and keeps its name.
    void moveLayer(int from, int to);

    Rgb background{0, 0, 0};
    IOParams params;

    // Loads a file into the current layer and fills the parameters with its
    // resolution, EXIF, IPTC and XMP data and ICC profile. The reader is the
    // one of `formats` that the lower-cased extension chooses, else the one of
    // the file's content; with neither it raises EInOutError. A file that
    // cannot be opened raises EFOpenError, a damaged file EInOutError naming
    // it. On an error the view is unchanged. Without a format set: the
    // built-in readers; without options: no conversion of an embedded RGB
    // profile, CMYK through its profile.
    void loadFromFile(const std::string& path, const FormatSet& formats = FormatSet(),
                      const LoadOptions& options = LoadOptions());

    // Writes the current layer (PSD: the whole view) in `format` with the
    // parameters. The file appears under its name only when complete; a file
    // that cannot be created raises EFCreateError.
    void saveToFile(const std::string& path, FileFormat format);
    // The same with the format chosen by the extension (jpg, jpeg, tif, tiff,
    // png, bmp, psd); any other extension raises EInOutError.
    void saveToFile(const std::string& path);

    // Rebuilds params.exifThumbnail from the current layer: 160 pixels wide,
    // aspect kept. An empty layer clears it.
    void refreshExifThumbnail();

private:
    std::vector<Layer> layers_;
    int current_ = 0;
};

} // namespace imaging

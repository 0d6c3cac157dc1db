#include "imaging/ImageFileIO.h"

#include "imaging/FileKind.h"
#include "platform/Exceptions.h"

namespace imaging {

LoadedImage readImageFile(const std::string& path, const IOParams& settings) {
    (void)settings;
    throw EInOutError("No reader for the file \"" + path + "\"");
}

void writeImageFile(const std::string& path, FileFormat, const Bitmap&, const IOParams&) {
    throw EFCreateError("Cannot create file \"" + path + "\"");
}

void writePsdFile(const std::string& path, const ImageView&) {
    throw EFCreateError("Cannot create file \"" + path + "\"");
}

FileFormat formatForExtension(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext == "jpg" || ext == "jpeg") return FileFormat::Jpeg;
    if (ext == "tif" || ext == "tiff") return FileFormat::Tiff;
    if (ext == "png") return FileFormat::Png;
    if (ext == "bmp") return FileFormat::Bmp;
    if (ext == "psd") return FileFormat::Psd;
    throw EInOutError("No writer for the file \"" + path + "\"");
}

std::string makeExifThumbnail(const Bitmap&) { return {}; }

} // namespace imaging

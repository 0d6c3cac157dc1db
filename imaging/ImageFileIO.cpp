#include "imaging/ImageFileIO.h"

#include "imaging/BmpCodec.h"
#include "imaging/ColorManagement.h"
#include "imaging/ExifOrientation.h"
#include "imaging/GifCodec.h"
#include "imaging/JpegCodec.h"
#include "imaging/MetadataIO.h"
#include "imaging/PngCodec.h"
#include "imaging/PsdCodec.h"
#include "imaging/Resample.h"
#include "imaging/TiffCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace imaging {

namespace {

// Which reader serves the file: the one that the lower-cased extension selects
// (a built-in format or a plug-in's); only where the extension selects none,
// the one of the file's content kind. A file whose content does not match its
// extension goes to the extension's reader, which reports it as damaged.
int readerKind(const std::string& path, const FormatSet& formats) {
    const int byExtension = formats.kindForExtension(path);
    if (formats.hasBuiltinReader(byExtension) || formats.isPluginKind(byExtension)) return byExtension;
    const int byContent = formats.detectFileKind(path).kind;
    if (formats.hasBuiltinReader(byContent) || formats.isPluginKind(byContent)) return byContent;
    return kindUnknown;
}

// Only regular files are read: a folder is refused, and so are a pipe or a
// device, whose opening or reading might never end.
void checkReadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw EFOpenError("Cannot open file \"" + path + "\". Is a directory");
    if (!S_ISREG(st.st_mode)) throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    std::fclose(f);
}

EmbeddedMetadata embedded(const IOParams& params) {
    EmbeddedMetadata meta;
    meta.dpiX = params.dpiX > 0 ? params.dpiX : 72;
    meta.dpiY = params.dpiY > 0 ? params.dpiY : 72;
    if (iccColorSpace(params.iccProfile) == "RGB ") meta.icc = params.iccProfile;
    meta.iptc = params.iptc;
    meta.xmp = params.xmp;
    return meta;
}

} // namespace

LoadedImage readImageFile(const std::string& path, const IOParams& settings, const FormatSet& formats,
                          const LoadOptions& options) {
    checkReadable(path);
    const int kind = readerKind(path, formats);
    DecodedImage decoded;
    FileMetadata meta;
    bool orientationDone = false;
    switch (kind) {
        case kindJpeg:
            decoded = readJpeg(path, options.cmykThroughProfile);
            break;
        case kindTiff:
            decoded = readTiff(path, options.cmykThroughProfile);
            break;
        case kindPng:
            decoded = readPng(path);
            break;
        case kindGif:
            decoded = readGif(path);
            break;
        case kindBmp:
            decoded = readBmp(path);
            break;
        case kindPsd:
            decoded = readPsd(path, options.cmykThroughProfile);
            break;
        default:
            if (!formats.isPluginKind(kind))
                throw EInOutError("The file \"" + path + "\" is not a picture of a known format");
            decoded.bitmap = formats.readWithPlugin(kind, path, settings.rawCameraWhiteBalance);
            orientationDone = true; // the raw decoder turns the picture itself
            break;
    }
    if (kind == kindPng || kind == kindGif || kind == kindBmp) {
        meta = metadataFromExifBlock(decoded.exif);
        meta.xmp = decoded.xmp;
        meta.iptc = decoded.iptc;
    } else {
        meta = readFileMetadata(path);
    }

    LoadedImage result;
    result.params = settings;
    IOParams& p = result.params;
    // Converted, the pixels are sRGB now; an RGB profile that the conversion
    // refused (a damaged one) describes nothing that the output may claim.
    if (options.iccToSrgb && !decoded.icc.empty() &&
        (convertRgbToSrgb(decoded.bitmap, decoded.icc) || iccColorSpace(decoded.icc) == "RGB "))
        decoded.icc.clear();
    if (orientationDone) {
        if (meta.orientation > 1) setExifOrientation(meta, 1);
    } else if (settings.enableAdjustOrientation && meta.orientation >= 2 && meta.orientation <= 8) {
        decoded.bitmap = applyExifOrientation(std::move(decoded.bitmap), meta.orientation);
        setExifOrientation(meta, 1);
    }
    p.dpiX = decoded.dpiX > 0 ? decoded.dpiX : meta.dpiX > 0 ? meta.dpiX : 72;
    p.dpiY = decoded.dpiY > 0 ? decoded.dpiY : meta.dpiY > 0 ? meta.dpiY : p.dpiX;
    p.iptc = std::move(meta.iptc);
    p.xmp = std::move(meta.xmp);
    takeExif(p, std::move(meta));
    p.iccProfile = std::move(decoded.icc);
    if (decoded.hasTiffCompression) p.tiffCompression = decoded.tiffCompression;
    result.bitmap = std::move(decoded.bitmap);
    return result;
}

void writeImageFile(const std::string& path, FileFormat format, const Bitmap& bitmap, const IOParams& params) {
    if (format == FileFormat::Psd) {
        ImageView view;
        view.bitmap() = bitmap;
        view.params = params;
        writePsdFile(path, view);
        return;
    }
    if (bitmap.empty()) throw EInOutError("Cannot write an empty picture to \"" + path + "\"");
    EmbeddedMetadata meta = embedded(params);
    platform::AtomicFile file(path);
    switch (format) {
        case FileFormat::Jpeg: {
            meta.exif = buildExifBlock(params, bitmap.width(), bitmap.height(), true, kMaxJpegExifBlock);
            JpegSettings settings{params.jpegQuality, params.jpegOptimalHuffman, params.jpegProgressive};
            writeJpeg(file.stream(), bitmap, settings, meta, path);
            break;
        }
        case FileFormat::Tiff:
            file.closeStream();
            writeTiff(file.tempPath(), bitmap, params.tiffCompression, meta, path);
            storeTiffExif(file.tempPath(), params, path);
            break;
        case FileFormat::Png:
            meta.exif = buildExifBlock(params, bitmap.width(), bitmap.height(), false, 0x7FFFFFFF);
            writePng(file.stream(), bitmap, meta, path);
            break;
        case FileFormat::Bmp:
            writeBmp(file.stream(), bitmap, meta.dpiX, meta.dpiY, path);
            break;
        case FileFormat::Psd:
            break;
    }
    file.commit();
}

void writePsdFile(const std::string& path, const ImageView& view) {
    EmbeddedMetadata meta = embedded(view.params);
    platform::AtomicFile file(path);
    writePsd(file.stream(), view, meta, view.params.exifThumbnail, path);
    file.commit();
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

std::string makeExifThumbnail(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    // A picture so narrow that its thumbnail would be taller than a JPEG can be
    // (and far larger than an EXIF block can hold) gets none.
    const double height = std::round(static_cast<double>(bitmap.height()) * kExifThumbnailWidth / bitmap.width());
    if (height > 65500.0) return {};
    // A thumbnail is only looked at small: a plain quality keeps the EXIF block short.
    constexpr int kThumbnailQuality = 85;
    return encodeJpegToMemory(exifThumbnail(bitmap), kThumbnailQuality);
}

} // namespace imaging

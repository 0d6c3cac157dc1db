/*
 * Reads TIFF files into 8-bit RGB bitmaps through libtiff and writes 8-bit RGB TIFF files. Every
 * open gets its own error handler that keeps libtiff's first error text in a Messages object, and
 * the fail lambdas prefer that text over their own generic one. Reading takes one of two paths
 * after the first directory's layout is read: 8- or 16-bit stripped RGB, grey or CMYK goes row by
 * row, and every other layout goes through libtiff's RGBA reader. Writing goes through client
 * callbacks on a descriptor that the writer opens and closes itself, so the errno of the first
 * failing call can explain a write failure.
 */
#include "imaging/TiffCodec.h"

#include "imaging/ColorManagement.h"
#include "imaging/PixelMemory.h"
#include "platform/Exceptions.h"
#include "platform/SystemErrors.h"
#include "platform/UniqueFd.h"

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace imaging {

namespace {

// Given to libtiff as handler user data, so it must outlive the TIFF handle that reports into it.
struct Messages {
    std::string firstError;
};

// libtiff refuses an orientation other than 1 to 8 and reads on without it. The
// pixels are read in their stored order whatever it says, and the metadata
// reader counts such an orientation as upright, so it is no fault of the file.
bool isBadOrientation(const char* fmt, va_list ap) {
    // The message carries three arguments: module name, value, tag name. A copy of the list is
    // walked so that `ap` is still whole for vsnprintf in onError.
    if (std::strcmp(fmt, "%s: Bad value %u for \"%s\" tag") != 0) return false;
    va_list copy;
    va_copy(copy, ap);
    va_arg(copy, const char*);
    va_arg(copy, unsigned);
    const char* tag = va_arg(copy, const char*);
    va_end(copy);
    return tag != nullptr && std::strcmp(tag, "Orientation") == 0;
}

// Only the first error is kept; later ones and the orientation complaint are dropped. Returning 1
// tells libtiff the message was handled.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<Messages*>(user);
    if (messages->firstError.empty() && !isBadOrientation(fmt, ap)) {
        // Longer messages are cut to 511 characters by vsnprintf.
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, fmt, ap);
        messages->firstError = buffer;
        (void)module;
    }
    return 1;
}

// Warnings are swallowed entirely.
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Lets a TiffPtr close its handle on every way out of a function, throws included.
struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handlers are attached through per-open options, which may be freed once the open call has
// returned.
TiffPtr openTiff(const std::string& path, const char* mode, Messages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
    TiffPtr tif(TIFFOpenExt(path.c_str(), mode, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// The file that the writer fills, written through calls of our own: libtiff's
// messages say only that a write failed ("Write error at scanline 42"), while
// the system's error number of the first failing call says why (a full disk).
struct WriteTarget {
    // Not owned here: targetClose leaves it open.
    int fd = -1;
    // The errno of the first failing callback; 0 while none has failed.
    int error = 0;
};

WriteTarget& targetOf(thandle_t handle) {
    return *static_cast<WriteTarget*>(handle);
}

// Retries on EINTR; on failure returns -1 and keeps the first errno.
tmsize_t targetRead(thandle_t handle, void* data, tmsize_t size) {
    WriteTarget& target = targetOf(handle);
    ssize_t n;
    do {
        n = ::read(target.fd, data, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && target.error == 0) target.error = errno;
    return n;
}

// A write may take only part of the data, so it loops until every byte is out: for 8192 bytes with
// 4096 written, it goes round again with 4096 left. A write of zero bytes counts as EIO, so the
// loop cannot spin forever.
tmsize_t targetWrite(thandle_t handle, void* data, tmsize_t size) {
    WriteTarget& target = targetOf(handle);
    const char* at = static_cast<const char*>(data);
    for (tmsize_t left = size; left > 0;) {
        const ssize_t n = ::write(target.fd, at, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (target.error == 0) target.error = n < 0 ? errno : EIO;
            return -1;
        }
        at += n;
        left -= n;
    }
    return size;
}

toff_t targetSeek(thandle_t handle, toff_t offset, int whence) {
    WriteTarget& target = targetOf(handle);
    const off_t at = ::lseek(target.fd, static_cast<off_t>(offset), whence);
    if (at < 0 && target.error == 0) target.error = errno;
    // A failed lseek gives -1, which the cast turns into the largest toff_t.
    return static_cast<toff_t>(at);
}

// A failed fstat reports size 0 and records no error.
toff_t targetSize(thandle_t handle) {
    struct stat st {};
    return ::fstat(targetOf(handle).fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// writeTiff closes the descriptor itself so that it can check the result of close.
int targetClose(thandle_t) {
    return 0; // the descriptor is the writer's
}

// Returning 0 means the file is not mapped, so libtiff uses the read and seek callbacks.
int noMapping(thandle_t, void**, toff_t*) {
    return 0;
}

void noUnmapping(thandle_t, void*, toff_t) {}

// `name` serves only as the file name in libtiff's messages; target and messages must outlive the
// returned handle.
TiffPtr createTiff(const std::string& name, WriteTarget& target, Messages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
    TiffPtr tif(TIFFClientOpenExt(name.c_str(), "w", &target, targetRead, targetWrite, targetSeek, targetClose,
                                  targetSize, noMapping, noUnmapping, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// Returns 0 for a missing tag, a value that is not positive (NaN included), one above 1e6, or a
// unit that is neither inch nor centimetre. Example: 118.11 per cm times 2.54 is 300.0, rounded to
// 300.
int resolutionDpi(TIFF* tif, ttag_t tag, std::uint16_t unit) {
    float value = 0;
    if (!TIFFGetField(tif, tag, &value) || !(value > 0) || value > 1e6f) return 0;
    if (unit == RESUNIT_CENTIMETER)
        value *= 2.54f;
    else if (unit != RESUNIT_INCH)
        return 0;
    return static_cast<int>(value + 0.5f);
}

// What the first directory says about the picture's layout.
struct TiffLayout {
    // Width and height stay 0 when their tags are missing; the other fields take libtiff's
    // defaults.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t spp = 1;
    std::uint16_t bps = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t inkset = INKSET_CMYK;
    std::uint16_t unit = RESUNIT_INCH;

    // Tests use >= so extra samples such as alpha are allowed and ignored.
    bool rgb() const { return photometric == PHOTOMETRIC_RGB && spp >= 3; }
    bool grey() const {
        return (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1;
    }
    bool cmyk() const { return photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp >= 4; }
};

TiffLayout readLayout(TIFF* t) {
    TiffLayout l;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &l.unit);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &l.inkset);
    // Without a photometric tag, three or more samples are taken as RGB, fewer as grey.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return l;
}

// Resolution, embedded profile and compression, which travel with the picture.
void readDescription(TIFF* t, const TiffLayout& l, DecodedImage& result) {
    result.dpiX = resolutionDpi(t, TIFFTAG_XRESOLUTION, l.unit);
    result.dpiY = resolutionDpi(t, TIFFTAG_YRESOLUTION, l.unit);
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        result.icc.assign(static_cast<const char*>(icc), iccLength);
    // Compression schemes other than LZW and PackBits are reported as None.
    result.hasTiffCompression = true;
    result.tiffCompression = l.compression == COMPRESSION_LZW        ? TiffCompression::Lzw
                             : l.compression == COMPRESSION_PACKBITS ? TiffCompression::PackBits
                                                                     : TiffCompression::None;
}

// Strips of 8- or 16-bit RGB, grey or CMYK samples in one plane are read row
// by row straight into the picture; every other layout goes through libtiff's
// RGBA reader.
bool readableByRows(TIFF* t, const TiffLayout& l) {
    return !TIFFIsTiled(t) && l.planar == PLANARCONFIG_CONTIG && l.sampleFormat == SAMPLEFORMAT_UINT &&
           (l.bps == 8 || l.bps == 16) && (l.rgb() || l.grey() || l.cmyk()) && l.compression != COMPRESSION_OJPEG;
}

template <class Fail>
void readRows(TIFF* t, const TiffLayout& l, const std::string& cmykProfile, Bitmap& bitmap, const Fail& fail) {
    const std::uint32_t width = l.width;
    const std::uint16_t spp = l.spp, bps = l.bps;
    tmsize_t lineSize = TIFFScanlineSize(t);
    const std::size_t needed = static_cast<std::size_t>(width) * spp * (bps / 8);
    // The line must hold every sample the loops below index: 100 pixels of 4 16-bit samples need
    // 800 bytes.
    if (lineSize <= 0 || static_cast<std::size_t>(lineSize) < needed) throw fail("bad scanline size");
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    std::vector<std::uint8_t> cmykRow(l.cmyk() ? static_cast<std::size_t>(width) * 4 : 0);
    std::unique_ptr<CmykConverter> converter;
    // One converter serves the whole picture and exists only for CMYK.
    if (l.cmyk()) converter = std::make_unique<CmykConverter>(cmykProfile, false);
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) throw fail("the picture data is damaged");
        std::uint8_t* out = bitmap.row(static_cast<int>(y));
        // The high byte of each sample (16-bit samples are in host order).
        auto sample = [&](std::uint32_t x, unsigned c) -> std::uint8_t {
            std::size_t i = static_cast<std::size_t>(x) * spp + c;
            if (bps == 8) return line[i];
            std::uint16_t v;
            std::memcpy(&v, &line[i * 2], 2);
            return static_cast<std::uint8_t>(v >> 8);
        };
        if (l.rgb()) {
            // Only exact 8-bit three-sample rows match the bitmap's 3 bytes per pixel and can be
            // copied whole.
            if (bps == 8 && spp == 3) {
                std::memcpy(out, line.data(), static_cast<std::size_t>(width) * 3);
            } else {
                for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                    out[0] = sample(x, 0);
                    out[1] = sample(x, 1);
                    out[2] = sample(x, 2);
                }
            }
        } else if (l.grey()) {
            for (std::uint32_t x = 0; x < width; ++x, out += 3) {
                std::uint8_t v = sample(x, 0);
                if (invert) v = static_cast<std::uint8_t>(255 - v);
                out[0] = out[1] = out[2] = v;
            }
        } else {
            // The first four samples are packed into a tight CMYK row for the converter; any
            // further samples are dropped.
            for (std::uint32_t x = 0; x < width; ++x)
                for (unsigned c = 0; c < 4; ++c) cmykRow[x * 4 + c] = sample(x, c);
            converter->convertRow(cmykRow.data(), out, static_cast<int>(width));
        }
    }
}

template <class Fail>
void readThroughRgba(TIFF* t, const TiffLayout& l, Bitmap& bitmap, const Fail& fail) {
    const std::uint32_t width = l.width, height = l.height;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message)) throw fail(message);
    TIFFRGBAImage img;
    // On refusal, libtiff writes its reason into `message`, which becomes the exception text.
    if (!TIFFRGBAImageBegin(&img, t, 1, message)) throw fail(message);
    // Keep the stored row order; the EXIF orientation step turns it later.
    img.req_orientation = img.orientation;
    // Left uninitialised: the decoder fills it, and a file whose header
    // claims far more than its data holds fails before touching most of it.
    const PixelBuffer<std::uint32_t> raster = allocatePixels<std::uint32_t>(static_cast<std::size_t>(width) * height);
    int ok = TIFFRGBAImageGet(&img, raster.get(), width, height);
    // Ended before `ok` is checked, so the reader's state is released on failure too.
    TIFFRGBAImageEnd(&img);
    if (!ok) throw fail("the picture data is damaged");
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = bitmap.row(static_cast<int>(y));
        const std::uint32_t* in = raster.get() + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
            out[1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
            out[2] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
        }
    }
}

} // namespace

DecodedImage readTiff(const std::string& path, bool cmykThroughProfile) {
    {
        // A separate fopen gives a clear errno reason when the file cannot be opened at all,
        // before libtiff's own messages come into play.
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
        std::fclose(probe);
    }
    Messages messages;
    auto fail = [&](const std::string& what) {
        std::string detail = messages.firstError.empty() ? what : messages.firstError;
        return EInOutError("Cannot read the TIFF file \"" + path + "\": " + detail);
    };
    TiffPtr tif = openTiff(path, "r", messages);
    if (!tif) throw fail("not a TIFF file");
    TIFF* t = tif.get();

    const TiffLayout layout = readLayout(t);
    // The size is checked before the bitmap is allocated.
    if (const char* fault = pictureSizeFault(layout.width, layout.height)) throw fail(fault);
    DecodedImage result;
    readDescription(t, layout, result);
    result.bitmap = Bitmap(static_cast<int>(layout.width), static_cast<int>(layout.height));
    if (readableByRows(t, layout)) {
        // The embedded profile reaches the converter only when asked for; after conversion the
        // pixels are RGB, so a CMYK profile no longer describes them and is cleared.
        readRows(t, layout, cmykThroughProfile ? result.icc : std::string(), result.bitmap, fail);
        if (layout.cmyk()) result.icc.clear();
    } else {
        readThroughRgba(t, layout, result.bitmap, fail);
        // libtiff's RGBA reader has already converted separated pixels, so their profile is
        // dropped as well.
        if (layout.photometric == PHOTOMETRIC_SEPARATED) result.icc.clear();
    }
    // libtiff may report an error and still read on, so any recorded error fails the whole read.
    if (!messages.firstError.empty()) throw fail(messages.firstError);
    if (iccColorSpace(result.icc) != "RGB ") {
        // A grey profile still describes grey pixels expanded to RGB; keep only RGB ones.
        result.icc.clear();
    }
    return result;
}

void writeTiff(const std::string& fileName, const Bitmap& bitmap, TiffCompression compression,
               const EmbeddedMetadata& metadata, const std::string& name) {
    // Checked before the file is opened, so an empty picture never truncates an existing file.
    if (bitmap.empty()) throw EInOutError("Cannot write an empty picture to \"" + name + "\"");
    // The descriptor is owned by UniqueFd, so it is closed on any throw; the mode is reduced by
    // the umask as usual.
    platform::UniqueFd fd(::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) throw platform::cannotCreateFile(name, errno);
    WriteTarget target{fd.get()};
    Messages messages;
    // The system's reason where a call on the file failed, else libtiff's.
    auto detail = [&](const std::string& what) {
        if (target.error != 0) return platform::systemErrorMessage(target.error);
        return messages.firstError.empty() ? what : messages.firstError;
    };
    auto fail = [&](const std::string& what) {
        return EInOutError("Cannot write the TIFF file \"" + name + "\": " + detail(what));
    };
    TiffPtr tif = createTiff(name, target, messages);
    if (!tif) throw platform::cannotCreateFile(name, detail("not a TIFF file"));
    TIFF* t = tif.get();
    std::uint16_t code = compression == TiffCompression::Lzw        ? COMPRESSION_LZW
                         : compression == TiffCompression::PackBits ? COMPRESSION_PACKBITS
                                                                    : COMPRESSION_NONE;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(bitmap.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(bitmap.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, code);
    // The horizontal predictor stores differences between neighbouring samples, which LZW
    // compresses better.
    if (code == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    // When the resolution is unknown, 72 dpi is written.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(metadata.dpiX > 0 ? metadata.dpiX : 72));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(metadata.dpiY > 0 ? metadata.dpiY : 72));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!metadata.icc.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()), metadata.icc.data());
    if (!metadata.xmp.empty())
        TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    if (!metadata.iptc.empty()) {
        std::string padded = metadata.iptc;
        // The IPTC data is padded to a multiple of 4 bytes, 10 becoming 12. When libtiff declares
        // the tag as LONG the count is in 4-byte units, so 12 bytes give a count of 3.
        padded.resize((padded.size() + 3) & ~std::size_t(3), '\0');
        const TIFFField* field = TIFFFieldWithTag(t, TIFFTAG_RICHTIFFIPTC);
        std::uint32_t count = static_cast<std::uint32_t>(padded.size());
        if (field && TIFFFieldDataType(field) == TIFF_LONG) count /= 4;
        TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, count, padded.data());
    }
    // The encoder may change the row it is given (the predictor works in
    // place), so every row goes through a scratch copy.
    std::vector<std::uint8_t> line(bitmap.stride());
    // Scanlines must be written in increasing order.
    for (int y = 0; y < bitmap.height(); ++y) {
        std::memcpy(line.data(), bitmap.row(y), line.size());
        if (TIFFWriteScanline(t, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw fail("the picture data could not be written");
    }
    if (!TIFFWriteDirectory(t)) throw fail("the directory could not be written");
    // Closing here, before the checks below, flushes the last data while target and messages can
    // still take its errors.
    TIFF* raw = tif.release();
    TIFFClose(raw);
    // detail() puts a recorded errno ahead of this text.
    if (!messages.firstError.empty() || target.error != 0) throw fail(messages.firstError);
    // The descriptor is released first so that UniqueFd does not close it a second time; an EINTR
    // from close is not treated as a failure.
    if (::close(fd.release()) != 0 && errno != EINTR) throw fail(platform::systemErrorMessage(errno));
}

} // namespace imaging

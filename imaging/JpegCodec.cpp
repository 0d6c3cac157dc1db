#include "imaging/JpegCodec.h"

#include "imaging/ColorManagement.h"
#include "imaging/JpegInput.h"
#include "imaging/MetadataIO.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace imaging {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The file ended without its end-of-image marker; whether the picture
    // data was complete is judged once decoding is done.
    bool endMissing = false;
    char endMessage[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean the picture data is truncated or damaged end the decoding
// as errors; harmless ones (extra bytes between the header's segments) are ignored.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
            // Also reported when only the final marker is missing, or when the
            // decoder reads ahead past the last byte of complete data. Data that
            // really ends too early shows as JWRN_HIT_MARKER, or in arithmetic
            // coding through the watch of the file's input.
            if (!err->endMissing) (*cinfo->err->format_message)(cinfo, err->endMessage);
            err->endMissing = true;
            break;
        case JWRN_EXTRANEOUS_DATA: {
            // Harmless between the segments of the header. After a scan they are
            // data that the decoder did not read: arithmetic-coded data is read
            // to its last byte unless it decoded to something else than was coded.
            const auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
            if (!cinfo->is_decompressor || !dinfo->arith_code || dinfo->input_scan_number == 0) break;
            (*cinfo->err->format_message)(cinfo, err->message);
            std::longjmp(err->jump, 1);
        }
        case JWRN_ARITH_BAD_CODE:
            // Arithmetic-coded data read on past the end of the file is made up:
            // that end is the fault to name.
            if (err->endMissing) {
                std::snprintf(err->message, sizeof err->message, "%s", err->endMessage);
                std::longjmp(err->jump, 1);
            }
            [[fallthrough]];
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            (*cinfo->err->format_message)(cinfo, err->message);
            std::longjmp(err->jump, 1);
        default:
            break;
    }
}

// A progressive file may hold many scans, each a pass over the whole picture;
// a damaged or hostile one with hundreds of them would keep the decoder busy
// for hours. Real files hold a dozen at most.
constexpr int kMaxScans = 500;

// An arithmetic-coded picture of more than kUnbackedPixelsAllowed pixels must
// hold at least one byte of scan data for every this many pixels. The coder
// takes almost nothing for an area of one colour, so without this a file of a
// hundred bytes, padded as it likes, claims a picture of gigabytes. Real
// photographs hold far more, even smooth ones enlarged and saved at quality 1
// (under 7,000 pixels a byte); the limit of a file is then some 25,000 bytes
// of memory for each of its bytes.
constexpr std::uint64_t kPixelsPerArithmeticByte = 8192;

struct ReadProgress {
    jpeg_progress_mgr pub{}; // first: libjpeg sees only this
    unsigned componentsScanned = 0;
};

// Called before each row that is decoded, in the first pass of a multi-scan
// file as in the rows of a single-scan one.
void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (dinfo->input_scan_number > kMaxScans) {
        std::snprintf(err->message, sizeof err->message, "the file holds more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
    auto* progress = reinterpret_cast<ReadProgress*>(cinfo->progress);
    for (int i = 0; i < dinfo->comps_in_scan; ++i)
        progress->componentsScanned |= 1u << dinfo->cur_comp_info[i]->component_index;
    watchArithmeticDecoding(dinfo);
}

void initErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.message[0] = '\0';
    err.endMessage[0] = '\0';
}

// After the whole input of a multi-scan file was absorbed: every coefficient
// of every component received its last refinement (progressive), or every
// component a scan (sequential, where a scan may hold one component). A file
// that ends early misses some.
bool allScansComplete(const jpeg_decompress_struct& cinfo, unsigned componentsScanned) {
    if (!cinfo.progressive_mode) return componentsScanned == (1u << cinfo.num_components) - 1;
    if (!cinfo.coef_bits) return false;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0) return false;
    return true;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

int densityToDpi(int unit, int density) {
    if (density <= 0) return 0;
    if (unit == 1) return density;
    if (unit == 2) return static_cast<int>(density * 2.54 + 0.5);
    return 0;
}

void writeSegment(j_compress_ptr cinfo, int marker, const std::string& header, const std::string& body) {
    jpeg_write_m_header(cinfo, marker, static_cast<unsigned>(header.size() + body.size()));
    for (char c : header) jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
    for (char c : body) jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
}

// Describes the bitmap as the encoder's input (8-bit RGB) and sets libjpeg's
// defaults for it; errors jump to the caller's handler.
void setRgbInput(jpeg_compress_struct& cinfo, const Bitmap& bitmap) {
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_RGB;
    jpeg_set_defaults(&cinfo);
}

// Encodes the bitmap's rows with a destination already set up; errors jump to
// the caller's handler.
void compressRows(jpeg_compress_struct& cinfo, const Bitmap& bitmap) {
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        unsigned n = 0;
        while (n < 16 && cinfo.next_scanline + n < cinfo.image_height) {
            rows[n] = const_cast<JSAMPROW>(bitmap.row(static_cast<int>(cinfo.next_scanline + n)));
            ++n;
        }
        jpeg_write_scanlines(&cinfo, rows, n);
    }
}

} // namespace

DecodedImage readJpeg(const std::string& path, bool cmykThroughProfile) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));

    DecodedImage result;
    std::vector<std::uint8_t> cmykRow;
    std::unique_ptr<CmykConverter> converter;
    // Everything that owns memory is made before the jump point, which an
    // error jumps back to without destructors.
    JpegFileInput input;
    ReadProgress progress;
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw EInOutError("Cannot read the JPEG file \"" + path + "\": " + err.message);
    }
    jpeg_create_decompress(&cinfo);
    progress.pub.progress_monitor = onProgress;
    cinfo.progress = &progress.pub;
    attachJpegFileInput(&cinfo, input, file.get());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const char* fault = pictureSizeFault(cinfo.image_width, cinfo.image_height);
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    if (!fault && cinfo.arith_code && pixels > kUnbackedPixelsAllowed &&
        jpegScanDataBytes(file.get()) < pixels / kPixelsPerArithmeticByte)
        fault = "the picture data is far too short for the picture's size";
    if (fault) {
        jpeg_destroy_decompress(&cinfo);
        throw EInOutError("Cannot read the JPEG file \"" + path + "\": " + fault);
    }

    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength) && icc) {
        result.icc.assign(reinterpret_cast<const char*>(icc), iccLength);
        std::free(icc);
    }
    if (cinfo.saw_JFIF_marker) {
        result.dpiX = densityToDpi(cinfo.density_unit, cinfo.X_density);
        result.dpiY = densityToDpi(cinfo.density_unit, cinfo.Y_density);
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;
    jpeg_start_decompress(&cinfo);
    // A multi-scan file was read whole by now; one that ended before its last
    // scan would give a picture with missing detail or colour.
    if (err.endMissing && jpeg_has_multiple_scans(&cinfo) && !allScansComplete(cinfo, progress.componentsScanned)) {
        std::snprintf(err.message, sizeof err.message, "%s", err.endMessage);
        std::longjmp(err.jump, 1);
    }

    result.bitmap = Bitmap(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    if (cmyk) {
        // Adobe writes CMYK inverted (0 = full ink); its marker says so.
        converter = std::make_unique<CmykConverter>(cmykThroughProfile ? result.icc : std::string(),
                                                    cinfo.saw_Adobe_marker != 0);
        cmykRow.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
        JSAMPROW row = cmykRow.data();
        while (cinfo.output_scanline < cinfo.output_height) {
            int y = static_cast<int>(cinfo.output_scanline);
            jpeg_read_scanlines(&cinfo, &row, 1);
            converter->convertRow(cmykRow.data(), result.bitmap.row(y), result.bitmap.width());
        }
    } else {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            unsigned n = 0;
            while (n < 16 && cinfo.output_scanline + n < cinfo.output_height) {
                rows[n] = result.bitmap.row(static_cast<int>(cinfo.output_scanline + n));
                ++n;
            }
            jpeg_read_scanlines(&cinfo, rows, n);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // The pixels are RGB now; a CMYK profile no longer describes them.
    if (cmyk) result.icc.clear();
    return result;
}

void writeJpeg(std::FILE* out, const Bitmap& bitmap, const JpegSettings& settings, const EmbeddedMetadata& metadata,
               const std::string& name) {
    if (bitmap.empty()) throw EInOutError("Cannot write an empty picture to \"" + name + "\"");
    jpeg_compress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        throw EInOutError("Cannot write the JPEG file \"" + name + "\": " + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    setRgbInput(cinfo, bitmap);
    int quality = settings.quality < 1 ? 1 : settings.quality > 100 ? 100 : settings.quality;
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = settings.optimalHuffman ? TRUE : FALSE;
    if (settings.progressive) jpeg_simple_progression(&cinfo);
    auto density = [](int dpi) { return static_cast<UINT16>(dpi < 1 ? 72 : dpi > 65535 ? 65535 : dpi); };
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = density(metadata.dpiX);
    cinfo.Y_density = density(metadata.dpiY);
    jpeg_start_compress(&cinfo, TRUE);
    if (!metadata.exif.empty() && metadata.exif.size() <= kMaxJpegExifBlock)
        writeSegment(&cinfo, JPEG_APP0 + 1, std::string("Exif\0\0", 6), metadata.exif);
    static const std::string xmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
    if (!metadata.xmp.empty() && metadata.xmp.size() + xmpHeader.size() <= 65533)
        writeSegment(&cinfo, JPEG_APP0 + 1, xmpHeader, metadata.xmp);
    if (!metadata.icc.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(metadata.icc.data()),
                               static_cast<unsigned>(metadata.icc.size()));
    if (!metadata.iptc.empty() && metadata.iptc.size() + 14 <= 65533)
        writeSegment(&cinfo, JPEG_APP0 + 13, std::string("Photoshop 3.0\0", 14),
                     photoshopResource(0x0404, metadata.iptc));
    compressRows(cinfo, bitmap);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
}

std::string encodeJpegToMemory(const Bitmap& bitmap, int quality) {
    if (bitmap.empty()) return {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo;
    ErrorManager err;
    initErrors(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw EInOutError(std::string("Cannot encode a JPEG picture: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    setRgbInput(cinfo, bitmap);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    compressRows(cinfo, bitmap);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

} // namespace imaging

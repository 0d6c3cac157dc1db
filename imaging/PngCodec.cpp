#include "imaging/PngCodec.h"

#include "platform/Exceptions.h"
#include "platform/SystemErrors.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace imaging {

namespace {

struct ErrorState {
    char message[256];
};

[[noreturn]] void onError(png_structp png, png_const_charp text) {
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

const char* kXmpKeyword = "XML:com.adobe.xmp";

// Larger than any real ICC profile, EXIF block or XMP packet.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{16} << 20;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Walks the chunk list before libpng sees it: libpng sets aside a chunk's whole
// claimed length before it reads the data, so a chunk that claims more than the
// file holds, or an ancillary one larger than any real one, is refused here.
// The reason, or empty when the list is sound that far.
std::string chunkListFault(std::FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) return {};
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t pos = 8;
    unsigned char header[8];
    std::string fault;
    while (pos + 8 <= size) {
        if (::fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8) break;
        const std::uint64_t length = be32(header);
        const bool idat = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (pos + 12 + length > size) {
            fault = "a chunk claims more data than the file holds";
            break;
        }
        if (!idat && length > kMaxChunkBytes) {
            fault = "a chunk is too large";
            break;
        }
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        pos += 12 + length;
    }
    std::rewind(file);
    return fault;
}

// What the reader's callbacks see: the error state, and whether libpng is
// inflating the picture data.
struct ReadState {
    ErrorState error; // first: the error callback takes the pointer as ErrorState
    bool inflatingRows = false;
};

// libpng only warns of a fault that zlib finds in the picture data once the
// last row is read, when it inflates the rest of the stream to its checksum: a
// damaged last block, or a checksum that does not match, which means rows were
// wrong. Such a warning ends the reading as an error, with libpng's message.
// Two warnings come after a complete stream whose checksum matched, and the
// picture is whole: data after the stream, or a stream longer than the rows.
void onReadWarning(png_structp png, png_const_charp text) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    if (!state->inflatingRows || std::strstr(text, "Extra compressed data") || std::strstr(text, "Too much image data"))
        return;
    std::snprintf(state->error.message, sizeof state->error.message, "%s", text);
    png_longjmp(png, 1);
}

} // namespace

DecodedImage readPng(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    if (const std::string fault = chunkListFault(file.get()); !fault.empty())
        throw EInOutError("Cannot read the PNG file \"" + path + "\": " + fault);
    DecodedImage result;
    std::vector<png_bytep> rows;
    ReadState state{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onReadWarning);
    if (!png) throw EInOutError("Cannot read the PNG file \"" + path + "\": out of memory");
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw EInOutError("Cannot read the PNG file \"" + path + "\": " + state.error.message);
    }
    if (!info) png_error(png, "out of memory");
    png_init_io(png, file.get());
    // The size is judged by the check that every reader makes, below.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // An ancillary chunk (text, profile, EXIF) is held whole in memory.
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    if (const char* fault = pictureSizeFault(width, height)) png_error(png, fault);
    int colorType = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_strip_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    int passes = png_set_interlace_handling(png);
    (void)passes;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) png_error(png, "unexpected row layout");

    result.bitmap = Bitmap(static_cast<int>(width), static_cast<int>(height));
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = result.bitmap.row(static_cast<int>(y));
    // libpng checks zlib's checksum (it is not told to ignore it), inflating
    // the stream to its end after the last row.
    state.inflatingRows = true;
    png_read_image(png, rows.data());
    state.inflatingRows = false;
    png_read_end(png, info);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        result.dpiX = static_cast<int>(resX * 0.0254 + 0.5);
        result.dpiY = static_cast<int>(resY * 0.0254 + 0.5);
    }
    png_charp iccName = nullptr;
    int iccCompression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLength) && icc)
        result.icc.assign(reinterpret_cast<const char*>(icc), iccLength);
#ifdef PNG_eXIf_SUPPORTED
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif)
        result.exif.assign(reinterpret_cast<const char*>(exif), exifLength);
#endif
    png_textp texts = nullptr;
    int textCount = 0;
    if (png_get_text(png, info, &texts, &textCount) > 0)
        for (int i = 0; i < textCount; ++i)
            if (std::strcmp(texts[i].key, kXmpKeyword) == 0 && texts[i].text)
                result.xmp.assign(texts[i].text, texts[i].itxt_length ? texts[i].itxt_length : texts[i].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

namespace {

// The stream that the PNG writer fills. libpng's own writing says only "Write
// Error"; the system's reason of the first failing write is kept here.
struct PngTarget {
    std::FILE* out;
    int error;
};

void failWrite(png_structp png, PngTarget& target) {
    if (target.error == 0) target.error = errno != 0 ? errno : EIO;
    png_error(png, "Write Error");
}

void writeToTarget(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, target->out) != length) failWrite(png, *target);
}

void flushTarget(png_structp png) {
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    if (std::fflush(target->out) != 0) failWrite(png, *target);
}

} // namespace

void writePng(std::FILE* out, const Bitmap& bitmap, const EmbeddedMetadata& metadata, const std::string& name) {
    if (bitmap.empty()) throw EInOutError("Cannot write an empty picture to \"" + name + "\"");
    // Everything that owns memory is made before the jump point: a write error
    // jumps back over whatever is made after it, without its destructor.
    std::vector<png_bytep> rows;
    std::vector<char> xmpText(metadata.xmp.begin(), metadata.xmp.end());
    xmpText.push_back('\0');
    ErrorState state{};
    PngTarget target{out, 0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!png) throw EInOutError("Cannot write the PNG file \"" + name + "\": out of memory");
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        const std::string reason =
            target.error != 0 ? platform::systemErrorMessage(target.error) : std::string(state.message);
        throw EInOutError("Cannot write the PNG file \"" + name + "\": " + reason);
    }
    if (!info) png_error(png, "out of memory");
    png_set_write_fn(png, &target, writeToTarget, flushTarget);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()), static_cast<png_uint_32>(bitmap.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    // Pixels per metre; a resolution beyond a million dots per inch is stored as that.
    auto ppm = [](int dpi) { return static_cast<png_uint_32>((dpi > 0 ? std::min(dpi, 1000000) : 72) / 0.0254 + 0.5); };
    png_set_pHYs(png, info, ppm(metadata.dpiX), ppm(metadata.dpiY), PNG_RESOLUTION_METER);
    if (!metadata.icc.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(metadata.icc.data()),
                     static_cast<png_uint_32>(metadata.icc.size()));
#ifdef PNG_eXIf_SUPPORTED
    if (!metadata.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(metadata.exif.data())));
#endif
    png_text text{};
    if (!metadata.xmp.empty()) {
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>(kXmpKeyword);
        text.text = xmpText.data();
        text.itxt_length = metadata.xmp.size();
        text.lang = nullptr;
        text.lang_key = nullptr;
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    rows.resize(static_cast<std::size_t>(bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(bitmap.row(y));
    png_write_image(png, rows.data());
    // Everything of the info was written before the pixels; passing it again
    // would make libpng write the eXIf chunk a second time.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

} // namespace imaging

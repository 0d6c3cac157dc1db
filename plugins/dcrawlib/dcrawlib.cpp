// The camera-raw reader plug-in: decodes the raw files of digital cameras
// with LibRaw into 8-bit sRGB, behind the small C interface that the imaging
// layer defines (imaging/ReaderPluginInterface.h).

#include "imaging/ReaderPluginInterface.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

// KX_EXPORT gives each entry point C linkage and default visibility, so the host can find it in
// the shared library by its plain name.
#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The single format's extensions, lower case, without dots and separated by ';', as
// kxplugin_format_extensions hands them to the host.
const char* const kExtensions =
    "3fr;ari;arw;bay;cap;cr2;cr3;crw;dcr;dcs;dng;drf;eip;erf;fff;iiq;k25;kdc;mdc;mef;mos;mrw;"
    "nef;nrw;orf;pef;ptx;pxn;r3d;raf;raw;rw2;rwl;rwz;sr2;srf;srw;x3f";

// The text is cut to size - 1 bytes and always ends in NUL. A null buffer or a zero size is
// skipped, so a caller may pass no error buffer.
void setError(char* error, std::size_t size, const char* text) {
    if (error && size > 0) std::snprintf(error, size, "%s", text);
}

// LibRaw's reports of damaged data, which by default it prints on standard
// error beside the host's own error line. The first one is kept instead and
// becomes the read's error.
struct DataErrors {
    char first[128] = "";
};

// `data` is the DataErrors that was given to set_dataerror_handler. Only the first report is kept,
// and a negative offset is taken as the end of the file; offset 4096 gives "the picture data is
// damaged near byte 4096".
void onDataError(void* data, const char*, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    if (errors->first[0] != '\0') return;
    if (offset < 0)
        std::snprintf(errors->first, sizeof errors->first, "Unexpected end of file");
    else
        std::snprintf(errors->first, sizeof errors->first, "the picture data is damaged near byte %d", offset);
}

struct ImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

} // namespace

KX_EXPORT int kxplugin_interface_version(void) {
    return KXPLUGIN_INTERFACE_VERSION;
}

KX_EXPORT int kxplugin_format_count(void) {
    return 1;
}

// Format 0 is the only one; any other index gives nullptr.
KX_EXPORT const char* kxplugin_format_name(int index) {
    return index == 0 ? "Camera RAW" : nullptr;
}

KX_EXPORT const char* kxplugin_format_extensions(int index) {
    return index == 0 ? kExtensions : nullptr;
}

// Returns 0 with the picture in the buffer from allocate, or 1 with a message in `error`. That
// buffer must hold width * height * 3 bytes, because that is how many bytes are written into it.
KX_EXPORT int kxplugin_read_rgb8(int index, const char* path, int camera_white_balance, kxplugin_allocate_fn allocate,
                                 void* context, char* error, size_t error_size) {
    if (index != 0 || !path || !allocate) {
        setError(error, error_size, "invalid call");
        return 1;
    }
    try {
        auto raw = std::make_unique<LibRaw>();
        libraw_output_params_t& params = raw->imgdata.params;
        // The camera's white balance is used only on request, and automatic white balance is off
        // either way.
        params.use_camera_wb = camera_white_balance ? 1 : 0;
        params.use_camera_matrix = 1;
        params.use_auto_wb = 0;
        params.output_color = 1; // sRGB
        params.output_bps = 8;
        params.user_flip = -1; // the picture turned as the camera says
        DataErrors dataErrors;
        raw->set_dataerror_handler(onDataError, &dataErrors);
        int rc = raw->open_file(path);
        // Each step runs only when the one before it succeeded, so rc ends up holding the first
        // failure.
        if (rc == LIBRAW_SUCCESS) rc = raw->unpack();
        if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
        if (rc != LIBRAW_SUCCESS) {
            // A kept damage report is more exact than the general text for LibRaw's error code, so
            // it wins.
            setError(error, error_size, dataErrors.first[0] != '\0' ? dataErrors.first : libraw_strerror(rc));
            return 1;
        }
        // LibRaw goes on over damaged data, which the picture would show.
        if (dataErrors.first[0] != '\0') {
            setError(error, error_size, dataErrors.first);
            return 1;
        }
        int errc = 0;
        std::unique_ptr<libraw_processed_image_t, ImageFree> image(raw->dcraw_make_mem_image(&errc));
        if (!image || errc != LIBRAW_SUCCESS) {
            setError(error, error_size, errc ? libraw_strerror(errc) : "no picture");
            return 1;
        }
        // Any layout other than 8-bit RGB or 8-bit grey is refused before anything is allocated.
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (image->colors != 3 && image->colors != 1)) {
            setError(error, error_size, "unexpected picture layout");
            return 1;
        }
        const int width = image->width, height = image->height;
        unsigned char* out = allocate(context, width, height);
        if (!out) {
            setError(error, error_size, "no memory for the picture");
            return 1;
        }
        // The product is formed in size_t: 50000 x 50000 is 2.5 billion, which would overflow int.
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (image->colors == 3) {
            std::memcpy(out, image->data, pixels * 3);
        } else {
            // A grey picture is widened to RGB; a grey byte of 200 becomes 200, 200, 200.
            for (std::size_t i = 0; i < pixels; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = image->data[i];
        }
        return 0;
    } catch (const std::bad_alloc&) {
        setError(error, error_size, "out of memory");
    } catch (const std::exception& e) {
        setError(error, error_size, e.what());
    } catch (...) {
        setError(error, error_size, "decoding failed");
    }
    return 1;
}

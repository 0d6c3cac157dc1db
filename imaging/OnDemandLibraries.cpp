// The format libraries that only some runs need (TIFF, PNG and GIF files, ICC
// profiles) are opened when the imaging layer first calls one of their
// functions, not when a program starts: a run on a JPEG file never loads them,
// and loading is most of a small picture's start. The programs are not linked
// against them; each function that the imaging layer calls is defined here and
// hands its call on to the system's shared library of that name (the one that
// the distribution keeps up to date), opened by its shared-object name, which
// the build takes from the library it compiled against.

#include "platform/Exceptions.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#include <string>

namespace {

void* openLibrary(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw EInOutError(std::string("Cannot load the library ") + soname + ": " + ::dlerror());
    return handle;
}

// Each library is opened once and stays open for the life of the process.
#define KX_LIBRARY(name, soname)                         \
    void* name() {                                       \
        static void* const handle = openLibrary(soname); \
        return handle;                                   \
    }
KX_LIBRARY(tiffLibrary, KX_SONAME_TIFF)
KX_LIBRARY(pngLibrary, KX_SONAME_PNG)
KX_LIBRARY(gifLibrary, KX_SONAME_GIF)
KX_LIBRARY(lcmsLibrary, KX_SONAME_LCMS2)
#undef KX_LIBRARY

template <class Function>
Function librarySymbol(void* library, const char* name) {
    void* address = ::dlsym(library, name);
    if (!address) throw EInOutError(std::string("The library function ") + name + " is missing");
    return reinterpret_cast<Function>(address);
}

} // namespace

// The function `name` with the parameters `params` (as declared by the
// library's header) calls the library's own with the arguments `args`.
#define KX_CALL(library, name, args)                                              \
    static const auto forward = librarySymbol<decltype(&name)>(library(), #name); \
    return forward args;
#define KX_FORWARD(library, result, name, params, args) \
    result name params {                                \
        KX_CALL(library, name, args)                    \
    }
// The same for a function with a variable argument list, handed on to the
// library's function `vname` that takes a va_list.
#define KX_FORWARD_VARIADIC(library, name, vname, first, second)                        \
    int name(first a, second b, ...) {                                                  \
        static const auto forward = librarySymbol<decltype(&vname)>(library(), #vname); \
        std::va_list list;                                                              \
        va_start(list, b);                                                              \
        const int result = forward(a, b, list);                                         \
        va_end(list);                                                                   \
        return result;                                                                  \
    }
// The same for a function that does not return (it jumps back to a setjmp).
#define KX_FORWARD_NORETURN(library, name, params, args)                              \
    void name params {                                                                \
        static const auto forward = librarySymbol<decltype(&name)>(library(), #name); \
        forward args;                                                                 \
        __builtin_unreachable();                                                      \
    }

// ------------------------------------------------------------------ libtiff
KX_FORWARD(tiffLibrary, void, TIFFClose, (TIFF * t), (t))
KX_FORWARD(tiffLibrary, uint32_t, TIFFDefaultStripSize, (TIFF * t, uint32_t request), (t, request))
KX_FORWARD(tiffLibrary, TIFFDataType, TIFFFieldDataType, (const TIFFField* f), (f))
KX_FORWARD(tiffLibrary, const TIFFField*, TIFFFieldWithTag, (TIFF * t, uint32_t tag), (t, tag))
KX_FORWARD_VARIADIC(tiffLibrary, TIFFGetField, TIFFVGetField, TIFF*, uint32_t)
KX_FORWARD_VARIADIC(tiffLibrary, TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted, TIFF*, uint32_t)
KX_FORWARD_VARIADIC(tiffLibrary, TIFFSetField, TIFFVSetField, TIFF*, uint32_t)
KX_FORWARD(tiffLibrary, TIFF*, TIFFClientOpenExt,
           (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc readProc,
            TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc, TIFFSizeProc sizeProc,
            TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc, TIFFOpenOptions* options),
           (name, mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc, options))
KX_FORWARD(tiffLibrary, int, TIFFIsTiled, (TIFF * t), (t))
KX_FORWARD(tiffLibrary, TIFF*, TIFFOpenExt, (const char* name, const char* mode, TIFFOpenOptions* options),
           (name, mode, options))
KX_FORWARD(tiffLibrary, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
KX_FORWARD(tiffLibrary, void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
KX_FORWARD(tiffLibrary, void, TIFFOpenOptionsSetErrorHandlerExtR,
           (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
KX_FORWARD(tiffLibrary, void, TIFFOpenOptionsSetWarningHandlerExtR,
           (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
KX_FORWARD(tiffLibrary, int, TIFFRGBAImageBegin, (TIFFRGBAImage * image, TIFF* t, int stop, char message[1024]),
           (image, t, stop, message))
KX_FORWARD(tiffLibrary, void, TIFFRGBAImageEnd, (TIFFRGBAImage * image), (image))
KX_FORWARD(tiffLibrary, int, TIFFRGBAImageGet, (TIFFRGBAImage * image, uint32_t* raster, uint32_t w, uint32_t h),
           (image, raster, w, h))
KX_FORWARD(tiffLibrary, int, TIFFRGBAImageOK, (TIFF * t, char message[1024]), (t, message))
KX_FORWARD(tiffLibrary, int, TIFFReadScanline, (TIFF * t, void* buffer, uint32_t row, uint16_t sample),
           (t, buffer, row, sample))
KX_FORWARD(tiffLibrary, tmsize_t, TIFFScanlineSize, (TIFF * t), (t))
KX_FORWARD(tiffLibrary, int, TIFFWriteDirectory, (TIFF * t), (t))
KX_FORWARD(tiffLibrary, int, TIFFWriteScanline, (TIFF * t, void* buffer, uint32_t row, uint16_t sample),
           (t, buffer, row, sample))

// ------------------------------------------------------------------ libpng
KX_FORWARD(pngLibrary, png_infop, png_create_info_struct, (png_const_structrp p), (p))
KX_FORWARD(pngLibrary, png_structp, png_create_read_struct,
           (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),
           (version, errorData, onError, onWarning))
KX_FORWARD(pngLibrary, png_structp, png_create_write_struct,
           (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),
           (version, errorData, onError, onWarning))
KX_FORWARD(pngLibrary, void, png_destroy_read_struct, (png_structpp p, png_infopp info, png_infopp endInfo),
           (p, info, endInfo))
KX_FORWARD(pngLibrary, void, png_destroy_write_struct, (png_structpp p, png_infopp info), (p, info))
KX_FORWARD_NORETURN(pngLibrary, png_error, (png_const_structrp p, png_const_charp message), (p, message))
KX_FORWARD_NORETURN(pngLibrary, png_longjmp, (png_const_structrp p, int value), (p, value))
KX_FORWARD(pngLibrary, png_byte, png_get_color_type, (png_const_structrp p, png_const_inforp info), (p, info))
KX_FORWARD(pngLibrary, png_uint_32, png_get_eXIf_1,
           (png_const_structrp p, png_const_inforp info, png_uint_32* size, png_bytep* exif), (p, info, size, exif))
KX_FORWARD(pngLibrary, png_voidp, png_get_error_ptr, (png_const_structrp p), (p))
KX_FORWARD(pngLibrary, png_uint_32, png_get_iCCP,
           (png_const_structrp p, png_inforp info, png_charpp name, int* compression, png_bytepp profile,
            png_uint_32* length),
           (p, info, name, compression, profile, length))
KX_FORWARD(pngLibrary, png_voidp, png_get_io_ptr, (png_const_structrp p), (p))
KX_FORWARD(pngLibrary, png_uint_32, png_get_image_height, (png_const_structrp p, png_const_inforp info), (p, info))
KX_FORWARD(pngLibrary, png_uint_32, png_get_image_width, (png_const_structrp p, png_const_inforp info), (p, info))
KX_FORWARD(pngLibrary, png_uint_32, png_get_pHYs,
           (png_const_structrp p, png_const_inforp info, png_uint_32* x, png_uint_32* y, int* unit),
           (p, info, x, y, unit))
KX_FORWARD(pngLibrary, size_t, png_get_rowbytes, (png_const_structrp p, png_const_inforp info), (p, info))
KX_FORWARD(pngLibrary, int, png_get_text, (png_const_structrp p, png_inforp info, png_textp* text, int* count),
           (p, info, text, count))
KX_FORWARD(pngLibrary, void, png_init_io, (png_structrp p, png_FILE_p file), (p, file))
KX_FORWARD(pngLibrary, void, png_read_end, (png_structrp p, png_inforp info), (p, info))
KX_FORWARD(pngLibrary, void, png_read_image, (png_structrp p, png_bytepp image), (p, image))
KX_FORWARD(pngLibrary, void, png_read_info, (png_structrp p, png_inforp info), (p, info))
KX_FORWARD(pngLibrary, void, png_read_update_info, (png_structrp p, png_inforp info), (p, info))
KX_FORWARD(pngLibrary, void, png_set_IHDR,
           (png_const_structrp p, png_inforp info, png_uint_32 width, png_uint_32 height, int depth, int colourType,
            int interlace, int compression, int filter),
           (p, info, width, height, depth, colourType, interlace, compression, filter))
KX_FORWARD(pngLibrary, void, png_set_chunk_malloc_max, (png_structrp p, png_alloc_size_t most), (p, most))
KX_FORWARD(pngLibrary, void, png_set_compression_level, (png_structrp p, int level), (p, level))
KX_FORWARD(pngLibrary, void, png_set_eXIf_1, (png_const_structrp p, png_inforp info, png_uint_32 size, png_bytep exif),
           (p, info, size, exif))
KX_FORWARD(pngLibrary, void, png_set_expand, (png_structrp p), (p))
KX_FORWARD(pngLibrary, void, png_set_gray_to_rgb, (png_structrp p), (p))
KX_FORWARD(pngLibrary, void, png_set_iCCP,
           (png_const_structrp p, png_inforp info, png_const_charp name, int compression, png_const_bytep profile,
            png_uint_32 length),
           (p, info, name, compression, profile, length))
KX_FORWARD(pngLibrary, int, png_set_interlace_handling, (png_structrp p), (p))
KX_FORWARD(pngLibrary, jmp_buf*, png_set_longjmp_fn, (png_structrp p, png_longjmp_ptr jump, size_t size),
           (p, jump, size))
KX_FORWARD(pngLibrary, void, png_set_pHYs,
           (png_const_structrp p, png_inforp info, png_uint_32 x, png_uint_32 y, int unit), (p, info, x, y, unit))
KX_FORWARD(pngLibrary, void, png_set_scale_16, (png_structrp p), (p))
KX_FORWARD(pngLibrary, void, png_set_strip_alpha, (png_structrp p), (p))
KX_FORWARD(pngLibrary, void, png_set_text, (png_const_structrp p, png_inforp info, png_const_textp text, int count),
           (p, info, text, count))
KX_FORWARD(pngLibrary, void, png_set_user_limits, (png_structrp p, png_uint_32 width, png_uint_32 height),
           (p, width, height))
KX_FORWARD(pngLibrary, void, png_set_write_fn, (png_structrp p, png_voidp io, png_rw_ptr write, png_flush_ptr flush),
           (p, io, write, flush))
KX_FORWARD(pngLibrary, void, png_write_end, (png_structrp p, png_inforp info), (p, info))
KX_FORWARD(pngLibrary, void, png_write_image, (png_structrp p, png_bytepp image), (p, image))
KX_FORWARD(pngLibrary, void, png_write_info, (png_structrp p, png_const_inforp info), (p, info))

// ------------------------------------------------------------------ giflib
KX_FORWARD(gifLibrary, int, DGifCloseFile, (GifFileType * file, int* error), (file, error))
KX_FORWARD(gifLibrary, int, DGifGetExtension, (GifFileType * file, int* code, GifByteType** extension),
           (file, code, extension))
KX_FORWARD(gifLibrary, int, DGifGetExtensionNext, (GifFileType * file, GifByteType** extension), (file, extension))
KX_FORWARD(gifLibrary, int, DGifGetImageDesc, (GifFileType * file), (file))
KX_FORWARD(gifLibrary, int, DGifGetLine, (GifFileType * file, GifPixelType* line, int length), (file, line, length))
KX_FORWARD(gifLibrary, int, DGifGetRecordType, (GifFileType * file, GifRecordType* type), (file, type))
KX_FORWARD(gifLibrary, GifFileType*, DGifOpenFileName, (const char* name, int* error), (name, error))
KX_FORWARD(gifLibrary, const char*, GifErrorString, (int error), (error))

// ------------------------------------------------------------------ Little CMS
KX_FORWARD(lcmsLibrary, cmsBool, cmsCloseProfile, (cmsHPROFILE profile), (profile))
KX_FORWARD(lcmsLibrary, cmsHTRANSFORM, cmsCreateTransform,
           (cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output, cmsUInt32Number outputFormat,
            cmsUInt32Number intent, cmsUInt32Number flags),
           (input, inputFormat, output, outputFormat, intent, flags))
KX_FORWARD(lcmsLibrary, cmsHPROFILE, cmsCreate_sRGBProfile, (void), ())
KX_FORWARD(lcmsLibrary, void, cmsDeleteTransform, (cmsHTRANSFORM transform), (transform))
KX_FORWARD(lcmsLibrary, void, cmsDoTransform,
           (cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size),
           (transform, input, output, size))
KX_FORWARD(lcmsLibrary, cmsHPROFILE, cmsOpenProfileFromMem, (const void* bytes, cmsUInt32Number size), (bytes, size))
KX_FORWARD(lcmsLibrary, void, cmsSetLogErrorHandler, (cmsLogErrorHandlerFunction handler), (handler))

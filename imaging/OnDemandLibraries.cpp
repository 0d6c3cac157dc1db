// The format libraries that only some runs need (TIFF, PNG and GIF files, ICC
// profiles) are opened when the imaging layer first calls one of their
// functions, not when a program starts: a run on a JPEG file never loads them,
// and loading is most of a small picture's start. The programs are not linked
// against them; each function that the imaging layer calls is defined here and
// hands its call on to the system's shared library of that name (the one that
// the distribution keeps up to date), opened by its shared-object name, which
// the build takes from the library it compiled against.
//
// A library is checked once, when it is opened: its version where it tells it
// at run time (libtiff, libpng and Little CMS; giflib does not), which must not
// be older than the one the build compiled against, and every function of it
// that the imaging layer calls. A library that fails either is refused as a
// whole, naming its file, before any of its functions has run.

#include "platform/Exceptions.h"

#include <dlfcn.h>
#include <gif_lib.h>
#include <lcms2.h>
#include <link.h>
#include <png.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

// The functions of each library that the imaging layer calls, as
// F(library, result, name, parameters, arguments) for a plain function,
// V(library, name, va_list function, first, second) for one with a variable
// argument list (handed on to the library's function that takes a va_list), and
// N(library, name, parameters, arguments) for one that does not return (it jumps
// back to a setjmp). The parameters are those of the library's header.
#define KX_TIFF_FUNCTIONS(F, V, N, L)                                                                                \
    F(L, void, TIFFClose, (TIFF * t), (t))                                                                          \
    F(L, uint32_t, TIFFDefaultStripSize, (TIFF * t, uint32_t request), (t, request))                                \
    F(L, TIFFDataType, TIFFFieldDataType, (const TIFFField* f), (f))                                                \
    F(L, const TIFFField*, TIFFFieldWithTag, (TIFF * t, uint32_t tag), (t, tag))                                    \
    V(L, TIFFGetField, TIFFVGetField, TIFF*, uint32_t)                                                              \
    V(L, TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted, TIFF*, uint32_t)                                            \
    V(L, TIFFSetField, TIFFVSetField, TIFF*, uint32_t)                                                              \
    F(L, TIFF*, TIFFClientOpenExt,                                                                                  \
      (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc readProc,                            \
       TIFFReadWriteProc writeProc, TIFFSeekProc seekProc, TIFFCloseProc closeProc, TIFFSizeProc sizeProc,          \
       TIFFMapFileProc mapProc, TIFFUnmapFileProc unmapProc, TIFFOpenOptions* options),                             \
      (name, mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc, options))        \
    F(L, int, TIFFIsTiled, (TIFF * t), (t))                                                                         \
    F(L, TIFF*, TIFFOpenExt, (const char* name, const char* mode, TIFFOpenOptions* options), (name, mode, options)) \
    F(L, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())                                                        \
    F(L, void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))                                         \
    F(L, void, TIFFOpenOptionsSetErrorHandlerExtR,                                                                  \
      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))              \
    F(L, void, TIFFOpenOptionsSetWarningHandlerExtR,                                                                \
      (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))              \
    F(L, int, TIFFRGBAImageBegin, (TIFFRGBAImage * image, TIFF* t, int stop, char message[1024]),                   \
      (image, t, stop, message))                                                                                    \
    F(L, void, TIFFRGBAImageEnd, (TIFFRGBAImage * image), (image))                                                  \
    F(L, int, TIFFRGBAImageGet, (TIFFRGBAImage * image, uint32_t* raster, uint32_t w, uint32_t h),                  \
      (image, raster, w, h))                                                                                        \
    F(L, int, TIFFRGBAImageOK, (TIFF * t, char message[1024]), (t, message))                                        \
    F(L, int, TIFFReadScanline, (TIFF * t, void* buffer, uint32_t row, uint16_t sample), (t, buffer, row, sample))  \
    F(L, tmsize_t, TIFFScanlineSize, (TIFF * t), (t))                                                               \
    F(L, int, TIFFWriteDirectory, (TIFF * t), (t))                                                                  \
    F(L, int, TIFFWriteScanline, (TIFF * t, void* buffer, uint32_t row, uint16_t sample), (t, buffer, row, sample))

// libpng's functions. png_error and png_longjmp are N entries because they leave by longjmp. Each
// entry's return type and parameters must match the header. Otherwise the definition below
// declares a different function from the header's, decltype(&name) no longer names a single
// function, and the build fails.
#define KX_PNG_FUNCTIONS(F, V, N, L)                                                                                 \
    F(L, png_infop, png_create_info_struct, (png_const_structrp p), (p))                                            \
    F(L, png_structp, png_create_read_struct,                                                                       \
      (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),               \
      (version, errorData, onError, onWarning))                                                                     \
    F(L, png_structp, png_create_write_struct,                                                                      \
      (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),               \
      (version, errorData, onError, onWarning))                                                                     \
    F(L, void, png_destroy_read_struct, (png_structpp p, png_infopp info, png_infopp endInfo), (p, info, endInfo))  \
    F(L, void, png_destroy_write_struct, (png_structpp p, png_infopp info), (p, info))                              \
    N(L, png_error, (png_const_structrp p, png_const_charp message), (p, message))                                  \
    N(L, png_longjmp, (png_const_structrp p, int value), (p, value))                                                \
    F(L, png_byte, png_get_color_type, (png_const_structrp p, png_const_inforp info), (p, info))                    \
    F(L, png_uint_32, png_get_eXIf_1, (png_const_structrp p, png_const_inforp info, png_uint_32* size, png_bytep* exif), \
      (p, info, size, exif))                                                                                        \
    F(L, png_voidp, png_get_error_ptr, (png_const_structrp p), (p))                                                 \
    F(L, png_uint_32, png_get_iCCP,                                                                                 \
      (png_const_structrp p, png_inforp info, png_charpp name, int* compression, png_bytepp profile,                \
       png_uint_32* length),                                                                                        \
      (p, info, name, compression, profile, length))                                                                \
    F(L, png_voidp, png_get_io_ptr, (png_const_structrp p), (p))                                                    \
    F(L, png_uint_32, png_get_image_height, (png_const_structrp p, png_const_inforp info), (p, info))               \
    F(L, png_uint_32, png_get_image_width, (png_const_structrp p, png_const_inforp info), (p, info))                \
    F(L, png_uint_32, png_get_pHYs,                                                                                 \
      (png_const_structrp p, png_const_inforp info, png_uint_32* x, png_uint_32* y, int* unit), (p, info, x, y, unit)) \
    F(L, size_t, png_get_rowbytes, (png_const_structrp p, png_const_inforp info), (p, info))                        \
    F(L, int, png_get_text, (png_const_structrp p, png_inforp info, png_textp* text, int* count),                   \
      (p, info, text, count))                                                                                       \
    F(L, void, png_init_io, (png_structrp p, png_FILE_p file), (p, file))                                           \
    F(L, void, png_read_end, (png_structrp p, png_inforp info), (p, info))                                          \
    F(L, void, png_read_image, (png_structrp p, png_bytepp image), (p, image))                                      \
    F(L, void, png_read_info, (png_structrp p, png_inforp info), (p, info))                                         \
    F(L, void, png_read_update_info, (png_structrp p, png_inforp info), (p, info))                                  \
    F(L, void, png_set_IHDR,                                                                                        \
      (png_const_structrp p, png_inforp info, png_uint_32 width, png_uint_32 height, int depth, int colourType,     \
       int interlace, int compression, int filter),                                                                 \
      (p, info, width, height, depth, colourType, interlace, compression, filter))                                  \
    F(L, void, png_set_chunk_malloc_max, (png_structrp p, png_alloc_size_t most), (p, most))                        \
    F(L, void, png_set_compression_level, (png_structrp p, int level), (p, level))                                  \
    F(L, void, png_set_eXIf_1, (png_const_structrp p, png_inforp info, png_uint_32 size, png_bytep exif),           \
      (p, info, size, exif))                                                                                        \
    F(L, void, png_set_expand, (png_structrp p), (p))                                                               \
    F(L, void, png_set_gray_to_rgb, (png_structrp p), (p))                                                          \
    F(L, void, png_set_iCCP,                                                                                        \
      (png_const_structrp p, png_inforp info, png_const_charp name, int compression, png_const_bytep profile,       \
       png_uint_32 length),                                                                                         \
      (p, info, name, compression, profile, length))                                                                \
    F(L, int, png_set_interlace_handling, (png_structrp p), (p))                                                    \
    F(L, jmp_buf*, png_set_longjmp_fn, (png_structrp p, png_longjmp_ptr jump, size_t size), (p, jump, size))        \
    F(L, void, png_set_pHYs, (png_const_structrp p, png_inforp info, png_uint_32 x, png_uint_32 y, int unit),       \
      (p, info, x, y, unit))                                                                                        \
    F(L, void, png_set_scale_16, (png_structrp p), (p))                                                             \
    F(L, void, png_set_strip_alpha, (png_structrp p), (p))                                                          \
    F(L, void, png_set_text, (png_const_structrp p, png_inforp info, png_const_textp text, int count),              \
      (p, info, text, count))                                                                                       \
    F(L, void, png_set_user_limits, (png_structrp p, png_uint_32 width, png_uint_32 height), (p, width, height))    \
    F(L, void, png_set_write_fn, (png_structrp p, png_voidp io, png_rw_ptr write, png_flush_ptr flush),             \
      (p, io, write, flush))                                                                                        \
    F(L, void, png_write_end, (png_structrp p, png_inforp info), (p, info))                                         \
    F(L, void, png_write_image, (png_structrp p, png_bytepp image), (p, image))                                     \
    F(L, void, png_write_info, (png_structrp p, png_const_inforp info), (p, info))

// giflib's functions. Because giflib reports no version at run time, opening it checks only that
// these names are present.
#define KX_GIF_FUNCTIONS(F, V, N, L)                                                                                 \
    F(L, int, DGifCloseFile, (GifFileType * file, int* error), (file, error))                                       \
    F(L, int, DGifGetExtension, (GifFileType * file, int* code, GifByteType** extension), (file, code, extension))  \
    F(L, int, DGifGetExtensionNext, (GifFileType * file, GifByteType** extension), (file, extension))               \
    F(L, int, DGifGetImageDesc, (GifFileType * file), (file))                                                       \
    F(L, int, DGifGetLine, (GifFileType * file, GifPixelType* line, int length), (file, line, length))              \
    F(L, int, DGifGetRecordType, (GifFileType * file, GifRecordType* type), (file, type))                           \
    F(L, GifFileType*, DGifOpenFileName, (const char* name, int* error), (name, error))                             \
    F(L, const char*, GifErrorString, (int error), (error))

// The functions of Little CMS.
#define KX_LCMS_FUNCTIONS(F, V, N, L)                                                                                \
    F(L, cmsBool, cmsCloseProfile, (cmsHPROFILE profile), (profile))                                                \
    F(L, cmsHTRANSFORM, cmsCreateTransform,                                                                         \
      (cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output, cmsUInt32Number outputFormat,            \
       cmsUInt32Number intent, cmsUInt32Number flags),                                                              \
      (input, inputFormat, output, outputFormat, intent, flags))                                                    \
    F(L, cmsHPROFILE, cmsCreate_sRGBProfile, (void), ())                                                            \
    F(L, void, cmsDeleteTransform, (cmsHTRANSFORM transform), (transform))                                          \
    F(L, void, cmsDoTransform, (cmsHTRANSFORM transform, const void* input, void* output, cmsUInt32Number size),    \
      (transform, input, output, size))                                                                             \
    F(L, cmsHPROFILE, cmsOpenProfileFromMem, (const void* bytes, cmsUInt32Number size), (bytes, size))              \
    F(L, void, cmsSetLogErrorHandler, (cmsLogErrorHandlerFunction handler), (handler))

namespace {

// The names that a library must hold: those of the list (a variadic function's
// va_list twin, which is the one called).
#define KX_NAME(library, result, name, params, args) #name,
// A variadic entry contributes its va_list twin, for example TIFFVGetField for TIFFGetField,
// because that is the name the forwarder looks up. The library is never asked for the variadic
// name itself.
#define KX_VA_NAME(library, name, vname, first, second) #vname,
// A function that does not return is checked under its own name.
#define KX_NORETURN_NAME(library, name, params, args) #name,
// Each array holds, in list order, every name that Library's constructor resolves at opening. The
// fourth argument, `_`, is a placeholder: these name macros ignore the library accessor that only
// the forwarders use.
constexpr const char* kTiffFunctions[] = {KX_TIFF_FUNCTIONS(KX_NAME, KX_VA_NAME, KX_NORETURN_NAME, _)};
constexpr const char* kPngFunctions[] = {KX_PNG_FUNCTIONS(KX_NAME, KX_VA_NAME, KX_NORETURN_NAME, _)};
constexpr const char* kGifFunctions[] = {KX_GIF_FUNCTIONS(KX_NAME, KX_VA_NAME, KX_NORETURN_NAME, _)};
constexpr const char* kLcmsFunctions[] = {KX_LCMS_FUNCTIONS(KX_NAME, KX_VA_NAME, KX_NORETURN_NAME, _)};
#undef KX_NAME
#undef KX_VA_NAME
#undef KX_NORETURN_NAME

// unique_ptr calls this only for a non-null handle, and below it runs only when the constructor
// throws before release().
struct HandleCloser {
    void operator()(void* handle) const { ::dlclose(handle); }
};

// A version as three numbers, compared in order.
struct Version {
    // The fields default to zero, so text that cannot be parsed reads as 0.0.0.
    unsigned major = 0, minor = 0, micro = 0;
    // The defaulted comparison goes field by field in declaration order, comparing numbers rather
    // than text, so 1.6.40 is newer than 1.6.9.
    friend auto operator<=>(const Version&, const Version&) = default;
    std::string text() const {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    }
};

// Declared ahead so that the VersionCheck type can take a Library.
class Library;
// Throws when the opened library is older than the one the build compiled against.
using VersionCheck = void (*)(const Library&);

// One library, opened and checked, open for the life of the process.
class Library {
public:
    // RTLD_NOW binds all of the library's own symbols at opening, so an unresolved dependency
    // fails here rather than at some later call.
    Library(const char* soname, std::span<const char* const> functions, VersionCheck checkVersion) {
        // Holding the handle in a unique_ptr closes it again when the version check or a lookup
        // below throws.
        std::unique_ptr<void, HandleCloser> handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
        if (!handle) throw EInOutError(std::string("Cannot load the library ") + soname + ": " + ::dlerror());
        handle_ = handle.get();
        // The soname stays the name in messages when dlinfo cannot give the path.
        file_ = soname;
        link_map* map = nullptr;
        // The link map gives the path of the file that the loader actually chose, so error
        // messages name that file.
        if (::dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
            file_ = map->l_name;
        // The version is checked first and then every listed function. If either throws, the
        // constructor is left, the handle is closed, and the function-local static stays
        // unconstructed.
        if (checkVersion) checkVersion(*this);
        // The addresses are thrown away because this pass only checks them. Each forwarder looks
        // its own address up again.
        for (const char* name : functions) function(name);
        // From here on the handle belongs to Library. Library has no destructor, so the library
        // stays open until the process ends.
        handle.release();
    }
    // Copying is deleted, so each library's handle sits in exactly one object.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& file() const { return file_; }

    // Used by the checks, the version functions and the forwarders alike. A missing name throws an
    // error that names the file.
    void* function(const char* name) const {
        void* address = ::dlsym(handle_, name);
        if (!address) throw EInOutError(std::string("The library function ") + name + " is missing from " + file_);
        return address;
    }

    // A version equal to or newer than the build's passes.
    void requireVersion(const Version& found, const Version& built) const {
        if (found < built)
            throw EInOutError("The library " + file_ + " is version " + found.text() + ", older than " +
                              built.text() + ", which this program was built against");
    }

private:
    void* handle_ = nullptr;
    std::string file_;
};

// "X.Y.Z" after the word "Version" in libtiff's version text.
Version tiffVersion(const char* text) {
    // Null text, text without "Version " or an unparsed field leaves the version at 0.0.0, or
    // leaves the trailing fields at 0.
    Version v;
    const char* at = text ? std::strstr(text, "Version ") : nullptr;
    // Adding 8 skips the eight characters of "Version ". For example, "...Version 4.5.1..." reads
    // as 4.5.1.
    if (at) std::sscanf(at + 8, "%u.%u.%u", &v.major, &v.minor, &v.micro);
    return v;
}

// libpng and Little CMS give their versions as numbers of the form
// major * 10000 + minor * 100 + micro and major * 1000 + minor * 10 + micro.
Version pngVersion(unsigned long number) {
    // For example, 10640 gives 1, 64 % 100... that is, 10640 / 10000 = 1, 10640 / 100 % 100 = 6
    // and 10640 % 100 = 40, so 1.6.40.
    return {static_cast<unsigned>(number / 10000), static_cast<unsigned>(number / 100 % 100),
            static_cast<unsigned>(number % 100)};
}
Version lcmsVersion(unsigned long number) {
    // For example, 2160 gives 2160 / 1000 = 2, 216 % 100 = 16 and 2160 % 10 = 0, so 2.16.0.
    return {static_cast<unsigned>(number / 1000), static_cast<unsigned>(number / 10 % 100),
            static_cast<unsigned>(number % 10)};
}

// Compares the version text that the loaded library reports with the header's text compiled into
// the program.
void checkTiffVersion(const Library& library) {
    // TIFFGetVersion is looked up directly, because it is not in the list and has no forwarder.
    const auto get = reinterpret_cast<decltype(&TIFFGetVersion)>(library.function("TIFFGetVersion"));
    library.requireVersion(tiffVersion(get()), tiffVersion(TIFFLIB_VERSION_STR));
}
void checkPngVersion(const Library& library) {
    const auto get =
        reinterpret_cast<decltype(&png_access_version_number)>(library.function("png_access_version_number"));
    // PNG_LIBPNG_VER is the header's number at build time, and the loaded library's number is read
    // through its own function.
    library.requireVersion(pngVersion(get()), pngVersion(PNG_LIBPNG_VER));
}
void checkLcmsVersion(const Library& library) {
    const auto get = reinterpret_cast<decltype(&cmsGetEncodedCMMversion)>(library.function("cmsGetEncodedCMMversion"));
    // The library returns an int. A value that is not positive reads as 0.0.0, which is older than
    // any build version, so the library is refused.
    const int found = get();
    library.requireVersion(lcmsVersion(found > 0 ? static_cast<unsigned long>(found) : 0), lcmsVersion(LCMS_VERSION));
}

// Each library is opened once and stays open for the life of the process; a
// library that fails to open is tried again by the next call.
#define KX_LIBRARY(name, soname, functions, check)                  \
    const Library& name() {                                         \
        static const Library library(soname, functions, check);     \
        return library;                                             \
    }
// The first call to any forwarder of a library runs its accessor and so opens and checks that
// library. Under the language's rules for function-local statics, this initialisation happens once
// even when several threads call at the same time.
KX_LIBRARY(tiffLibrary, KX_SONAME_TIFF, kTiffFunctions, checkTiffVersion)
KX_LIBRARY(pngLibrary, KX_SONAME_PNG, kPngFunctions, checkPngVersion)
KX_LIBRARY(gifLibrary, KX_SONAME_GIF, kGifFunctions, nullptr)
KX_LIBRARY(lcmsLibrary, KX_SONAME_LCMS2, kLcmsFunctions, checkLcmsVersion)
#undef KX_LIBRARY

} // namespace

// The function `name` with the parameters `params` calls the library's own
// with the arguments `args`.
#define KX_FORWARD(library, result, name, params, args)                                           \
    result name params {                                                                          \
        static const auto forward = reinterpret_cast<decltype(&name)>(library().function(#name)); \
        return forward args;                                                                      \
    }
// The functions given as V entries all return int. This takes the two fixed arguments, gathers the
// rest into a va_list and passes them on to the library's va_list twin.
#define KX_FORWARD_VARIADIC(library, name, vname, first, second)                                    \
    int name(first a, second b, ...) {                                                              \
        static const auto forward = reinterpret_cast<decltype(&vname)>(library().function(#vname)); \
        std::va_list list;                                                                          \
        va_start(list, b);                                                                          \
        const int result = forward(a, b, list);                                                     \
        va_end(list);                                                                               \
        return result;                                                                              \
    }
// png_error and png_longjmp leave by longjmp. __builtin_unreachable tells the compiler that
// control never comes back after the forwarded call.
#define KX_FORWARD_NORETURN(library, name, params, args)                                          \
    void name params {                                                                            \
        static const auto forward = reinterpret_cast<decltype(&name)>(library().function(#name)); \
        forward args;                                                                             \
        __builtin_unreachable();                                                                  \
    }

// These expansions are the program's own definitions of every listed library function, taking
// their linkage from the headers' declarations, so the imaging layer's calls link here. Each
// forwarder resolves its target in a static on its first call. If opening or checking throws
// EInOutError, the exception reaches the caller and the next call tries again.
KX_TIFF_FUNCTIONS(KX_FORWARD, KX_FORWARD_VARIADIC, KX_FORWARD_NORETURN, tiffLibrary)
KX_PNG_FUNCTIONS(KX_FORWARD, KX_FORWARD_VARIADIC, KX_FORWARD_NORETURN, pngLibrary)
KX_GIF_FUNCTIONS(KX_FORWARD, KX_FORWARD_VARIADIC, KX_FORWARD_NORETURN, gifLibrary)
KX_LCMS_FUNCTIONS(KX_FORWARD, KX_FORWARD_VARIADIC, KX_FORWARD_NORETURN, lcmsLibrary)

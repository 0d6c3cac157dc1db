/* Stand-ins for the TIFF, PNG, GIF and Little CMS libraries that the engine
 * opens on first use. A test puts one into its temporary folder under a real
 * library's file name and points the loader's search path there, so that a
 * run meets a library that is older than the build's or lacks a function.
 *
 * Built as STANDIN_OLD: the versions of libtiff 4.0.0, libpng 1.2.0 and
 * Little CMS 2.0, and nothing else. Otherwise: versions newer than any real
 * one, and every function that the engine looks up but one of each library
 * (TIFFOpenExt, png_set_longjmp_fn, GifErrorString, cmsDoTransform). Only
 * the names count: the engine refuses such a library before it calls any of
 * them. */

#ifdef STANDIN_OLD

const char* TIFFGetVersion(void) { return "LIBTIFF, Version 4.0.0\nCopyright (c) stand-in"; }
unsigned int png_access_version_number(void) { return 10200; }
int cmsGetEncodedCMMversion(void) { return 2000; }

#else

const char* TIFFGetVersion(void) { return "LIBTIFF, Version 99.0.0\nCopyright (c) stand-in"; }
unsigned int png_access_version_number(void) { return 990000; }
int cmsGetEncodedCMMversion(void) { return 99000; }

#define STANDIN(name) \
    void name(void) {}

STANDIN(TIFFClose)
STANDIN(TIFFDefaultStripSize)
STANDIN(TIFFFieldDataType)
STANDIN(TIFFFieldWithTag)
STANDIN(TIFFVGetField)
STANDIN(TIFFVGetFieldDefaulted)
STANDIN(TIFFVSetField)
STANDIN(TIFFClientOpenExt)
STANDIN(TIFFIsTiled)
STANDIN(TIFFOpenOptionsAlloc)
STANDIN(TIFFOpenOptionsFree)
STANDIN(TIFFOpenOptionsSetErrorHandlerExtR)
STANDIN(TIFFOpenOptionsSetWarningHandlerExtR)
STANDIN(TIFFRGBAImageBegin)
STANDIN(TIFFRGBAImageEnd)
STANDIN(TIFFRGBAImageGet)
STANDIN(TIFFRGBAImageOK)
STANDIN(TIFFReadScanline)
STANDIN(TIFFScanlineSize)
STANDIN(TIFFWriteDirectory)
STANDIN(TIFFWriteScanline)

STANDIN(png_create_info_struct)
STANDIN(png_create_read_struct)
STANDIN(png_create_write_struct)
STANDIN(png_destroy_read_struct)
STANDIN(png_destroy_write_struct)
STANDIN(png_error)
STANDIN(png_longjmp)
STANDIN(png_get_color_type)
STANDIN(png_get_eXIf_1)
STANDIN(png_get_error_ptr)
STANDIN(png_get_iCCP)
STANDIN(png_get_io_ptr)
STANDIN(png_get_image_height)
STANDIN(png_get_image_width)
STANDIN(png_get_pHYs)
STANDIN(png_get_rowbytes)
STANDIN(png_get_text)
STANDIN(png_init_io)
STANDIN(png_read_end)
STANDIN(png_read_image)
STANDIN(png_read_info)
STANDIN(png_read_update_info)
STANDIN(png_set_IHDR)
STANDIN(png_set_chunk_malloc_max)
STANDIN(png_set_compression_level)
STANDIN(png_set_eXIf_1)
STANDIN(png_set_expand)
STANDIN(png_set_gray_to_rgb)
STANDIN(png_set_iCCP)
STANDIN(png_set_interlace_handling)
STANDIN(png_set_pHYs)
STANDIN(png_set_scale_16)
STANDIN(png_set_strip_alpha)
STANDIN(png_set_text)
STANDIN(png_set_write_fn)
STANDIN(png_set_user_limits)
STANDIN(png_write_end)
STANDIN(png_write_image)
STANDIN(png_write_info)

STANDIN(DGifCloseFile)
STANDIN(DGifGetExtension)
STANDIN(DGifGetExtensionNext)
STANDIN(DGifGetImageDesc)
STANDIN(DGifGetLine)
STANDIN(DGifGetRecordType)
STANDIN(DGifOpenFileName)

STANDIN(cmsCloseProfile)
STANDIN(cmsCreateTransform)
STANDIN(cmsCreate_sRGBProfile)
STANDIN(cmsDeleteTransform)
STANDIN(cmsOpenProfileFromMem)
STANDIN(cmsSetLogErrorHandler)

#endif

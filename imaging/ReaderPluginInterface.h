/* The C interface between the imaging layer and a reader plug-in module
 * (dcrawlib.so and the like). The host owns it; a module includes it from here.
 *
 * A module exports every function below with C linkage. The host looks them up
 * with dlsym after dlopen; a module that lacks one of them, or reports another
 * interface version, is not used.
 *
 * Formats: a module declares one or more formats, each with a display name and
 * a list of file-name extensions (lower case, without dots, separated by ';').
 *
 * Reading: the module decodes a file into 8-bit RGB (rows top to bottom, no
 * padding, bytes red, green, blue). It asks the host for the pixel buffer
 * through the allocate callback, once, with the final width and height; the
 * callback returns a buffer of width * height * 3 bytes, or NULL to give up.
 * The result is 0 on success; otherwise the module has written a short English
 * reason into `error` (at most error_size bytes, zero-terminated).
 */
#ifndef KALVEX_READER_PLUGIN_INTERFACE_H
#define KALVEX_READER_PLUGIN_INTERFACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KXPLUGIN_INTERFACE_VERSION 1

typedef unsigned char* (*kxplugin_allocate_fn)(void* context, int width, int height);

/* The interface version the module was built for: KXPLUGIN_INTERFACE_VERSION. */
int kxplugin_interface_version(void);
/* The number of formats the module reads. */
int kxplugin_format_count(void);
/* The name of format `index` (0-based), e.g. "Camera RAW". */
const char* kxplugin_format_name(int index);
/* The extensions of format `index`, e.g. "dng;cr2;nef". */
const char* kxplugin_format_extensions(int index);
/* Reads `path` (format `index`); camera_white_balance != 0 asks for the
 * camera's own white balance. */
int kxplugin_read_rgb8(int index, const char* path, int camera_white_balance, kxplugin_allocate_fn allocate,
                       void* context, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif

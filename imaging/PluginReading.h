#pragma once
// Reading a picture through a loaded reader plug-in.

#include "imaging/Bitmap.h"
#include "imaging/ReaderPlugin.h"

#include <string>

namespace imaging {

// Reads `path` as the plug-in's format `formatIndex` into 8-bit RGB, with the
// camera's own white balance when `cameraWhiteBalance` is set. Throws
// EInOutError naming the file when the plug-in cannot read it.
Bitmap readWithPlugin(const ReaderPlugin& plugin, int formatIndex, const std::string& path, bool cameraWhiteBalance);

} // namespace imaging

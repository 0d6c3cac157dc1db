#pragma once
// GIF reading with giflib: the first frame on the logical screen.

#include "imaging/Codec.h"

#include <string>

namespace imaging {

DecodedImage readGif(const std::string& path);

} // namespace imaging

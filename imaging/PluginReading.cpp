/*
 * Decodes a file through a plug-in's C reader: the plug-in gets an allocation callback and the
 * Context, asks once for a width-by-height bitmap, fills its bytes, and returns a status with an
 * error text. A nonzero status, or a bitmap that was never made, becomes an EInOutError naming the
 * file.
 */
#include "imaging/PluginReading.h"

#include "imaging/Codec.h"
#include "platform/Exceptions.h"

#include <array>
#include <cstdint>
#include <new>

namespace imaging {

Bitmap readWithPlugin(const ReaderPlugin& plugin, int formatIndex, const std::string& path, bool cameraWhiteBalance) {
    struct Context {
        Bitmap bitmap;
        bool asked = false;
    } context;
    auto allocate = [](void* ctx, int width, int height) -> unsigned char* {
        auto* c = static_cast<Context*>(ctx);
        if (c->asked || width <= 0 || height <= 0 ||
            !pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
            return nullptr;
        // Set before allocating, so any later request is refused, even after a failed allocation.
        c->asked = true;
        // No exception may cross the plug-in's C interface.
        try {
            c->bitmap = Bitmap(width, height);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return c->bitmap.data();
    };
    std::array<char, 512> error{};
    int rc = plugin.reader()(formatIndex, path.c_str(), cameraWhiteBalance ? 1 : 0, allocate, &context, error.data(),
                             error.size());
    // Terminates the text even when the plug-in filled all 512 bytes.
    error.back() = '\0';
    if (rc != 0 || context.bitmap.empty()) {
        std::string reason = error[0] ? std::string(error.data()) : std::string("cannot be decoded");
        throw EInOutError("Cannot read the camera raw file \"" + path + "\": " + reason);
    }
    return std::move(context.bitmap);
}

} // namespace imaging

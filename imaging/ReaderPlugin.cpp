/*
 * Loads a reader plug-in module with dlopen, resolves its five entry points with dlsym and builds
 * one PluginFormat per declared format index from the module's name and extension strings. The
 * module handle sits in a unique_ptr whose Closer calls dlclose, so every early return from load
 * releases the module again. The kind of each format stays at its default of 0.
 */
#include "imaging/ReaderPlugin.h"

#include "platform/Convert.h"

#include <dlfcn.h>

namespace imaging {

namespace {

// A module that claims more formats than this is broken, not generous.
constexpr int kMaxPluginFormats = 64;

// Splits at ';', ',', space or the end, strips leading dots and lower-cases each item, so ".DNG;
// cr2" gives "dng" and "cr2". Empty items, such as from ";;", are dropped. A null text gives an
// empty list.
std::vector<std::string> splitExtensions(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ';' || *c == ',' || *c == ' ' || *c == '\0') {
            while (!item.empty() && item.front() == '.') item.erase(item.begin());
            if (!item.empty()) out.push_back(platform::lowerCase(item));
            item.clear();
            if (*c == '\0') break;
        } else {
            item += *c;
        }
    }
    return out;
}

template <class Function>
Function entry(void* handle, const char* name) {
    // A symbol the module lacks comes back null, which load checks before any call.
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

} // namespace

void ReaderPlugin::Closer::operator()(void* handle) const {
    if (handle) ::dlclose(handle);
}

std::optional<ReaderPlugin> ReaderPlugin::load(const std::string& path) {
    ReaderPlugin plugin;
    plugin.handle_.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!plugin.handle_) return std::nullopt;
    void* h = plugin.handle_.get();
    auto version = entry<decltype(&kxplugin_interface_version)>(h, "kxplugin_interface_version");
    auto count = entry<decltype(&kxplugin_format_count)>(h, "kxplugin_format_count");
    auto name = entry<decltype(&kxplugin_format_name)>(h, "kxplugin_format_name");
    auto extensions = entry<decltype(&kxplugin_format_extensions)>(h, "kxplugin_format_extensions");
    plugin.read_ = entry<decltype(&kxplugin_read_rgb8)>(h, "kxplugin_read_rgb8");
    if (!version || !count || !name || !extensions || !plugin.read_) return std::nullopt;
    if (version() != KXPLUGIN_INTERFACE_VERSION) return std::nullopt;
    const int formats = count();
    // Only counts from 1 to kMaxPluginFormats are accepted.
    if (formats <= 0 || formats > kMaxPluginFormats) return std::nullopt;
    for (int i = 0; i < formats; ++i) {
        PluginFormat format;
        const char* formatName = name(i);
        // A null name is stored as an empty string.
        format.name = formatName ? formatName : "";
        format.extensions = splitExtensions(extensions(i));
        plugin.formats_.push_back(std::move(format));
    }
    return plugin;
}

} // namespace imaging

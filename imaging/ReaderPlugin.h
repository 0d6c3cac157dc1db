#pragma once
// One loaded reader plug-in module: the module held open, its entry points
// checked against the interface of ReaderPluginInterface.h, and the formats it
// declares.

#include "imaging/ReaderPluginInterface.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// One format that a plug-in declares.
struct PluginFormat {
    int kind = 0;                        // 4096 and up, given by the format set
    std::string name;                    // the plug-in's name of the format
    std::vector<std::string> extensions; // lower case, without dots
};

class ReaderPlugin {
public:
    // Loads the module at `path` (a name without '/' goes through the system's
    // library search). Nothing when it cannot be loaded, lacks an entry point,
    // was built for another interface version or declares no format; the
    // module is then released again.
    static std::optional<ReaderPlugin> load(const std::string& path);

    // The module's formats in its own order (its format index); `kind` is 0
    // until the owner numbers them.
    std::vector<PluginFormat>& formats() { return formats_; }
    const std::vector<PluginFormat>& formats() const { return formats_; }

    // The module's reader (see ReaderPluginInterface.h).
    decltype(&kxplugin_read_rgb8) reader() const { return read_; }

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> handle_;
    decltype(&kxplugin_read_rgb8) read_ = nullptr;
    std::vector<PluginFormat> formats_;
};

} // namespace imaging

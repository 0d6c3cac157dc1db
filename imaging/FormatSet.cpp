/*
 * Keeps the table of built-in formats and their extensions, the built-in kinds still served, and
 * reader plug-ins, which are named early but loaded only when a question needs them. Extension
 * lookups ask the built-in table first, filtered through builtinKinds_. Only when no served
 * built-in format claims the extension do they call loadPlugins. loadPlugins loads each pending
 * name once, numbers its formats with consecutive kinds and empties the pending list. The plug-in
 * members are mutable, so const queries can load them.
 */
#include "imaging/FormatSet.h"

#include "imaging/PluginReading.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace imaging {

namespace {

struct BuiltinFormat {
    int kind;
    std::array<std::string_view, 4> extensions; // lower case; unused places empty
};

constexpr std::array<BuiltinFormat, 6> kBuiltinFormats = {{
    {kindJpeg, {"jpg", "jpeg", "jpe", "jfif"}},
    {kindTiff, {"tif", "tiff"}},
    {kindPng, {"png"}},
    {kindGif, {"gif"}},
    {kindBmp, {"bmp", "dib"}},
    {kindPsd, {"psd"}},
}};

// Returns the kind of the first table entry that lists the extension, even one removeFormat took
// out; builtinClaims adds that check.
int builtinKindFor(const std::string& ext) {
    // Unused slots of the extensions array are empty views, so an empty extension would match
    // them; it is refused before the search.
    if (ext.empty()) return kindUnknown;
    for (const BuiltinFormat& format : kBuiltinFormats)
        if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end())
            return format.kind;
    return kindUnknown;
}

} // namespace

std::string lowerExtension(const std::string& path) {
    const std::string ext = platform::extractFileExt(path);
    // The extension comes back with its dot, which substr(1) drops before lower-casing:
    // "Photo.JPG" gives "jpg".
    return ext.empty() ? ext : platform::lowerCase(std::string_view(ext).substr(1));
}

FormatSet::FormatSet() {
    // Starts with every kind of the table, in table order.
    for (const BuiltinFormat& format : kBuiltinFormats) builtinKinds_.push_back(format.kind);
}

FormatSet::~FormatSet() = default;
FormatSet::FormatSet(FormatSet&&) noexcept = default;
FormatSet& FormatSet::operator=(FormatSet&&) noexcept = default;

void FormatSet::removeFormat(int kind) {
    // Removes every entry equal to kind; a kind that is not there leaves the list unchanged.
    std::erase(builtinKinds_, kind);
}

void FormatSet::addPlugin(const std::string& fileName) {
    const std::string base = platform::extractFileName(fileName);
    // Duplicates are found by the file-name part alone, so "lib/x.so" and "x.so" count as one and
    // the first name given is kept.
    for (const std::string& named : named_)
        if (platform::extractFileName(named) == base) return;
    named_.push_back(fileName);
    toLoad_.push_back(fileName);
}

void FormatSet::loadPlugins() const {
    for (const std::string& fileName : toLoad_) {
        const std::string path = fileName.find('/') == std::string::npos ? platform::exeFolder() + fileName : fileName;
        std::optional<ReaderPlugin> plugin = ReaderPlugin::load(path);
        // A plug-in that fails to load is dropped without a trace, and it is never retried because
        // toLoad_ is cleared below.
        if (!plugin) continue;
        // Kinds keep counting across calls, in load order, so every format gets its own kind: a
        // first plug-in with two formats gets kindFirstPlugin and kindFirstPlugin + 1, and the
        // next one starts at + 2.
        for (PluginFormat& format : plugin->formats()) format.kind = nextPluginKind_++;
        plugins_.push_back(Loaded{fileName, std::move(*plugin)});
    }
    // Later calls do nothing until addPlugin names another plug-in.
    toLoad_.clear();
}

bool FormatSet::builtinClaims(const std::string& ext) const {
    const int kind = builtinKindFor(ext);
    // A built-in format taken out by removeFormat no longer claims its extension, which leaves
    // that extension open to plug-ins.
    return kind != kindUnknown && hasBuiltinReader(kind);
}

DetectedKind FormatSet::detectFileKind(const std::string& path) const {
    DetectedKind detected = kindFromContent(path);
    // An unreadable file is reported as it is, and plug-ins are not loaded for it.
    if (detected.access != FileAccess::Read) return detected;
    const std::string ext = lowerExtension(path);
    // With no extension, or one a served built-in format claims, the content kind stands; a ".jpg"
    // file never loads plug-ins this way.
    if (ext.empty() || builtinClaims(ext)) return detected;
    loadPlugins();
    // The first plug-in in load order whose format lists the extension wins over the content kind.
    for (const Loaded& loaded : plugins_)
        for (const PluginFormat& format : loaded.plugin.formats())
            if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end())
                return {format.kind, FileAccess::Read};
    return detected;
}

int FormatSet::kindForExtension(const std::string& path) const {
    const std::string ext = lowerExtension(path);
    if (ext.empty()) return kindUnknown;
    if (builtinClaims(ext)) return builtinKindFor(ext);
    loadPlugins();
    for (const Loaded& loaded : plugins_)
        for (const PluginFormat& format : loaded.plugin.formats())
            if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end())
                return format.kind;
    return kindUnknown;
}

bool FormatSet::hasBuiltinReader(int kind) const {
    return kind != kindUnknown && std::find(builtinKinds_.begin(), builtinKinds_.end(), kind) != builtinKinds_.end();
}

const FormatSet::Loaded* FormatSet::pluginFor(int kind, int* formatIndex) const {
    // Kinds below kindFirstPlugin are built-in or unknown, so no plug-in is loaded for them.
    if (kind < kindFirstPlugin) return nullptr;
    loadPlugins();
    for (const Loaded& loaded : plugins_) {
        const std::vector<PluginFormat>& formats = loaded.plugin.formats();
        for (std::size_t i = 0; i < formats.size(); ++i)
            if (formats[i].kind == kind) {
                // The index is the format's place within its own plug-in's list, which is what
                // readWithPlugin is given.
                if (formatIndex) *formatIndex = static_cast<int>(i);
                return &loaded;
            }
    }
    return nullptr;
}

bool FormatSet::isPluginKind(int kind) const {
    return pluginFor(kind, nullptr) != nullptr;
}

std::vector<PluginFormat> FormatSet::pluginFormats() const {
    loadPlugins();
    std::vector<PluginFormat> out;
    for (const Loaded& loaded : plugins_)
        out.insert(out.end(), loaded.plugin.formats().begin(), loaded.plugin.formats().end());
    return out;
}

Bitmap FormatSet::readWithPlugin(int kind, const std::string& path, bool cameraWhiteBalance) const {
    int formatIndex = 0;
    const Loaded* loaded = pluginFor(kind, &formatIndex);
    if (!loaded) throw EInOutError("No reader for the file \"" + path + "\"");
    return imaging::readWithPlugin(loaded->plugin, formatIndex, path, cameraWhiteBalance);
}

} // namespace imaging

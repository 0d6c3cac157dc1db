#include "imaging/FileKind.h"

#include "imaging/Codec.h"

#include "platform/Exceptions.h"
#include "plugins/dcrawlib/dcrawlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace imaging {

namespace {

// ---------------------------------------------------------------- detection

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool startsWith(const std::uint8_t* p, std::size_t n, const char* magic, std::size_t m) {
    return n >= m && std::memcmp(p, magic, m) == 0;
}

std::uint16_t get16(const std::uint8_t* p, bool little) {
    return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t get32(const std::uint8_t* p, bool little) {
    return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                     std::uint32_t(p[3]));
}

// A classic TIFF whose first directory carries the DNG version tag is a
// digital negative, that is a camera raw file.
bool tiffHasDngTag(int fd, const std::uint8_t* head, bool little) {
    std::uint32_t ifd = get32(head + 4, little);
    std::uint8_t countBytes[2];
    if (::pread(fd, countBytes, 2, ifd) != 2) return false;
    unsigned count = get16(countBytes, little);
    if (count == 0 || count > 1000) return false;
    std::vector<std::uint8_t> entries(count * 12u);
    if (::pread(fd, entries.data(), entries.size(), ifd + 2) != static_cast<ssize_t>(entries.size())) return false;
    for (unsigned i = 0; i < count; ++i)
        if (get16(&entries[i * 12u], little) == 50706) return true;
    return false;
}

int kindOfTiff(int fd, const std::uint8_t* p, std::size_t n) {
    bool little = p[0] == 'I';
    if (get16(p + 2, little) == 43) return kindTiff;                           // BigTIFF
    if (little && n >= 10 && p[8] == 'C' && p[9] == 'R') return kindCameraRaw; // Canon CR2
    if (tiffHasDngTag(fd, p, little)) return kindCameraRaw;
    return kindTiff;
}

int kindOfContent(int fd, const std::uint8_t* p, std::size_t n) {
    if (n < 4) return kindUnknown;
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return kindJpeg;
    if (startsWith(p, n, "\x89PNG\r\n\x1a\n", 8)) return kindPng;
    if (startsWith(p, n, "GIF87a", 6) || startsWith(p, n, "GIF89a", 6)) return kindGif;
    if (n >= 8 && (startsWith(p, n, "II*\0", 4) || startsWith(p, n, "MM\0*", 4) || startsWith(p, n, "II+\0", 4) ||
                   startsWith(p, n, "MM\0+", 4)))
        return kindOfTiff(fd, p, n);
    // Raw formats that are not plain TIFF.
    if (startsWith(p, n, "IIRO", 4) || startsWith(p, n, "IIRS", 4) || startsWith(p, n, "MMOR", 4) ||
        startsWith(p, n, "IIU\0", 4))
        return kindCameraRaw; // Olympus, Panasonic
    if (n >= 14 && startsWith(p, n, "II", 2) && std::memcmp(p + 6, "HEAPCCDR", 8) == 0)
        return kindCameraRaw; // Canon CRW
    if (startsWith(p, n, "FUJIFILMCCD-RAW", 15) || startsWith(p, n, "\0MRM", 4) || startsWith(p, n, "FOVb", 4))
        return kindCameraRaw; // Fuji, Minolta, Sigma
    if (n >= 26 && p[0] == 'B' && p[1] == 'M') {
        std::uint32_t dib = get32(p + 14, true);
        if (dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) return kindBmp;
    }
    if (n >= 6 && startsWith(p, n, "8BPS", 4) && get16(p + 4, false) == 1) return kindPsd;
    if (n >= 12 && startsWith(p, n, "RIFF", 4) && std::memcmp(p + 8, "AVI ", 4) == 0) return kindAvi;
    if (startsWith(p, n, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) return kindWmv;
    if (startsWith(p, n, "\0\0\x01\xBA", 4) || startsWith(p, n, "\0\0\x01\xB3", 4)) return kindMpeg;
    if (n >= 12 && std::memcmp(p + 4, "ftyp", 4) == 0) {
        std::string brand(reinterpret_cast<const char*>(p + 8), 4);
        if (brand == "crx ") return kindCameraRaw; // Canon CR3
        static const std::set<std::string> video = {"isom", "iso2", "mp41", "mp42", "qt  ", "M4V ",
                                                    "M4VP", "3gp4", "3gp5", "3g2a", "avc1", "dash"};
        if (video.count(brand)) return kindMpeg;
        return kindUnknown;
    }
    if (n >= 376 && p[0] == 0x47 && p[188] == 0x47 && p[376] == 0x47) return kindMpeg; // transport stream
    if (startsWith(p, n, "%!", 2) || startsWith(p, n, "\xC5\xD0\xD3\xC6", 4)) return kindPostScript;
    // A PDF header may follow some bytes of junk within the first kilobyte.
    std::size_t limit = std::min<std::size_t>(n, 1024);
    for (std::size_t i = 0; i + 5 <= limit; ++i)
        if (p[i] == '%' && std::memcmp(p + i, "%PDF-", 5) == 0) return kindPdf;
    return kindUnknown;
}

// ---------------------------------------------------------------- format table

struct BuiltinFormat {
    int kind;
    std::vector<std::string> extensions;
};

std::vector<BuiltinFormat>& builtinFormats() {
    static std::vector<BuiltinFormat> table = {
        {kindJpeg, {"jpg", "jpeg", "jpe", "jfif"}},
        {kindTiff, {"tif", "tiff"}},
        {kindPng, {"png"}},
        {kindGif, {"gif"}},
        {kindBmp, {"bmp", "dib"}},
        {kindPsd, {"psd"}},
    };
    return table;
}

struct DlCloser {
    void operator()(void* handle) const {
        if (handle) ::dlclose(handle);
    }
};

struct Plugin {
    std::string fileName; // as registered
    std::unique_ptr<void, DlCloser> handle;
    decltype(&kxplugin_read_rgb8) read = nullptr;
    std::vector<std::pair<int, PluginFormat>> formats; // (module's index, format)
};

std::vector<Plugin>& plugins() {
    static std::vector<Plugin> list;
    return list;
}

std::string programFolder() {
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "";
    std::string exe(buffer.data(), static_cast<std::size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> splitExtensions(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string item;
    for (const char* c = text;; ++c) {
        if (*c == ';' || *c == ',' || *c == ' ' || *c == '\0') {
            while (!item.empty() && item.front() == '.') item.erase(item.begin());
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (*c == '\0') break;
        } else {
            item += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    return out;
}

const Plugin* pluginForKind(int kind, int* moduleIndex) {
    for (const Plugin& plugin : plugins())
        for (const auto& [index, format] : plugin.formats)
            if (format.kind == kind) {
                if (moduleIndex) *moduleIndex = index;
                return &plugin;
            }
    return nullptr;
}

int pluginKindForExtension(const std::string& ext) {
    if (ext.empty()) return kindUnknown;
    for (const Plugin& plugin : plugins())
        for (const auto& entry : plugin.formats)
            for (const std::string& e : entry.second.extensions)
                if (e == ext) return entry.second.kind;
    return kindUnknown;
}

} // namespace

std::string lowerExtension(const std::string& path) {
    std::string name = baseName(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

int detectFileKind(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return kindUnknown;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kindUnknown;
    std::array<std::uint8_t, 1024> head{};
    ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
    if (n < 0) return kindUnknown;
    int pluginKind = pluginKindForExtension(lowerExtension(path));
    if (pluginKind != kindUnknown) return pluginKind;
    return kindOfContent(fd.get(), head.data(), static_cast<std::size_t>(n));
}

int kindForExtension(const std::string& path) {
    std::string ext = lowerExtension(path);
    if (ext.empty()) return kindUnknown;
    for (const BuiltinFormat& format : builtinFormats())
        if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end())
            return format.kind;
    return pluginKindForExtension(ext);
}

bool hasBuiltinReader(int kind) {
    for (const BuiltinFormat& format : builtinFormats())
        if (format.kind == kind) return true;
    return false;
}

void removeFileFormat(int kind) {
    auto& table = builtinFormats();
    table.erase(std::remove_if(table.begin(), table.end(), [kind](const BuiltinFormat& f) { return f.kind == kind; }),
                table.end());
}

bool registerPlugin(const std::string& fileName) {
    std::string base = baseName(fileName);
    for (const Plugin& plugin : plugins())
        if (baseName(plugin.fileName) == base) return true;
    std::string path = fileName.find('/') == std::string::npos ? programFolder() + fileName : fileName;
    Plugin plugin;
    plugin.fileName = fileName;
    plugin.handle.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!plugin.handle) return false;
    void* h = plugin.handle.get();
    auto version = reinterpret_cast<decltype(&kxplugin_interface_version)>(::dlsym(h, "kxplugin_interface_version"));
    auto count = reinterpret_cast<decltype(&kxplugin_format_count)>(::dlsym(h, "kxplugin_format_count"));
    auto name = reinterpret_cast<decltype(&kxplugin_format_name)>(::dlsym(h, "kxplugin_format_name"));
    auto exts = reinterpret_cast<decltype(&kxplugin_format_extensions)>(::dlsym(h, "kxplugin_format_extensions"));
    plugin.read = reinterpret_cast<decltype(&kxplugin_read_rgb8)>(::dlsym(h, "kxplugin_read_rgb8"));
    if (!version || !count || !name || !exts || !plugin.read) return false;
    if (version() != KXPLUGIN_INTERFACE_VERSION) return false;
    int formats = count();
    if (formats <= 0 || formats > 64) return false;
    int nextKind = kindFirstPlugin;
    for (const Plugin& p : plugins()) nextKind += static_cast<int>(p.formats.size());
    for (int i = 0; i < formats; ++i) {
        PluginFormat format;
        format.kind = nextKind++;
        const char* formatName = name(i);
        format.name = formatName ? formatName : "";
        format.extensions = splitExtensions(exts(i));
        plugin.formats.emplace_back(i, std::move(format));
    }
    plugins().push_back(std::move(plugin));
    return true;
}

std::vector<PluginFormat> pluginFormats() {
    std::vector<PluginFormat> out;
    for (const Plugin& plugin : plugins())
        for (const auto& entry : plugin.formats) out.push_back(entry.second);
    return out;
}

void unregisterPlugins() {
    plugins().clear();
}

bool isPluginKind(int kind) {
    return pluginForKind(kind, nullptr) != nullptr;
}

Bitmap readWithPlugin(int kind, const std::string& path, bool cameraWhiteBalance) {
    int index = 0;
    const Plugin* plugin = pluginForKind(kind, &index);
    if (!plugin) throw EInOutError("No reader for the file \"" + path + "\"");
    struct Context {
        Bitmap bitmap;
        bool asked = false;
    } context;
    auto allocate = [](void* ctx, int width, int height) -> unsigned char* {
        auto* c = static_cast<Context*>(ctx);
        if (c->asked || width <= 0 || height <= 0 ||
            !pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
            return nullptr;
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
    int rc =
        plugin->read(index, path.c_str(), cameraWhiteBalance ? 1 : 0, allocate, &context, error.data(), error.size());
    error.back() = '\0';
    if (rc != 0 || context.bitmap.empty()) {
        std::string reason = error[0] ? std::string(error.data()) : std::string("cannot be decoded");
        throw EInOutError("Cannot read the camera raw file \"" + path + "\": " + reason);
    }
    return std::move(context.bitmap);
}

} // namespace imaging

#pragma once
// A set of file formats: the extension table of the built-in readers and the
// reader plug-ins that join it. Whoever reads pictures owns one (the engine,
// a folder lister) and hands it to each detection and load, so no caller can
// change what another one reads.
//
// A plug-in is named when the set is made up but loaded only when the set first
// needs to know its formats: a file whose extension no built-in format claims,
// a kind from 4096 up, or a question about the plug-in formats. A run on a JPEG
// file never loads it.
//
// A set is used from one thread at a time.

#include "imaging/Bitmap.h"
#include "imaging/FileKind.h"
#include "imaging/ReaderPlugin.h"

#include <string>
#include <vector>

namespace imaging {

// The lower-cased extension of a path without its dot ("" when there is none).
std::string lowerExtension(const std::string& path);

class FormatSet {
public:
    // Every built-in format, no plug-in.
    FormatSet();
    ~FormatSet();
    FormatSet(FormatSet&&) noexcept;
    FormatSet& operator=(FormatSet&&) noexcept;
    FormatSet(const FormatSet&) = delete;
    FormatSet& operator=(const FormatSet&) = delete;

    // Takes a built-in format out: its reader is no longer chosen by extension.
    // A kind without a built-in reader (20, camera raw) changes nothing.
    void removeFormat(int kind);

    // Names a reader plug-in whose formats join the set. A name without '/' is
    // looked for in the folder of the running program. A plug-in of the same
    // file name that the set holds already is not added again. A module that is
    // missing or unusable is skipped silently when the set loads it: its
    // formats are simply absent.
    void addPlugin(const std::string& fileName);

    // The kind of the file at `path`, told by its first bytes, except that a
    // readable file whose extension belongs to a plug-in format (and to no
    // built-in one) gets that format's kind. Says too whether the file could
    // not be read at all. Never throws.
    DetectedKind detectFileKind(const std::string& path) const;

    // The kind whose reader serves a file name's extension (compared
    // lower-cased), a built-in format's before a plug-in's; 0 when none claims it.
    int kindForExtension(const std::string& path) const;

    // True when the set holds a built-in reader for `kind`.
    bool hasBuiltinReader(int kind) const;
    // True when a plug-in of the set serves `kind`.
    bool isPluginKind(int kind) const;

    // The formats of the set's usable plug-ins, in the order of their kinds.
    std::vector<PluginFormat> pluginFormats() const;

    // Reads `path` with the plug-in that serves `kind`; see readWithPlugin.
    // Throws EInOutError naming the file when no plug-in serves the kind or
    // the plug-in cannot read it.
    Bitmap readWithPlugin(int kind, const std::string& path, bool cameraWhiteBalance) const;

private:
    struct Loaded {
        std::string fileName; // as added
        ReaderPlugin plugin;
    };

    // Loads the plug-ins named since the last call and numbers their formats.
    void loadPlugins() const;
    const Loaded* pluginFor(int kind, int* formatIndex) const;
    bool builtinClaims(const std::string& ext) const;

    std::vector<int> builtinKinds_;                // the built-in formats still served
    std::vector<std::string> named_;               // every plug-in file name added
    mutable std::vector<std::string> toLoad_;      // named, not yet loaded
    mutable std::vector<Loaded> plugins_;          // loaded and usable
    mutable int nextPluginKind_ = kindFirstPlugin; // the kind of the next plug-in format
};

} // namespace imaging

#pragma once
// File kinds: which kind of file a path holds, told by its content, and the
// process-wide table of formats with the outside reader plug-ins.
//
// Kind numbers: 0 is "not recognised" (also a folder, a missing or unreadable
// file). Video and document kinds that no reader serves keep their fixed
// numbers (15 AVI, 17 PostScript, 18 PDF, 22 WMV, 23 MPEG) and a camera raw file
// is 20. The image kinds that this library reads have numbers of their own
// below 15. A registered plug-in's formats get the kinds from 4096 up.

#include "imaging/Bitmap.h"

#include <string>
#include <vector>

namespace imaging {

inline constexpr int kindUnknown = 0;
inline constexpr int kindTiff = 1;
inline constexpr int kindGif = 2;
inline constexpr int kindJpeg = 3;
inline constexpr int kindPng = 4;
inline constexpr int kindBmp = 5;
inline constexpr int kindPsd = 6;
inline constexpr int kindAvi = 15;
inline constexpr int kindPostScript = 17;
inline constexpr int kindPdf = 18;
inline constexpr int kindCameraRaw = 20;
inline constexpr int kindWmv = 22;
inline constexpr int kindMpeg = 23;
inline constexpr int kindFirstPlugin = 4096;

// True for the kinds that hold a picture to correct: false for 0 (not
// recognised) and for the video and document kinds (AVI, PostScript, PDF, WMV,
// MPEG).
constexpr bool isPictureKind(int kind) {
    switch (kind) {
        case kindUnknown:
        case kindAvi:
        case kindPostScript:
        case kindPdf:
        case kindWmv:
        case kindMpeg:
            return false;
        default:
            return true;
    }
}

// The kind of the file at `path`, told by its first bytes; the extension is not
// looked at, except that a file whose extension belongs to a registered
// plug-in format gets that format's kind. 0 for anything not recognised, a
// folder, a missing or an unreadable file. Never throws.
int detectFileKind(const std::string& path);

// The kind whose reader serves a file name's extension (compared lower-cased),
// or 0 when no built-in format and no registered plug-in format claims it.
int kindForExtension(const std::string& path);

// The lower-cased extension of a path without its dot ("" when there is none).
std::string lowerExtension(const std::string& path);

// True when the built-in format table holds a reader for `kind`.
bool hasBuiltinReader(int kind);

// Takes a built-in format out of the process-wide format table: its reader is
// no longer chosen by extension. Removing a kind that has no built-in reader
// (for example 20, camera raw) changes nothing.
void removeFileFormat(int kind);

// One format that a registered plug-in declares.
struct PluginFormat {
    int kind = 0;                        // 4096 and up
    std::string name;                    // the plug-in's name of the format
    std::vector<std::string> extensions; // lower case, without dots
};

// Loads a reader plug-in and adds its formats to the process-wide table.
// A name without '/' is looked for in the folder of the running program.
// A plug-in of the same file name that is registered already is not loaded
// again. A missing or unusable module is skipped silently: the result is
// false and nothing changes.
bool registerPlugin(const std::string& fileName);

// The formats of all registered plug-ins, in the order of their kinds.
std::vector<PluginFormat> pluginFormats();

// Unloads every plug-in and forgets their formats (the built-in table stays).
void unregisterPlugins();

// True when a registered plug-in serves `kind`.
bool isPluginKind(int kind);

// Reads `path` with the plug-in that serves `kind` into 8-bit RGB, with the
// camera's own white balance when `cameraWhiteBalance` is set. Throws
// EInOutError naming the file when the plug-in cannot read it.
Bitmap readWithPlugin(int kind, const std::string& path, bool cameraWhiteBalance);

} // namespace imaging

#pragma once
// File kinds: which kind of file a path holds, told by its content alone.
//
// Kind numbers: 0 is "not recognised" (also a folder, a missing or unreadable
// file). Video and document kinds that no reader serves keep their fixed
// numbers (15 AVI, 17 PostScript, 18 PDF, 22 WMV, 23 MPEG) and a camera raw file
// is 20. The image kinds that this library reads have numbers of their own
// below 15. A plug-in's formats get the kinds from 4096 up (FormatSet).

#include <string>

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

// How far a look at a file got.
enum class FileAccess {
    Read,      // its first bytes were read: the kind is what they say
    NotAFile,  // a folder, a pipe, a device: never a picture
    Unreadable // missing, no permission, no descriptor left, an I/O error
};

struct DetectedKind {
    int kind = kindUnknown;
    FileAccess access = FileAccess::Read;
    // A file that could not be read has kind 0, which says nothing about its
    // content: a later look may find a picture.
    bool unreadable() const { return access == FileAccess::Unreadable; }
};

// The kind of the regular file at `path` by its first bytes; the name is not
// looked at. Never throws.
DetectedKind kindFromContent(const std::string& path);

} // namespace imaging

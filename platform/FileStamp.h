#pragma once
// What tells one state of a file from another: the file itself (device and
// inode), its size, and its last-write and status-change times. Any write,
// a replacement under the same name, or a change of its times gives another
// stamp. Whatever remembers a file between two looks at it (the folder
// lister's kinds, the folder programs' runs) compares these.

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>

namespace platform {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    std::timespec modified{};
    std::timespec changed{};
    // When the file was made, where the file system tells it (stampAt); zero
    // when unknown. Not compared by ==: the other parts tell every state.
    std::timespec born{};

    bool operator==(const FileStamp& other) const;
    // Whether both stamps are of the same file (device and inode), whatever
    // its content and times.
    bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    // Whether both stamps are of the same file made at the same moment: a
    // file removed and another made later under the same inode number are
    // two files. False where the birth time of either is unknown.
    bool sameFileSinceBirth(const FileStamp& other) const;
    static FileStamp of(const struct stat& st);
};

enum class Links { Followed, NotFollowed };

// The stamp of a regular file, with its birth time where the file system
// tells it; nothing when it is missing or not a regular file. A symbolic link
// is followed unless `links` says otherwise (then a link is no regular file).
// stampAt looks a name up in an open folder.
std::optional<FileStamp> stampOf(const std::string& path, Links links = Links::Followed);
std::optional<FileStamp> stampAt(int folderFd, const std::string& name, Links links = Links::Followed);

// Nanoseconds since 1970 of a file time.
long long nanosecondsOf(const std::timespec& time);

} // namespace platform

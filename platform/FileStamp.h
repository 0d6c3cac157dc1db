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

    bool operator==(const FileStamp& other) const;
    // Whether both stamps are of the same file (device and inode), whatever
    // its content and times.
    bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    static FileStamp of(const struct stat& st);
};

// The stamp of a regular file (symbolic links followed); nothing when it is
// missing or not a regular file. stampAt looks a name up in an open folder.
std::optional<FileStamp> stampOf(const std::string& path);
std::optional<FileStamp> stampAt(int folderFd, const std::string& name);

// Nanoseconds since 1970 of a file time.
long long nanosecondsOf(const std::timespec& time);

} // namespace platform

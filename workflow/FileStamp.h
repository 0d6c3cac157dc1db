#pragma once
// What tells one state of a file from another: the file itself (device and
// inode), its size, and its last-write and status-change times. Any write,
// a replacement under the same name, or a change of its times gives another
// stamp.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace workflow {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    std::timespec modified{};
    std::timespec changed{};

    bool operator==(const FileStamp& other) const;
    static FileStamp of(const struct stat& st);
};

// The stamp of a regular file (symbolic links followed); nothing when it is
// missing or not a regular file. stampAt looks a name up in an open folder.
std::optional<FileStamp> stampOf(const std::string& path);
std::optional<FileStamp> stampAt(int folderFd, const std::string& name);

// Whether a file may be taken as complete: it was seen before with the same
// stamp, and its status last changed at least `settle` before `now` (the
// system's real-time clock, on which file times run). A zero settle time
// takes every file as it is seen.
bool hasSettled(const std::optional<FileStamp>& previous, const FileStamp& current, const std::timespec& now,
                std::chrono::milliseconds settle);

// Whether a run wrote a file: it exists after the run, and either did not
// exist before or has another stamp now.
bool writtenBetween(const std::optional<FileStamp>& before, const std::optional<FileStamp>& after);

// Nanoseconds since 1970 of a file time.
long long nanosecondsOf(const std::timespec& time);

} // namespace workflow

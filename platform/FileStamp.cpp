/*
 * Builds and compares file stamps. stampAt asks statx, relative to an open folder, for the basic
 * fields plus the birth time, and stampOf does the same from the current directory; of() builds a
 * stamp from a plain stat, with no birth time. Times are compared as whole nanosecond counts, so
 * == needs the same device and inode, the same size, and equal write and change times.
 */
#include "platform/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

bool FileStamp::operator==(const FileStamp& other) const {
    return sameFile(other) && size == other.size && nanosecondsOf(modified) == nanosecondsOf(other.modified) &&
           nanosecondsOf(changed) == nanosecondsOf(other.changed);
}

FileStamp FileStamp::of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, static_cast<long long>(st.st_size), st.st_mtim, st.st_ctim};
}

bool FileStamp::sameFileSinceBirth(const FileStamp& other) const {
    // A zero birth time means unknown: of() leaves it zero, and so does a statx that gives no
    // btime. Such a stamp never matches, not even another stamp whose birth time is also unknown.
    return sameFile(other) && nanosecondsOf(born) != 0 && nanosecondsOf(born) == nanosecondsOf(other.born);
}

std::optional<FileStamp> stampOf(const std::string& path, Links links) {
    return stampAt(AT_FDCWD, path, links);
}

std::optional<FileStamp> stampAt(int folderFd, const std::string& name, Links links) {
    struct statx st {};
    const int flags = links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW;
    const unsigned int mask = STATX_BASIC_STATS | STATX_BTIME;
    if (name.empty() || ::statx(folderFd, name.c_str(), flags, mask, &st) != 0 || !S_ISREG(st.stx_mode))
        return std::nullopt;
    const auto time = [](const struct statx_timestamp& t) { return std::timespec{t.tv_sec, t.tv_nsec}; };
    FileStamp stamp{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, static_cast<long long>(st.stx_size),
                    time(st.stx_mtime), time(st.stx_ctime)};
    if (st.stx_mask & STATX_BTIME) stamp.born = time(st.stx_btime);
    return stamp;
}

long long nanosecondsOf(const std::timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

} // namespace platform

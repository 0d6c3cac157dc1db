#include "platform/FileStamp.h"

#include <fcntl.h>

namespace platform {

bool FileStamp::operator==(const FileStamp& other) const {
    return sameFile(other) && size == other.size && nanosecondsOf(modified) == nanosecondsOf(other.modified) &&
           nanosecondsOf(changed) == nanosecondsOf(other.changed);
}

FileStamp FileStamp::of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, static_cast<long long>(st.st_size), st.st_mtim, st.st_ctim};
}

std::optional<FileStamp> stampOf(const std::string& path) {
    return stampAt(AT_FDCWD, path);
}

std::optional<FileStamp> stampAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (name.empty() || ::fstatat(folderFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp::of(st);
}

long long nanosecondsOf(const std::timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

} // namespace platform

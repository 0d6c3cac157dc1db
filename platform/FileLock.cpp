#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace platform {

namespace {

// More marks than this on one file are not looked for: the search stops there.
constexpr std::size_t kMostMarks = 4096;

int byteLock(int fd, short type, std::int64_t offset) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

FileLockOutcome lockFile(int fd, FileLockKind kind, bool wait) {
    const int operation = (kind == FileLockKind::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return FileLockOutcome::Held;
    return errno == EWOULDBLOCK ? FileLockOutcome::Busy : FileLockOutcome::Failed;
}

bool setByteMark(int fd, std::int64_t offset) {
    return byteLock(fd, F_RDLCK, offset) == 0;
}

void clearByteMark(int fd, std::int64_t offset) {
    byteLock(fd, F_UNLCK, offset);
}

std::vector<std::int64_t> byteMarksOfOthers(int fd) {
    std::vector<std::int64_t> found;
    // The ranges still to search, first and last byte; a last byte below 0
    // is the end of the file and beyond. The system names one lock of a
    // range at a time, in no set order: the range is split around it.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges{{0, -1}};
    while (!ranges.empty() && found.size() < kMostMarks) {
        const auto [first, last] = ranges.back();
        ranges.pop_back();
        // A test for an exclusive lock meets every lock of another open file.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = first;
        probe.l_len = last < 0 ? 0 : last - first + 1;
        int result;
        do {
            result = ::fcntl(fd, F_OFD_GETLK, &probe);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return {};
        if (probe.l_type == F_UNLCK) continue;
        if (probe.l_start > first) ranges.push_back({first, probe.l_start - 1});
        const bool toTheEnd =
            probe.l_len <= 0 || probe.l_len > std::numeric_limits<std::int64_t>::max() - probe.l_start;
        // The system joins marks of one holder that touch into one lock: each
        // of its bytes is a mark. A longer lock (another program's) counts once.
        if (!toTheEnd && static_cast<std::size_t>(probe.l_len) <= kMostMarks - found.size()) {
            for (std::int64_t k = 0; k < probe.l_len; ++k) found.push_back(probe.l_start + k);
        } else {
            found.push_back(probe.l_start);
        }
        if (toTheEnd) continue;
        const std::int64_t after = probe.l_start + probe.l_len;
        if (last < 0 || after <= last) ranges.push_back({after, last});
    }
    return found;
}

} // namespace platform

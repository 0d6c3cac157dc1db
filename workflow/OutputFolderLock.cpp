#include "workflow/OutputFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace workflow {

OutputFolderLock::~OutputFolderLock() {
    release();
}

OutputFolderLock::OutputFolderLock(OutputFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFolderLock& OutputFolderLock::operator=(OutputFolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFolderLock::Outcome OutputFolderLock::acquire(const std::string& folder, bool wait) {
    release();
    // A folder can be locked only through a descriptor opened for reading.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Outcome::Unavailable;
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::Busy : Outcome::Unavailable;
    }
    fd_ = fd;
    return Outcome::Held;
}

void OutputFolderLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

} // namespace workflow

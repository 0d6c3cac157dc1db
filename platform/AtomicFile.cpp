#include "platform/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/SystemErrors.h"
#include "platform/UnfinishedFiles.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

std::string reason(int err) {
    return systemErrorMessage(err);
}

EFCreateError createError(const std::string& path, const std::string& why) {
    return cannotCreateFile(path, why);
}

EInOutError writeError(const std::string& path, int err) {
    return cannotWriteFile(path, err);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    return extractFilePath(path);
}

std::size_t maxNameLength(const std::string& folder) {
    const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// A folder as the user wrote it, without the "/" that was added to it.
std::string asGiven(const std::string& folder) {
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// An unnamed file in `folder` that can be reopened and linked through
// /proc/self/fd; -1 where the file system or a missing /proc does not allow it.
int openUnnamed(const std::string& folder, mode_t mode, std::string& procPath) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    procPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat own {
    }, seen{};
    if (::fstat(fd, &own) == 0 && ::stat(procPath.c_str(), &seen) == 0 && own.st_dev == seen.st_dev &&
        own.st_ino == seen.st_ino)
        return fd;
    ::close(fd);
    return -1;
}

// mkostemp on the pattern (which it completes); -1 with errno on failure.
int openNamed(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) pattern = name.data();
    return fd;
}

// Six letters or digits, for a name nobody guesses in advance.
std::string randomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string out;
    for (int i = 0; i < 6; ++i) out += letters[random() % (sizeof letters - 1)];
    return out;
}

} // namespace

std::string temporarySiblingName(const std::string& base, const std::string& suffix, std::size_t maxName) {
    std::string kept = base;
    const std::size_t room = maxName > suffix.size() + 2 ? maxName - suffix.size() - 2 : 0;
    if (kept.size() > room) {
        std::size_t cut = room;
        // Never half a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80) --cut;
        kept.resize(cut);
    }
    return "." + kept + "." + suffix;
}

unsigned int modeAfterUmask(unsigned int mode) {
    // Setting the mask to read it would change it for every thread meanwhile.
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned int mask = 022;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<unsigned int>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return mode & ~mask & 07777;
}

AtomicFile::AtomicFile(const std::string& finalPath, Staging staging) : finalPath_(finalPath) {
    if (finalPath.empty() || finalPath.back() == '/') throw createError(finalPath, "Is a directory");
    // Every symbolic link on the last part is followed, also a dangling one:
    // its target is where the new file goes.
    int linkError = 0;
    const std::optional<std::string> target = followLinks(finalPath, &linkError);
    if (!target) throw createError(finalPath, reason(linkError));
    targetPath_ = *target;
    struct stat st {};
    const bool exists = ::stat(targetPath_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw createError(finalPath, reason(errno));
    if (exists && S_ISDIR(st.st_mode)) throw createError(finalPath, "Is a directory");
    // Refused where opening the file for writing would be refused, before any
    // work is done for it.
    if (exists && ::faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0)
        throw createError(finalPath, reason(errno));

    writeThrough_ = exists && !S_ISREG(st.st_mode);
    openStaging(staging, exists);
    if (writeThrough_) {
        // Only gathers the data; its mode does not matter.
    } else if (exists) {
        // The replacement takes the place of the old file with its owner,
        // group and permission bits (ownership as far as this user may give
        // it; the mode after the owner, which may clear set-id bits).
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        ::fchmod(fd_, st.st_mode & 07777);
    } else if (!unnamed_) {
        // The permissions a newly created file would get; an unnamed file got
        // them when it was opened.
        ::fchmod(fd_, modeAfterUmask(0666));
    }
    const int streamFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    stream_ = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
    if (!stream_) {
        const int err = errno;
        if (streamFd >= 0) ::close(streamFd);
        ::close(fd_);
        if (!unnamed_) ::unlink(tempPath_.c_str());
        throw createError(finalPath, reason(err));
    }
    if (!unnamed_) rememberUnfinishedFile(tempPath_.c_str());
}

void AtomicFile::openStaging(Staging staging, bool exists) {
    // A device or FIFO is never replaced: the data is gathered in a regular
    // file of the temporary folder (writers may seek or reopen it) and copied
    // into it at commit.
    const std::string folder = writeThrough_ ? temporaryFolder() : folderOf(targetPath_);
    if (staging == Staging::UnnamedWherePossible) {
        fd_ = openUnnamed(folder, writeThrough_ ? 0600 : 0666, tempPath_);
        unnamed_ = fd_ >= 0;
        if (unnamed_) return;
    }
    tempPath_ = writeThrough_
                    ? folder + "tmpXXXXXX"
                    : folder + temporarySiblingName(targetPath_.substr(folder.size()), "XXXXXX", maxNameLength(folder));
    fd_ = openNamed(tempPath_);
    if (fd_ >= 0) return;
    const int err = errno;
    // Without a new file beside it, an existing file could only be overwritten
    // in place, and a write that fails half-way (a full disk) would leave it
    // truncated: it is refused and stays as it was.
    if (!writeThrough_ && exists && (err == EACCES || err == EPERM))
        throw createError(finalPath_, "Its folder may not be written (" + reason(err) +
                                          "), so it cannot be replaced safely; the file is kept as it was");
    // The device or FIFO itself is there; what failed is the folder of the data.
    if (writeThrough_)
        throw createError(finalPath_,
                          "The temporary folder \"" + asGiven(folder) + "\" cannot be used: " + reason(err));
    throw createError(finalPath_, reason(err));
}

AtomicFile::~AtomicFile() {
    if (stream_) std::fclose(stream_);
    if (!unnamed_) {
        if (!committed_) ::unlink(tempPath_.c_str());
        forgetUnfinishedFile(tempPath_.c_str());
    }
    if (fd_ >= 0) ::close(fd_);
}

void AtomicFile::closeStream() {
    if (!stream_) return;
    bool bad = std::ferror(stream_) != 0;
    bad = std::fflush(stream_) != 0 || bad;
    int err = errno;
    bad = std::fclose(stream_) != 0 || bad;
    stream_ = nullptr;
    if (bad) throw writeError(finalPath_, err);
}

void AtomicFile::commit() {
    closeStream();
    if (writeThrough_) {
        copyIntoTarget();
        if (!unnamed_) ::unlink(tempPath_.c_str());
    } else if (unnamed_) {
        linkIntoPlace();
    } else if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
        throw createError(finalPath_, reason(errno));
    }
    committed_ = true;
    if (!unnamed_) forgetUnfinishedFile(tempPath_.c_str());
}

void AtomicFile::linkIntoPlace() {
    auto linkTo = [this](const std::string& name) {
        return ::linkat(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // Where no file has the name, the file takes it at once; one made there
    // meanwhile is not overwritten by the link but replaced below.
    if (linkTo(targetPath_)) return;
    if (errno != EEXIST) throw createError(finalPath_, reason(errno));
    // An existing file is replaced in one step: the new file is linked under a
    // hidden name, for the moment between link and rename, and renamed over it.
    const std::string folder = folderOf(targetPath_);
    const std::string base = targetPath_.substr(folder.size());
    const std::size_t maxName = maxNameLength(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden = folder + temporarySiblingName(base, randomSuffix(), maxName);
        rememberUnfinishedFile(hidden.c_str());
        if (linkTo(hidden)) {
            const bool renamed = ::rename(hidden.c_str(), targetPath_.c_str()) == 0;
            const int err = errno;
            if (!renamed) ::unlink(hidden.c_str());
            forgetUnfinishedFile(hidden.c_str());
            if (!renamed) throw createError(finalPath_, reason(err));
            return;
        }
        const int err = errno;
        forgetUnfinishedFile(hidden.c_str());
        if (err != EEXIST) throw createError(finalPath_, reason(err));
    }
    throw createError(finalPath_, reason(EEXIST));
}

void AtomicFile::copyIntoTarget() {
    // Opened as a plain open would, but never truncated: a FIFO waits here for
    // its reader.
    UniqueFd out(::open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!out) throw createError(finalPath_, reason(errno));
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) throw createError(finalPath_, reason(errno));
    // A regular file put there meanwhile could only be overwritten in place.
    if (S_ISREG(st.st_mode))
        throw createError(finalPath_, "It became a regular file while it was written; the file is kept as it was");
    std::vector<char> buffer(std::size_t{1} << 16);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))))
            throw writeError(finalPath_, errno);
        if (n == 0) break;
        offset += n;
    }
    if (::close(out.release()) != 0 && errno != EINTR) throw writeError(finalPath_, errno);
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
    AtomicFile file(path);
    writeToStream(file.stream(), bytes.data(), bytes.size(), path);
    file.commit();
}

void writeToStream(std::FILE* out, const void* data, std::size_t size, const std::string& name) {
    if (size > 0 && std::fwrite(data, 1, size, out) != size) throw writeError(name, errno);
}

std::string readWholeFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw EFOpenError("Cannot open file \"" + path + "\". " + reason(errno));
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) throw EInOutError("Cannot read file \"" + path + "\"");
    return out;
}

} // namespace platform

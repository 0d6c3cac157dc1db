#include "imaging/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/UnfinishedFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace imaging {

namespace {
std::string reason(int err) {
    return std::strerror(err);
}

} // namespace

namespace {

// An owned file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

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
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that a path names, after every symbolic link on its last part is
// followed (also a dangling one: its target is where a new file goes).
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        if (hops >= 40) throw EFCreateError("Cannot create file \"" + path + "\". " + reason(ELOOP));
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            throw EFCreateError("Cannot create file \"" + path + "\". " + reason(n < 0 ? errno : ENAMETOOLONG));
        std::string next(target.data(), static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : folderOf(current) + next;
    }
}

std::size_t maxNameLength(const std::string& folder) {
    const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// mkstemp on the pattern (which it completes); -1 with errno on failure.
int openTemporary(std::string& pattern) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) pattern = name.data();
    return fd;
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

AtomicFile::AtomicFile(const std::string& finalPath) : finalPath_(finalPath) {
    auto fail = [&finalPath](const std::string& why) {
        return EFCreateError("Cannot create file \"" + finalPath + "\". " + why);
    };
    if (finalPath.empty() || finalPath.back() == '/') throw fail("Is a directory");
    targetPath_ = followLinks(finalPath);
    struct stat st {};
    const bool exists = ::stat(targetPath_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw fail(reason(errno));
    if (exists && S_ISDIR(st.st_mode)) throw fail("Is a directory");
    // Refused where opening the file for writing would be refused, before any
    // work is done for it.
    if (exists && ::faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0) throw fail(reason(errno));

    int fd = -1;
    writeThrough_ = exists && !S_ISREG(st.st_mode);
    if (!writeThrough_) {
        const std::string folder = folderOf(targetPath_);
        const std::string base = targetPath_.substr(folder.size());
        std::string name = folder + temporarySiblingName(base, "XXXXXX", maxNameLength(folder));
        fd = openTemporary(name);
        // A writable file in a folder where nothing may be created is
        // overwritten in place, as a plain open would.
        if (fd < 0 && exists && (errno == EACCES || errno == EPERM))
            writeThrough_ = true;
        else if (fd < 0)
            throw fail(reason(errno));
        else
            tempPath_ = name;
    }
    if (writeThrough_) {
        // A device or FIFO is never replaced: the data is gathered in a regular
        // file (writers may seek or reopen it) and copied into it at commit.
        std::string name = temporaryFolder() + "tmpXXXXXX";
        fd = openTemporary(name);
        if (fd < 0) throw fail(reason(errno));
        tempPath_ = name;
    } else if (exists) {
        // The replacement takes the place of the old file with its owner,
        // group and permission bits (ownership as far as this user may give
        // it; the mode after the owner, which may clear set-id bits).
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        ::fchmod(fd, st.st_mode & 07777);
    } else {
        // The permissions a newly created file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        const int err = errno;
        ::close(fd);
        ::unlink(tempPath_.c_str());
        throw fail(reason(err));
    }
    platform::rememberUnfinishedFile(tempPath_.c_str());
}

AtomicFile::~AtomicFile() {
    if (stream_) std::fclose(stream_);
    if (!committed_) ::unlink(tempPath_.c_str());
    platform::forgetUnfinishedFile(tempPath_.c_str());
}

void AtomicFile::closeStream() {
    if (!stream_) return;
    bool bad = std::ferror(stream_) != 0;
    bad = std::fflush(stream_) != 0 || bad;
    int err = errno;
    bad = std::fclose(stream_) != 0 || bad;
    stream_ = nullptr;
    if (bad) throw EInOutError("Cannot write file \"" + finalPath_ + "\". " + reason(err ? err : EIO));
}

void AtomicFile::commit() {
    closeStream();
    if (writeThrough_) {
        copyIntoTarget();
        ::unlink(tempPath_.c_str());
    } else if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) {
        throw EFCreateError("Cannot create file \"" + finalPath_ + "\". " + reason(errno));
    }
    committed_ = true;
    platform::forgetUnfinishedFile(tempPath_.c_str());
}

void AtomicFile::copyIntoTarget() {
    FileDescriptor in(::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw EInOutError("Cannot write file \"" + finalPath_ + "\". " + reason(errno));
    struct stat st {};
    const bool regular = ::stat(targetPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // Opened as a plain open would: a FIFO waits here for its reader.
    FileDescriptor out(::open(targetPath_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (regular ? O_TRUNC : 0)));
    if (!out) throw EFCreateError("Cannot create file \"" + finalPath_ + "\". " + reason(errno));
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError("Cannot write file \"" + finalPath_ + "\". " + reason(errno));
        if (n == 0) break;
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            throw EInOutError("Cannot write file \"" + finalPath_ + "\". " + reason(errno));
    }
    if (::close(out.release()) != 0 && errno != EINTR)
        throw EInOutError("Cannot write file \"" + finalPath_ + "\". " + reason(errno));
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
    AtomicFile file(path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
        throw EInOutError("Cannot write file \"" + path + "\". " + reason(errno));
    file.commit();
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

} // namespace imaging

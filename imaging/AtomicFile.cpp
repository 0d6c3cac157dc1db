#include "imaging/AtomicFile.h"

#include "platform/Exceptions.h"
#include "platform/UnfinishedFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace imaging {

namespace {
std::string reason(int err) {
    return std::strerror(err);
}

} // namespace

AtomicFile::AtomicFile(const std::string& finalPath) : finalPath_(finalPath) {
    auto slash = finalPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    if (base.empty()) throw EFCreateError("Cannot create file \"" + finalPath + "\". Is a directory");
    struct stat st {};
    if (::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw EFCreateError("Cannot create file \"" + finalPath + "\". Is a directory");
    std::string pattern = folder + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw EFCreateError("Cannot create file \"" + finalPath + "\". " + reason(errno));
    tempPath_ = name.data();
    // Give the file the permissions a newly created file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        int err = errno;
        ::close(fd);
        ::unlink(tempPath_.c_str());
        throw EFCreateError("Cannot create file \"" + finalPath + "\". " + reason(err));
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
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0)
        throw EFCreateError("Cannot create file \"" + finalPath_ + "\". " + reason(errno));
    committed_ = true;
    platform::forgetUnfinishedFile(tempPath_.c_str());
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

// A disk that fills up, or a program stopped in the middle of a write, for the
// end-to-end tests of the engine's writers. Loaded into a program with
// LD_PRELOAD, it counts the bytes that write() and fwrite() put into regular
// files of one folder and, once a limit is passed:
//
//   KX_FAULT=nospace  every further write there fails with ENOSPC
//   KX_FAULT=pause    the process writes its id into KX_FAULT_MARKER and waits
//                     for a signal that ends it
//
// KX_FAULT_FOLDER names the folder (with its trailing "/"), KX_FAULT_AFTER the
// limit in bytes. Files that were unlinked while open (unnamed ones included)
// still count: the system names them by the folder they were made in.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Settings {
    const char* folder = nullptr;
    long long after = 0;
    bool pause = false;
    const char* marker = nullptr;
};

const Settings& settings() {
    static const Settings s = [] {
        Settings read;
        const char* fault = std::getenv("KX_FAULT");
        const char* after = std::getenv("KX_FAULT_AFTER");
        read.folder = std::getenv("KX_FAULT_FOLDER");
        if (!fault || !after || !read.folder) read.folder = nullptr;
        read.after = after ? std::atoll(after) : 0;
        read.pause = fault && std::strcmp(fault, "pause") == 0;
        read.marker = std::getenv("KX_FAULT_MARKER");
        return read;
    }();
    return s;
}

std::atomic<long long> written{0};

bool watched(int fd) {
    const char* folder = settings().folder;
    struct stat st {};
    if (!folder || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n < 0) return false;
    path[n] = '\0';
    return std::strncmp(path, folder, std::strlen(folder)) == 0;
}

[[noreturn]] void stopHere() {
    if (const char* marker = settings().marker) {
        char id[32];
        const int length = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::pwrite(fd, id, static_cast<std::size_t>(length), 0);
            ::close(fd);
        }
    }
    for (;;) ::pause();
}

// How many of `size` bytes for `fd` may be written.
std::size_t allowed(int fd, std::size_t size) {
    if (size == 0 || !watched(fd)) return size;
    const long long before = written.fetch_add(static_cast<long long>(size));
    const long long limit = settings().after;
    if (before + static_cast<long long>(size) <= limit) return size;
    if (settings().pause) stopHere();
    return before >= limit ? 0 : static_cast<std::size_t>(limit - before);
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    using Write = ssize_t (*)(int, const void*, std::size_t);
    static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    const std::size_t granted = allowed(fd, size);
    if (granted == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, granted);
}

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
    using Fwrite = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    static const Fwrite real = reinterpret_cast<Fwrite>(::dlsym(RTLD_NEXT, "fwrite"));
    if (size == 0 || count == 0) return real(data, size, count, stream);
    const std::size_t granted = allowed(::fileno(stream), size * count);
    if (granted == size * count) return real(data, size, count, stream);
    const std::size_t done = real(data, size, granted / size, stream);
    errno = ENOSPC;
    return done;
}

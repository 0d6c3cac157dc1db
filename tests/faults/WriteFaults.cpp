// A disk that fills up, or a program stopped in the middle of a write, for the
// end-to-end tests of the engine's writers. Loaded into a program with
// LD_PRELOAD, it counts the bytes that write() and fwrite() put into regular
// files of one folder and, once a limit is passed:
//
//   KX_FAULT=nospace  every further write there fails with ENOSPC
//   KX_FAULT=pause    the process writes its id into KX_FAULT_MARKER and waits
//                     for a signal that ends it
//   KX_FAULT=stop     the process writes its id into KX_FAULT_MARKER and stops
//                     (SIGSTOP), once; after a SIGCONT it goes on unhindered
//
// KX_FAULT_FOLDER names the folder (with its trailing "/"), KX_FAULT_AFTER the
// limit in bytes. Files that were unlinked while open (unnamed ones included)
// still count: the system names them by the folder they were made in.
//
// Apart from these, KX_FAULT_NO_UNNAMED=1 makes the process's file system one
// without files that have no name: every open with O_TMPFILE fails with
// EOPNOTSUPP, as on file systems that do not offer it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Settings {
    const char* folder = nullptr;
    long long after = 0;
    bool pause = false;
    bool stop = false;
    const char* marker = nullptr;
    bool noUnnamed = false;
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
        read.stop = fault && std::strcmp(fault, "stop") == 0;
        read.marker = std::getenv("KX_FAULT_MARKER");
        const char* noUnnamed = std::getenv("KX_FAULT_NO_UNNAMED");
        read.noUnnamed = noUnnamed && std::strcmp(noUnnamed, "1") == 0;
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

void writeMarker() {
    if (const char* marker = settings().marker) {
        char id[32];
        const int length = std::snprintf(id, sizeof id, "%d\n", static_cast<int>(::getpid()));
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::pwrite(fd, id, static_cast<std::size_t>(length), 0);
            ::close(fd);
        }
    }
}

[[noreturn]] void stopHere() {
    writeMarker();
    for (;;) ::pause();
}

std::atomic<bool> stoppedOnce{false};

// How many of `size` bytes for `fd` may be written.
std::size_t allowed(int fd, std::size_t size) {
    if (size == 0 || !watched(fd)) return size;
    const long long before = written.fetch_add(static_cast<long long>(size));
    const long long limit = settings().after;
    if (before + static_cast<long long>(size) <= limit) return size;
    if (settings().pause) stopHere();
    if (settings().stop) {
        if (!stoppedOnce.exchange(true)) {
            writeMarker();
            ::raise(SIGSTOP);
        }
        return size;
    }
    return before >= limit ? 0 : static_cast<std::size_t>(limit - before);
}

// Whether an open with these flags is refused as one of a file without a name.
bool refusedUnnamed(int flags) {
    return settings().noUnnamed && (flags & O_TMPFILE) == O_TMPFILE;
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

namespace {

// Opens as the system does, unless it is an open of a file without a name
// that is refused.
int openUnlessRefused(int folder, const char* path, int flags, mode_t mode) {
    using Openat = int (*)(int, const char*, int, ...);
    static const Openat real = reinterpret_cast<Openat>(::dlsym(RTLD_NEXT, "openat"));
    if (refusedUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(folder, path, flags, mode);
}

} // namespace

// The mode argument that follows `flags` in an open, where the flags ask for one.
#define KX_MODE_AFTER(flags)                                     \
    mode_t mode = 0;                                             \
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) { \
        std::va_list arguments;                                  \
        va_start(arguments, flags);                              \
        mode = static_cast<mode_t>(va_arg(arguments, int));      \
        va_end(arguments);                                       \
    }

extern "C" int open(const char* path, int flags, ...) {
    KX_MODE_AFTER(flags)
    return openUnlessRefused(AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    KX_MODE_AFTER(flags)
    return openUnlessRefused(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
    KX_MODE_AFTER(flags)
    return openUnlessRefused(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    KX_MODE_AFTER(flags)
    return openUnlessRefused(folder, path, flags, mode);
}

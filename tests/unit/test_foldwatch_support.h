#pragma once
// Fixtures shared by the hot-folder server's tests: small real JPEG photos,
// workflow configuration files, file times, and a stand-in engine script.

#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fwtest {

namespace fs = std::filesystem;

using testsupport::writeCorruptJpeg;
using testsupport::writeJpeg;

inline void writeConfig(const fs::path& path, const std::string& inputFolder, const std::string& outputFolder,
                        const std::string& deleteInput = "FALSE", const std::string& format = "JPG") {
    testsupport::writeFile(path, "[Folders]\r\ninputfolder=" + inputFolder + "\r\noutputfolder=" + outputFolder +
                                     "\r\ndeleteinput=" + deleteInput + "\r\n[OutputFormat]\r\nformat=" + format +
                                     "\r\n");
}

// Now, in nanoseconds since 1970.
inline long long nowNs() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sets a file's last-write time to a point in nanoseconds since 1970.
inline void setModifiedNs(const fs::path& path, long long ns) {
    const std::timespec t{static_cast<std::time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    const std::timespec times[2] = {t, t};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Sets a file's last-write time to now + offset (seconds).
inline void setModified(const fs::path& path, double offsetSeconds) {
    const long long ns = nowNs() + static_cast<long long>(offsetSeconds * 1e9);
    const std::timespec t{static_cast<std::time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    const std::timespec times[2] = {t, t};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Sets a file's last-write time to now and lets a little time pass, so that
// a file written next is plainly newer.
inline void touch(const fs::path& path) {
    setModified(path, 0);
    ::usleep(20000);
}

inline std::timespec modified(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return st.st_mtim;
}

inline bool sameTime(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A stand-in engine: appends its working folder and arguments to the file
// named by $FW_ENGINE_LOG (one line: "cwd|arg1|arg2|arg3"), then by the input's name:
// fail* copies and exits 1, nowrite* exits 0 without output, grow* changes
// its input while it runs and copies it, anything else copies input to target.
inline const char* standInEngine() {
    return R"SH(#!/bin/sh
printf '%s|%s|%s|%s\n' "$(pwd)" "$1" "$2" "$3" >> "$FW_ENGINE_LOG"
case "$(basename "$1")" in
  fail*) cp "$1" "$2"; exit 1 ;;
  nowrite*) exit 0 ;;
  grow*) printf 'x' >> "$1"; cp "$1" "$2"; exit 0 ;;
esac
cp "$1" "$2"
)SH";
}

// Whether files in the folder can hold user extended attributes, in which
// the folder programs record what an output was made from, and tell when
// they were made, which tells a file changed since from a new one.
inline bool userAttributesWork(const fs::path& folder, bool birthTimes = false) {
    const fs::path probe = folder / ".attribute-probe";
    testsupport::writeFile(probe, "");
    bool works = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    if (birthTimes) {
        struct statx st {};
        works = works && ::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME);
    }
    fs::remove(probe);
    return works;
}

inline void installStandInEngine(const fs::path& folder) {
    testsupport::writeFile(folder / "kalvex", standInEngine());
    fs::permissions(folder / "kalvex", fs::perms::owner_all);
}

} // namespace fwtest

/*
 * Path text helpers and thin wrappers over POSIX file calls. The string functions only split at
 * the last "/" or ".", and exeFolder, changeFileExt and followLinks build on them. expandFileName
 * resolves "." and ".." by text against getCurrentDir. getCurrentDir, and expandFileName through
 * it, raise on failure; the other calls report failure by an empty, false or absent result.
 */
#include "platform/Paths.h"

#include "platform/Exceptions.h"
#include "platform/Process.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string exePath() {
    // readlink adds no NUL and truncates silently. A result that fills the whole buffer may
    // therefore be cut off, so the buffer doubles and the read repeats.
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string exeFolder() {
    return extractFilePath(exePath());
}

std::string extractFilePath(const std::string& path) {
    // For "/usr/bin/tool" the last "/" is at 8, so the folder is "/usr/bin/" and the name "tool".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string extractFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> followLinks(const std::string& path, int* error) {
    const auto fail = [&](int e) -> std::optional<std::string> {
        if (error) *error = e;
        return std::nullopt;
    };
    std::string current = path;
    // As many links as the system itself follows in one path.
    for (int hops = 0;; ++hops) {
        struct stat st {};
        // lstat does not follow the link, so the loop stops at the first entry that is not a link
        // or does not exist, and returns that path unchanged.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        if (hops >= 40) return fail(ELOOP);
        // A link's st_size is its target's length, but it is 0 for some links, so PATH_MAX is used
        // then. The extra byte lets a truncated target show up as n filling the buffer.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        if (n == 0 || static_cast<std::size_t>(n) >= target.size()) return fail(n == 0 ? ENOENT : ENAMETOOLONG);
        const std::string next(target.data(), static_cast<std::size_t>(n));
        // A relative target is joined to the link's own folder: link "/a/l" pointing to "b/t"
        // leads to "/a/b/t", which the next turn examines.
        current = next.front() == '/' ? next : extractFilePath(current) + next;
    }
}

namespace {
// Position of the extension's dot, or npos.
std::size_t extensionDot(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return dot;
    const std::size_t slash = path.rfind('/');
    // A "/" after the last "." means the dot belongs to a folder name: "/a.d/f" has no extension,
    // while ".profile" counts whole as its extension.
    if (slash != std::string::npos && slash > dot) return std::string::npos;
    return dot;
}
} // namespace

std::string extractFileExt(const std::string& path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string changeFileExt(const std::string& path, const std::string& ext) {
    const std::size_t dot = extensionDot(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

std::string includeTrailingPathDelimiter(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

std::string excludeTrailingPathDelimiter(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string expandFileName(const std::string& path) {
    std::string full = path;
    if (full.empty() || full.front() != '/') full = includeTrailingPathDelimiter(getCurrentDir()) + full;
    const bool trailing = full.size() > 1 && full.back() == '/';

    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The loop runs until pos == size so the part after the last "/" is taken, and empty parts
    // from doubled or leading "/" are skipped. From "/home", "a/../b/./c/" yields the parts home,
    // b and c, and the result "/home/b/c/".
    while (pos <= full.size()) {
        std::size_t next = full.find('/', pos);
        if (next == std::string::npos) next = full.size();
        const std::string part = full.substr(pos, next - pos);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/.." expands to "/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string result;
    for (const std::string& p : parts) result += '/' + p;
    if (result.empty()) return "/";
    if (trailing) result += '/';
    return result;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool forceDirectories(const std::string& path) {
    if (path.empty()) return false;
    const std::string dir = excludeTrailingPathDelimiter(path);
    if (directoryExists(dir)) return true;
    const std::size_t slash = dir.rfind('/');
    // Parents are created first, deepest last. Their result is not checked because the mkdir below
    // decides the outcome.
    if (slash != std::string::npos && slash > 0) forceDirectories(dir.substr(0, slash));
    if (::mkdir(dir.c_str(), 0777) == 0) return true;
    // mkdir fails if another process made the folder meanwhile; the existence check turns that
    // case into success.
    return directoryExists(dir);
}

bool deleteFile(const std::string& path) {
    return !path.empty() && !directoryExists(path) && ::unlink(path.c_str()) == 0;
}

std::string getCurrentDir() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // getcwd fails with ERANGE when the buffer is too short, and the buffer then doubles. Any
        // other error raises.
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) {
            const int e = errno;
            throw EInOutError(systemErrorMessage(e));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool setCurrentDir(const std::string& path) {
    return !path.empty() && ::chdir(path.c_str()) == 0;
}

std::optional<std::timespec> fileModificationTime(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

double toLocalDateTime(const std::timespec& time) {
    std::tm local{};
    const std::time_t seconds = time.tv_sec;
    ::localtime_r(&seconds, &local);
    // Days from 30 December 1899 to the local calendar date (proleptic
    // Gregorian calendar), then the time of day in whole milliseconds.
    auto daysFromCivil = [](long long y, unsigned m, unsigned d) {
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        // doe is the day within a 400-year era of 146097 days. For 1 January 1970: era 4, yoe 369,
        // doe 135080, and 4 × 146097 + 135080 = 719468, hence day 0.
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468; // days since 1970-01-01
    };
    // Local midnight on 1 January 1970 gives 0 + 25569 days. At 12:00:00.250 that day, 43200250 ms
    // are added, about 0.500003 of a day.
    const long long days = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                         static_cast<unsigned>(local.tm_mday)) +
                           25569; // 1899-12-30 to 1970-01-01
    const long long ms =
        ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000LL + time.tv_nsec / 1000000;
    return static_cast<double>(days) + static_cast<double>(ms) / 86400000.0;
}

} // namespace platform

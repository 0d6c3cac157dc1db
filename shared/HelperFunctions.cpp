#include "shared/HelperFunctions.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The value of an environment variable when it holds an absolute path.
std::string absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string homeFolder() {
    std::string home = absoluteFromEnv("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

// The folder without trailing "/", created (with its parents) when missing.
std::string preparedFolder(const std::string& folder) {
    const std::string result = platform::excludeTrailingPathDelimiter(folder);
    platform::forceDirectories(result);
    return result;
}

} // namespace

std::string removeExtension4(const std::string& text) {
    // Counted in characters, so a multi-byte character at the end goes whole.
    std::size_t pos = text.size();
    for (int removed = 0; removed < 4 && pos > 0; ++removed) {
        --pos;
        while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    }
    return text.substr(0, pos);
}

std::string getTempName() {
    std::string folder;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0')
        folder = tmp;
    else
        folder = "/tmp";
    std::string pattern = platform::includeTrailingPathDelimiter(folder) + "tmpXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) {
        const int e = errno;
        throw EInOutError(platform::systemErrorMessage(e));
    }
    ::close(fd);
    const std::string created(buffer.data());
    // The long form: absolute, with symbolic links and "." / ".." resolved.
    char resolved[PATH_MAX];
    if (::realpath(created.c_str(), resolved) != nullptr) return resolved;
    return platform::expandFileName(created);
}

std::string getTempTiffName() {
    return getTempName() + ".tif";
}

std::string getCommonAppDataFolder() {
    std::string folder;
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
        const std::string list(dirs);
        const std::string first = list.substr(0, list.find(':'));
        if (!first.empty() && first.front() == '/') folder = first;
    }
    if (folder.empty()) folder = "/etc/xdg";
    return preparedFolder(folder);
}

std::string getUserAppDataFolder() {
    std::string folder = absoluteFromEnv("XDG_CONFIG_HOME");
    if (folder.empty()) folder = platform::includeTrailingPathDelimiter(homeFolder()) + ".config";
    return preparedFolder(folder);
}

std::string quoteIfSpace(const std::string& text) {
    if (text.find(' ') == std::string::npos) return text;
    return '"' + text + '"';
}

namespace {

// The local zone's offset from UTC as it stands now, in seconds.
long currentUtcOffset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

// A file time shifted by a fixed offset, as days since 30 December 1899 with
// the time of day in whole milliseconds as fraction.
double shiftedDateTime(const std::timespec& fileTime, long offset) {
    const long long seconds = static_cast<long long>(fileTime.tv_sec) + offset;
    long long days = seconds / 86400;
    long long secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    const long long ms = secondOfDay * 1000 + fileTime.tv_nsec / 1000000;
    return static_cast<double>(days + 25569) + static_cast<double>(ms) / 86400000.0; // 25569: 1899-12-30 to 1970-01-01
}

} // namespace

double fileTimeToLocalDateTime(const std::timespec& fileTime) {
    // Like the file-time conversion of the original platform, every time is
    // shifted by the offset the zone has now, not by the one it had then: so
    // the local times keep the order of the file times also across a change
    // to or from summer time.
    return shiftedDateTime(fileTime, currentUtcOffset());
}

bool fileIsNewerThan(const std::string& a, const std::string& b) {
    const std::optional<std::timespec> timeA = platform::fileModificationTime(a);
    if (!timeA) return false;
    const std::optional<std::timespec> timeB = platform::fileModificationTime(b);
    if (!timeB) return true;
    return fileTimeIsNewerThan(*timeA, *timeB);
}

bool fileTimeIsNewerThan(const std::timespec& a, const std::timespec& b) {
    // Both date-times are whole milliseconds, so their difference in
    // milliseconds is a whole number up to the rounding of the doubles.
    // Both with one offset, so a change of the zone's offset between the two
    // conversions cannot shift one of them.
    const long offset = currentUtcOffset();
    const double difference = (shiftedDateTime(a, offset) - shiftedDateTime(b, offset)) * 86400000.0;
    return std::llround(difference) >= 1;
}

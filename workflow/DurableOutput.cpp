#include "workflow/DurableOutput.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace workflow {

namespace {

bool syncPath(const std::string& path, int flags, const FileStamp* expected, std::string& why) {
    const platform::UniqueFd owned(::open(path.c_str(), flags | O_CLOEXEC));
    if (!owned) {
        why = platform::systemErrorMessage(errno);
        return false;
    }
    const int fd = owned.get();
    if (expected) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !(FileStamp::of(st) == *expected)) {
            why = "it was replaced after its run";
            return false;
        }
    }
    if (::fsync(fd) != 0) {
        why = platform::systemErrorMessage(errno);
        return false;
    }
    return true;
}

} // namespace

bool makeDurable(const std::string& target, const FileStamp& written, std::string& why) {
    if (!syncPath(target, O_RDONLY, &written, why)) return false;
    // The entry to sync is the one in the folder of the file itself, where
    // the engine put it (a link in the output folder leads elsewhere).
    int error = 0;
    const std::optional<std::string> file = platform::followLinks(target, &error);
    if (!file) {
        why = platform::systemErrorMessage(error);
        return false;
    }
    const std::string folder = platform::extractFilePath(*file);
    return syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, nullptr, why);
}

} // namespace workflow

/*
 * Syncs an output in two steps, the file and then the folder entry that names it, through one
 * helper that opens, optionally checks and fsyncs a path; the first failing step ends the work,
 * with its reason in `why`.
 */
#include "workflow/DurableOutput.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        // Checked on the open descriptor, so the file compared is the very one that is then
        // synced.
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
    // An output is never a link (nor a FIFO, which would hold up the open).
    if (!syncPath(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, &written, why)) return false;
    const std::string folder = platform::extractFilePath(target);
    // An empty folder part means the target lies in the current directory.
    return syncPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, nullptr, why);
}

} // namespace workflow

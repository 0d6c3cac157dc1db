/*
 * Judges files by their stamps: a file settles only after two equal sightings and enough age, and
 * a run counts as writing a file when the stamp afterwards is new.
 */
#include "workflow/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace workflow {

bool hasSettled(const std::optional<FileStamp>& previous, const FileStamp& current, const std::timespec& now,
                std::chrono::milliseconds settle) {
    if (settle.count() == 0) return true;
    if (!previous || !(*previous == current)) return false;
    return changedLongEnoughAgo(current, now, settle);
}

bool changedLongEnoughAgo(const FileStamp& file, const std::timespec& now, std::chrono::milliseconds settle) {
    if (settle.count() == 0) return true;
    // With a 2000 ms settle, a file changed 1.5 s before `now` is 1500000000 ns old, short of
    // 2000000000, and does not count.
    const long long age = nanosecondsOf(now) - nanosecondsOf(file.changed);
    return age >= std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
}

bool isNonRegularAt(int folderFd, const std::string& name) {
    struct stat st {};
    return !name.empty() && ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

bool writtenBetween(const std::optional<FileStamp>& before, const std::optional<FileStamp>& after) {
    return after.has_value() && (!before || !(*before == *after));
}

} // namespace workflow

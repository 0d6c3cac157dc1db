#pragma once
// The folder programs' rules on file stamps (platform/FileStamp.h): when a
// file has settled, and whether a run wrote a file.

#include "platform/FileStamp.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace workflow {

using platform::FileStamp;
using platform::Links;
using platform::nanosecondsOf;
using platform::stampAt;
using platform::stampOf;

// Whether a file may be taken as complete: it was seen before with the same
// stamp, and its status last changed at least `settle` before `now` (the
// system's real-time clock, on which file times run). A zero settle time
// takes every file as it is seen.
bool hasSettled(const std::optional<FileStamp>& previous, const FileStamp& current, const std::timespec& now,
                std::chrono::milliseconds settle);
// Whether the file's status last changed at least `settle` before `now`; a
// zero settle time takes every file as old enough (`now` may even lag behind
// the file's change time on a coarse clock).
bool changedLongEnoughAgo(const FileStamp& file, const std::timespec& now, std::chrono::milliseconds settle);

// Whether something other than a regular file stands under a name in an open
// folder (AT_FDCWD: the current directory), links not followed: a symbolic
// link of any kind, a FIFO, a device, a socket or a folder. The folder
// programs never have an output written there.
bool isNonRegularAt(int folderFd, const std::string& name);

// Whether a run wrote a file: it exists after the run, and either did not
// exist before or has another stamp now.
bool writtenBetween(const std::optional<FileStamp>& before, const std::optional<FileStamp>& after);

} // namespace workflow

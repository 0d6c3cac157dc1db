#pragma once
// Writers of one output folder take turns. Several workflows (servers, batch
// runs, or both) may write into one folder, and two inputs of one name may
// arrive in two of them at once: without turns both would find the target
// free, both engines would write it, the later rename would win, and both
// inputs would be deleted. So each run holds an exclusive lock on the output
// folder itself (flock on the folder, which leaves no file in the user's
// folder) from its look at the target to the deletion of its input, and a
// run looks at its target only while it holds the lock.
//
// The lock is taken whether deletion is on or not: a run without deletion
// must not replace an output between another run's look and that run's
// deletion either.

#include <string>

namespace workflow {

class OutputFolderLock {
public:
    enum class Outcome {
        Held,        // the lock is ours
        Busy,        // another process holds it (only when not waiting)
        Unavailable, // the folder cannot be opened or its file system has no such locks
    };

    OutputFolderLock() = default;
    ~OutputFolderLock();
    OutputFolderLock(OutputFolderLock&& other) noexcept;
    OutputFolderLock& operator=(OutputFolderLock&& other) noexcept;
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

    // Locks the folder; with `wait`, until the other holder lets go. An empty
    // text is the current directory.
    Outcome acquire(const std::string& folder, bool wait);
    bool held() const { return fd_ >= 0; }
    // The open folder that carries the lock, -1 when none is held. A child
    // that inherits it holds the lock until it ends as well, so an engine
    // that outlives its caller still keeps other writers out.
    int fd() const { return fd_; }
    void release();

private:
    int fd_ = -1;
};

} // namespace workflow

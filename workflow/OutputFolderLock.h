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
//
// The turns are fair. A writer that waits for the lock says so with a mark on
// the folder (a shared lock on one byte of it, at an offset drawn at random
// for each wait; see platform/FileLock.h), which it clears once it has the
// lock. A writer that lets the lock go notes the marks of those waiting at
// that moment and, before it takes the lock again, lets each of them have
// its turn first: it waits until their marks are gone. So while two
// workflows both have work, each picture of one waits for at most one or two
// of the other's. Marks go with their process: a waiter that is killed or
// stops waiting is owed nothing. One that stays marked without taking its
// turn (a stopped process) is let go first for a while only, and then passed
// over while that mark stays.

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace workflow {

class OutputFolderLock {
public:
    enum class Outcome {
        Held,        // the lock is ours
        Busy,        // another writer holds it or has its turn first (only when not waiting)
        Unavailable, // the folder cannot be opened or its file system has no such locks
    };

    using Clock = std::chrono::steady_clock;
    // How long a waiter that was let go first keeps its precedence.
    static constexpr std::chrono::seconds kPatience{30};
    // How often a writer that waits for others' turns looks again.
    static constexpr std::chrono::milliseconds kPollInterval{20};

    OutputFolderLock();
    // The patience and its clock, for the tests.
    OutputFolderLock(std::chrono::milliseconds patience, std::function<Clock::time_point()> clock);
    ~OutputFolderLock();
    OutputFolderLock(OutputFolderLock&&) noexcept;
    OutputFolderLock& operator=(OutputFolderLock&&) noexcept;
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

    // Locks the folder (a held lock is let go first); with `wait`, until
    // the others whose turn it is and the holder have let go. An empty text
    // is the current directory. Without `wait` it never blocks: Busy keeps
    // this writer's place among the waiters until it tries again.
    Outcome acquire(const std::string& folder, bool wait);
    bool held() const { return fd_.valid(); }
    // The open folder that carries the lock, -1 when none is held. A child
    // that inherits it holds the lock until it ends as well, so an engine
    // that outlives its caller still keeps other writers out.
    int fd() const { return fd_.get(); }
    // Lets the lock go, noting who waits for it now, and stops waiting.
    void release();

private:
    // Sets this writer's mark on the folder open as `folderFd`, unless it
    // is set already; the mark goes on a descriptor of its own, which the
    // engine never inherits.
    void joinQueue(int folderFd, const std::string& folder);
    void leaveQueue();
    // Whether one of those let go first still waits for its turn.
    bool owing();

    std::chrono::milliseconds patience_;
    std::function<Clock::time_point()> clock_;
    std::mt19937_64 random_;

    platform::UniqueFd fd_;    // the folder, locked
    platform::UniqueFd marks_; // the folder again: where this writer's mark is
    std::int64_t mark_ = -1;   // this writer's mark, -1 when it does not wait
    // The marks of the waiters let go first, and since when this writer
    // waits for them.
    std::vector<std::int64_t> owed_;
    std::optional<Clock::time_point> owedSince_;
    // Marks that did not take their turn in time.
    std::set<std::int64_t> passedOver_;
};

} // namespace workflow

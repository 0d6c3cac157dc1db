#include "workflow/OutputFolderLock.h"

#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace workflow {

namespace {

// A folder can be locked only through a descriptor opened for reading.
platform::UniqueFd openFolder(const std::string& folder) {
    return platform::UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool sameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool contains(const std::vector<std::int64_t>& marks, std::int64_t mark) {
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

} // namespace

OutputFolderLock::OutputFolderLock() : OutputFolderLock(kPatience, [] { return Clock::now(); }) {}

OutputFolderLock::OutputFolderLock(std::chrono::milliseconds patience, std::function<Clock::time_point()> clock)
    : patience_(patience), clock_(std::move(clock)), random_(std::random_device{}()) {}

OutputFolderLock::~OutputFolderLock() = default;
OutputFolderLock::OutputFolderLock(OutputFolderLock&&) noexcept = default;
OutputFolderLock& OutputFolderLock::operator=(OutputFolderLock&&) noexcept = default;

OutputFolderLock::Outcome OutputFolderLock::acquire(const std::string& folder, bool wait) {
    if (held()) release();
    platform::UniqueFd folderFd = openFolder(folder);
    if (!folderFd.valid()) {
        leaveQueue();
        return Outcome::Unavailable;
    }
    joinQueue(folderFd.get(), folder);
    for (;;) {
        if (owing()) {
            if (!wait) return Outcome::Busy;
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        // Nobody is owed a turn: a writer that may wait waits in the lock itself.
        const platform::FileLockOutcome outcome =
            platform::lockFile(folderFd.get(), platform::FileLockKind::Exclusive, wait);
        if (outcome == platform::FileLockOutcome::Busy) return Outcome::Busy;
        leaveQueue();
        if (outcome == platform::FileLockOutcome::Failed) return Outcome::Unavailable;
        fd_ = std::move(folderFd);
        return Outcome::Held;
    }
}

void OutputFolderLock::release() {
    if (fd_.valid()) {
        fd_.reset();
        // Whoever waits now has the next turn before this writer's next one.
        // A waiter that took the lock in the meantime has cleared its mark.
        owed_.clear();
        if (marks_.valid()) {
            const std::vector<std::int64_t> waiting = platform::byteMarksOfOthers(marks_.get());
            std::erase_if(passedOver_, [&](std::int64_t mark) { return !contains(waiting, mark); });
            for (const std::int64_t mark : waiting)
                if (!passedOver_.contains(mark)) owed_.push_back(mark);
            owedSince_.reset();
        }
    }
    leaveQueue();
}

void OutputFolderLock::joinQueue(int folderFd, const std::string& folder) {
    if (marks_.valid() && !sameFile(marks_.get(), folderFd)) {
        // Another folder under the name now: nothing noted of the old one holds.
        marks_.reset();
        mark_ = -1;
        owed_.clear();
        passedOver_.clear();
    }
    if (!marks_.valid()) {
        marks_ = openFolder(folder);
        if (!marks_.valid()) return;
        if (!sameFile(marks_.get(), folderFd)) {
            marks_.reset();
            return;
        }
    }
    if (mark_ >= 0) return;
    // A fresh offset for each wait: a writer that waits again is a new waiter
    // to those who let the old one go first.
    const std::int64_t mark = std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 62)(random_);
    // On a file system without such marks this writer waits unseen, as
    // writers did before turns were fair.
    if (platform::setByteMark(marks_.get(), mark)) mark_ = mark;
}

void OutputFolderLock::leaveQueue() {
    if (mark_ >= 0 && marks_.valid()) platform::clearByteMark(marks_.get(), mark_);
    mark_ = -1;
}

bool OutputFolderLock::owing() {
    if (owed_.empty()) return false;
    if (!marks_.valid()) {
        owed_.clear();
        return false;
    }
    const std::vector<std::int64_t> waiting = platform::byteMarksOfOthers(marks_.get());
    std::erase_if(owed_, [&](std::int64_t mark) { return !contains(waiting, mark); });
    if (owed_.empty()) return false;
    // The patience counts from when this writer first wants its turn back.
    if (!owedSince_) owedSince_ = clock_();
    if (clock_() - *owedSince_ >= patience_) {
        passedOver_.insert(owed_.begin(), owed_.end());
        owed_.clear();
        return false;
    }
    return true;
}

} // namespace workflow

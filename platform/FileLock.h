#pragma once
// Locks on open files, for processes that take turns with each other.
//
// Whole-file locks (flock) belong to the open file: a child that inherits the
// descriptor holds the lock with its parent, and the lock goes when the last
// descriptor of it is closed, also when its process is killed.
//
// Byte marks are shared locks on single bytes of an open file (open file
// description locks). They never keep anyone out; they are signs that other
// processes can see: each mark is one byte at an offset of its owner's
// choosing, and it goes, like the lock, with the last descriptor of the open
// file that set it. A file opened for reading (a folder too) can carry both,
// and the two kinds are independent of each other.

#include <cstdint>
#include <vector>

namespace platform {

enum class FileLockKind { Shared, Exclusive };

enum class FileLockOutcome {
    Held,   // the lock is taken
    Busy,   // another open file holds a lock that keeps this one out (only when not waiting)
    Failed, // the file system has no such locks, or another error: errno tells
};

// Locks the whole open file; with `wait`, until the other holders let go.
// An interrupted wait is taken up again.
FileLockOutcome lockFile(int fd, FileLockKind kind, bool wait);

// Sets a mark at `offset` (at least 0); false when the file system cannot
// hold one (errno tells). Setting a mark that is set already does nothing.
bool setByteMark(int fd, std::int64_t offset);
void clearByteMark(int fd, std::int64_t offset);

// The offsets of the marks that other open files of the same file hold
// (those of `fd` itself are not seen), in no particular order; empty when
// the file system cannot tell.
std::vector<std::int64_t> byteMarksOfOthers(int fd);

} // namespace platform

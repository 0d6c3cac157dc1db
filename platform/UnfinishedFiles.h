#pragma once
// The files that the process is writing under temporary names, for a signal
// handler that ends the program: it removes them so that no half-written file
// stays behind. The list is process-wide because a handler can reach nothing
// else; it holds at most 16 names at a time.

namespace platform {

// Remembers a temporary file: `path` must stay valid (and unchanged) until it
// is forgotten again with the same pointer.
void rememberUnfinishedFile(const char* path) noexcept;
void forgetUnfinishedFile(const char* path) noexcept;

// Removes every remembered file. Async-signal-safe.
void removeUnfinishedFiles() noexcept;

} // namespace platform

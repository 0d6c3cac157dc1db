#pragma once
// Helpers for the tests: temporary folders, running programs, reading files.

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder below $TMPDIR, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal when killed by a signal
    std::string out; // everything the program wrote to standard output
    std::string err; // everything the program wrote to standard error
};

struct RunOptions {
    std::optional<fs::path> cwd;            // working folder (default: the test's)
    std::map<std::string, std::string> env; // variables to set or override
    std::vector<std::string> unsetEnv;      // variables to remove
    int timeoutSeconds = 120;               // killed after this long (status 137)
    bool stdoutReaderGone = false;          // standard output: a pipe already closed at its reading end
};

// Runs a program with an argument vector (no shell) and collects its output.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The path of a built deliverable in the build's bin folder.
fs::path binPath(const std::string& name);
// The path of a file in the source tree.
fs::path sourcePath(const std::string& relative);

// Copies of built files (links followed) in `folder`, which is made; the
// folder and the copies are open to every user for reading and running. A
// program that a test runs as another user, or in a mount namespace of its
// own, may reach neither the build tree nor the folders above it (a clone
// in a private folder, a build in a /tmp that the namespace hides); the
// test's own folder it reaches. The copies are the same programs, so they
// prove what the originals would.
void copyOpenToAll(const std::vector<fs::path>& files, const fs::path& folder);

// The first folder from `path` up to the root that other users may not pass
// through, or nothing when they reach `path`.
std::optional<fs::path> closedToOthers(const fs::path& path);

// A deadline for a test whose subject may block for good (a wait for a
// child, a socket, a pipe or a FIFO), which no later check would see: when
// the scope has not been left within `seconds`, the test program ends with
// a failure that names `what`, instead of waiting for ever.
class Deadline {
public:
    explicit Deadline(std::string what, double seconds = 60);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread watch_;
};

// Waits at most `seconds` for the child `pid` to end; its wait status, or
// nothing when it had not ended by then (it is killed and reaped).
std::optional<int> waitForChild(pid_t pid, double seconds);

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// Splits text at LF, dropping one CR before each LF; a last line without LF is kept.
std::vector<std::string> splitLines(const std::string& text);

} // namespace testsupport

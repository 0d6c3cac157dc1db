#pragma once
// Helpers for the tests: temporary folders, running programs, reading files.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// Splits text at LF, dropping one CR before each LF; a last line without LF is kept.
std::vector<std::string> splitLines(const std::string& text);

} // namespace testsupport

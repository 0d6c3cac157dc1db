#pragma once
// A file written under a temporary name in its final folder and renamed to its
// final name only when complete, so that no half-written file ever stands
// under the final name. Without commit() the temporary file is removed; while
// it is written, platform::removeUnfinishedFiles (a signal handler's) removes it.

#include <cstdio>
#include <string>

namespace imaging {

class AtomicFile {
public:
    // Creates the temporary file; EFCreateError when that is impossible.
    explicit AtomicFile(const std::string& finalPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& tempPath() const { return tempPath_; }
    const std::string& finalPath() const { return finalPath_; }
    // The open stream on the temporary file (binary, write).
    std::FILE* stream() { return stream_; }
    // Closes the stream early (for libraries that reopen the file by name).
    // EInOutError naming the final file when the data could not be written.
    void closeStream();
    // Flushes, closes and renames to the final name (EInOutError on failure).
    void commit();

private:
    std::string finalPath_;
    std::string tempPath_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

// Writes `bytes` to `path` through an AtomicFile.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// The whole content of a file; EFOpenError when it cannot be opened.
std::string readWholeFile(const std::string& path);

} // namespace imaging

#pragma once
// A file written under a temporary name and given its final name only when
// complete, so that no half-written file ever stands under the final name.
// Without commit() the temporary file is removed.
//
// What already stands under the final name is respected: a symbolic link is
// followed and its target replaced in the target's own folder; an existing
// file keeps its permission bits (and its owner and group where allowed); a
// file the user may not write is refused as a plain open would refuse it; a
// device or FIFO is written through (opened and written, never replaced).
// While the temporary file is written, platform::removeUnfinishedFiles (a
// signal handler's) removes it.

#include <cstdio>
#include <string>

namespace imaging {

class AtomicFile {
public:
    // Creates the temporary file; EFCreateError when the final file cannot be
    // created or written.
    explicit AtomicFile(const std::string& finalPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // A regular file, also for a device or FIFO target: libraries may reopen
    // it by name and seek in it.
    const std::string& tempPath() const { return tempPath_; }
    const std::string& finalPath() const { return finalPath_; }
    // The open stream on the temporary file (binary, write).
    std::FILE* stream() { return stream_; }
    // Closes the stream early (for libraries that reopen the file by name).
    // EInOutError naming the final file when the data could not be written.
    void closeStream();
    // Flushes and closes, then renames onto the final file or, for a device or
    // FIFO, copies the data into it (EFCreateError / EInOutError on failure).
    void commit();

private:
    void copyIntoTarget();

    std::string finalPath_;  // as given, for messages
    std::string targetPath_; // the file that is really written (links followed)
    std::string tempPath_;
    std::FILE* stream_ = nullptr;
    bool writeThrough_ = false;
    bool committed_ = false;
};

// The name beside `base` that a temporary file for it may take in the same
// folder: "." + base + "." + `suffix`, with base shortened (at a character
// boundary) so that the whole name is at most `maxName` bytes.
std::string temporarySiblingName(const std::string& base, const std::string& suffix, std::size_t maxName);

// Writes `bytes` to `path` through an AtomicFile.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// The whole content of a file; EFOpenError when it cannot be opened.
std::string readWholeFile(const std::string& path);

} // namespace imaging

#pragma once
// A file written apart and given its final name only when complete, so that no
// half-written file ever stands under the final name and an earlier file of
// that name stays as it was until the new one replaces it. Without commit()
// nothing is left behind.
//
// Where the file system allows it the file is written without any name in the
// target's folder (O_TMPFILE) and linked in at commit, so that not even a kill
// that no handler sees leaves a remnant; elsewhere it is written under a hidden
// name beside the target, which platform::removeUnfinishedFiles (a signal
// handler's) removes.
//
// What already stands under the final name is respected: a symbolic link is
// followed and its target replaced in the target's own folder; an existing
// file keeps its permission bits (and its owner and group where allowed); a
// file the user may not write is refused as a plain open would refuse it, and
// so is a file in a folder where no new file may be made, since it could only
// be overwritten in place; a device or FIFO is written through (opened and
// written, never replaced).

#include <cstdio>
#include <string>

namespace platform {

class AtomicFile {
public:
    // How the file is kept while it is written: without a name where the file
    // system allows it, or always under a hidden name.
    enum class Staging { UnnamedWherePossible, Named };

    // Makes the file to be written; EFCreateError when the final file cannot
    // be created or replaced.
    explicit AtomicFile(const std::string& finalPath, Staging staging = Staging::UnnamedWherePossible);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // A path that opens the file being written (its hidden name, or the
    // process's link to the unnamed file), for libraries that reopen it by
    // name and seek in it. A regular file, also for a device or FIFO target.
    const std::string& tempPath() const { return tempPath_; }
    const std::string& finalPath() const { return finalPath_; }
    // True while the file being written has no name in any folder.
    bool unnamed() const { return unnamed_; }
    // The open stream on the file being written (binary, write).
    std::FILE* stream() { return stream_; }
    // Closes the stream early (for libraries that reopen the file by name).
    // EInOutError naming the final file when the data could not be written.
    void closeStream();
    // Flushes and closes, then puts the file in place of the final file or,
    // for a device or FIFO, copies the data into it (EFCreateError /
    // EInOutError on failure).
    void commit();

private:
    void openStaging(Staging staging, bool exists);
    void linkIntoPlace();
    void copyIntoTarget();

    std::string finalPath_;  // as given, for messages
    std::string targetPath_; // the file that is really written (links followed)
    std::string tempPath_;
    int fd_ = -1; // the file being written; the stream has a duplicate of it
    std::FILE* stream_ = nullptr;
    bool unnamed_ = false;
    bool writeThrough_ = false;
    bool committed_ = false;
};

// The name beside `base` that a temporary file for it may take in the same
// folder: "." + base + "." + `suffix`, with base shortened (at a character
// boundary) so that the whole name is at most `maxName` bytes.
std::string temporarySiblingName(const std::string& base, const std::string& suffix, std::size_t maxName);

// Writes `bytes` to `path` through an AtomicFile.
void writeFileAtomically(const std::string& path, const std::string& bytes);

// Writes `size` bytes to `out`; EInOutError naming `name` and the system's
// reason (a full disk) at the first write that fails.
void writeToStream(std::FILE* out, const void* data, std::size_t size, const std::string& name);

// The whole content of a file; EFOpenError when it cannot be opened.
std::string readWholeFile(const std::string& path);

// The permission bits that the process's umask leaves of `mode`, read without
// changing the mask (022 assumed where the system does not tell it).
unsigned int modeAfterUmask(unsigned int mode);

} // namespace platform

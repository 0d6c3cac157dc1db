#pragma once
// Tells whether anything in one folder may have changed since it was last
// asked: an entry added, removed or renamed, a file written, its times or
// status changed. It relies on the kernel's notifications (inotify), which
// see every change made on this machine. Where others may change the folder
// unseen (a network share, a user-space file system) or when the kernel's
// queue overflowed, it cannot tell and says "changed" every time.

#include <sys/types.h>

#include <string>

namespace platform {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches the folder that `path` (absolute, or relative to the current
    // directory) names now, unless it is watched already; a path that has
    // come to name another folder is watched anew. Call it before reading
    // the folder, so that no change falls between the reading and the watch.
    void watch(const std::string& path);
    // True when something in the watched folder may have changed since the
    // previous call, or since watch() began watching it.
    bool changed();
    // Whether changes are seen at all (a local file system, a watch in place).
    bool reliable() const { return wd_ >= 0; }

private:
    void drop();

    int fd_ = -1;
    int wd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool pending_ = true;
};

} // namespace platform

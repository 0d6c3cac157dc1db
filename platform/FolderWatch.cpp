#include "platform/FolderWatch.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// File systems that only this machine writes, so that every change passes
// through its kernel and is notified.
bool changedOnlyHere(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC: // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case 0x2fc12fc1: // zfs
            return true;
        default:
            return false;
    }
}

constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::drop() {
    if (wd_ >= 0) ::inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    pending_ = true;
}

void FolderWatch::watch(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        drop();
        return;
    }
    if (wd_ >= 0 && st.st_dev == device_ && st.st_ino == inode_) return;
    drop();
    if (fd_ < 0 || !changedOnlyHere(path)) return;
    wd_ = ::inotify_add_watch(fd_, path.c_str(), kEvents);
    if (wd_ < 0) return;
    // What the watch was set on: the path may have moved on in between, which
    // the next call notices.
    if (::stat(path.c_str(), &st) != 0) {
        drop();
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

bool FolderWatch::changed() {
    bool any = pending_;
    pending_ = false;
    if (wd_ < 0) return true;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The folder went away, or events were lost: look afresh.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                if (wd_ >= 0 && !(event->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, wd_);
                wd_ = -1;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return any;
}

} // namespace platform

#pragma once
// One folder may be written in many ways (a trailing '/', "..", a symbolic
// link, a relative path): what counts is the folder itself, its device and
// inode.

#include <sys/types.h>

#include <optional>
#include <string>

namespace workflow {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder a path names (links followed; the empty path is
// the current directory); nothing when it is no folder or cannot be reached.
std::optional<FolderIdentity> folderIdentityOf(const std::string& path);

// True when both paths reach one and the same folder.
bool sameFolder(const std::string& a, const std::string& b);

} // namespace workflow

/*
 * Compares folders by the device and inode that stat reports, following links, so two spellings of
 * one folder compare equal.
 */
#include "workflow/FolderIdentity.h"

#include <sys/stat.h>

namespace workflow {

std::optional<FolderIdentity> folderIdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{st.st_dev, st.st_ino};
}

bool sameFolder(const std::string& a, const std::string& b) {
    const std::optional<FolderIdentity> first = folderIdentityOf(a);
    const std::optional<FolderIdentity> second = folderIdentityOf(b);
    // An unreachable or non-folder path gives false, even against itself.
    return first && second && *first == *second;
}

} // namespace workflow

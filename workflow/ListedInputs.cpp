#include "workflow/ListedInputs.h"

#include "workflow/TargetName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace workflow {

namespace {

// The folder part of a path, "." for a bare name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a path ends up when every symbolic link at its end is followed, also
// a dangling one; nothing for a loop of links or a link that cannot be read.
std::optional<std::string> followLinks(std::string path, struct stat& st, bool& exists) {
    for (int hops = 0; hops < 40; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            exists = false;
            return path;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return path;
        }
        std::array<char, 4096> buffer{};
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0) return std::nullopt;
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    return std::nullopt;
}

} // namespace

ListedInputs::ListedInputs(std::vector<std::string> inputs, std::optional<FolderIdentity> inputFolder,
                           const std::string& outputFolder, const std::string& outputFormat)
    : inputs_(std::move(inputs)), inputFolder_(inputFolder) {
    targets_.reserve(inputs_.size());
    for (const std::string& input : inputs_) {
        targets_.push_back(workflow::targetOf(outputFolder, outputFormat, input));
        ++inputsPerTarget_[targets_.back()];
    }
}

bool ListedInputs::shared(const std::string& target) const {
    const auto found = inputsPerTarget_.find(target);
    return found != inputsPerTarget_.end() && found->second > 1;
}

bool ListedInputs::isListed(dev_t device, ino_t inode) const {
    if (!identities_) {
        identities_.emplace();
        struct stat st {};
        for (const std::string& input : inputs_)
            if (::stat(input.c_str(), &st) == 0) identities_->emplace(st.st_dev, st.st_ino);
    }
    return identities_->contains({device, inode});
}

std::optional<std::string> ListedInputs::originalAt(const std::string& target) const {
    struct stat st {};
    bool exists = false;
    const std::optional<std::string> place = followLinks(target, st, exists);
    // A loop of links cannot be written at all; the engine's run fails.
    if (!place) return std::nullopt;
    const std::optional<FolderIdentity> folder = folderIdentityOf(folderOf(*place));
    const bool inInputFolder = inputFolder_ && folder && *folder == *inputFolder_;
    if (!exists) {
        // A dangling link would make a new file among the originals.
        if (*place != target && inInputFolder) return place;
        return std::nullopt;
    }
    // Only a file of the input folder or one with several names can be a
    // listed input: most targets need no look at the listing.
    if ((inInputFolder || st.st_nlink > 1) && isListed(st.st_dev, st.st_ino)) return place;
    return std::nullopt;
}

} // namespace workflow

#include "workflow/ListedInputs.h"

#include "workflow/TargetName.h"

#include "platform/Paths.h"

#include <sys/stat.h>

namespace workflow {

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
    // A link or another file that is not regular is never written at all.
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only a file of the input folder or one with several names can be a
    // listed input: most targets need no look at the listing.
    const std::optional<FolderIdentity> folder = folderIdentityOf(platform::extractFilePath(target));
    const bool inInputFolder = inputFolder_ && folder && *folder == *inputFolder_;
    if ((inInputFolder || st.st_nlink > 1) && isListed(st.st_dev, st.st_ino)) return target;
    return std::nullopt;
}

} // namespace workflow

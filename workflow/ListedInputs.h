#pragma once
// The inputs of one listing of the input folder and what their targets are to
// them, one rule for both folder programs: which inputs share a target (then
// none of them is deleted), and which targets are an original.
//
// A target is an original when it is one of the listed inputs under another
// name: the input folder itself, or a hard link. A symbolic link under the
// target's name is never written at all (workflow/RunRules.h), so none is
// followed here.

#include "workflow/FolderIdentity.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace workflow {

class ListedInputs {
public:
    ListedInputs() = default;
    // inputs: the full paths of the listing; inputFolder: the folder listed
    // (nothing when it could not be reached); the output settings as read.
    ListedInputs(std::vector<std::string> inputs, std::optional<FolderIdentity> inputFolder,
                 const std::string& outputFolder, const std::string& outputFormat);

    const std::vector<std::string>& inputs() const { return inputs_; }
    const std::string& targetOf(std::size_t index) const { return targets_.at(index); }
    // True when more than one listed input has this target.
    bool shared(const std::string& target) const;
    // The original that writing the target would overwrite (the target
    // itself); nothing when the target is no original or no regular file.
    std::optional<std::string> originalAt(const std::string& target) const;

private:
    bool isListed(dev_t device, ino_t inode) const;

    std::vector<std::string> inputs_;
    std::vector<std::string> targets_;
    std::map<std::string, int> inputsPerTarget_;
    std::optional<FolderIdentity> inputFolder_;
    // The files of the listing, looked up only when a target may be one.
    mutable std::optional<std::set<std::pair<dev_t, ino_t>>> identities_;
};

} // namespace workflow

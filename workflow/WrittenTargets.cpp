#include "workflow/WrittenTargets.h"

namespace workflow {

void WrittenTargets::note(const std::string& target, const std::string& input, const FileStamp& stamp) {
    targets_[target] = Entry{input, stamp};
}

std::optional<std::string> WrittenTargets::inputOf(const std::string& target,
                                                   const std::optional<FileStamp>& stamp) const {
    const auto found = targets_.find(target);
    if (found == targets_.end() || !stamp || !(found->second.stamp == *stamp)) return std::nullopt;
    return found->second.input;
}

bool WrittenTargets::wrote(const std::string& target, const std::optional<FileStamp>& stamp) const {
    return inputOf(target, stamp).has_value();
}

} // namespace workflow

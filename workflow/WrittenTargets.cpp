/*
 * Maps each written target to its input and to the stamps both had after the run; fromKeptInput
 * also checks the input's current stamp through stampOf.
 */
#include "workflow/WrittenTargets.h"

namespace workflow {

void WrittenTargets::note(const std::string& target, const std::string& input,
                          const std::optional<FileStamp>& inputStamp, const FileStamp& targetStamp) {
    targets_[target] = Entry{input, inputStamp, targetStamp};
}

bool WrittenTargets::fromKeptInput(const std::string& target, const std::optional<FileStamp>& targetStamp) {
    const auto found = targets_.find(target);
    if (found == targets_.end()) return false;
    // A target that is missing or restamped was written by someone else, so its entry is dropped.
    if (!targetStamp || !(found->second.stamp == *targetStamp)) {
        targets_.erase(found);
        return false;
    }
    const Entry& entry = found->second;
    // An input recorded as gone after the run never counts.
    return entry.inputStamp && stampOf(entry.input) == entry.inputStamp;
}

bool WrittenTargets::wrote(const std::string& target, const std::optional<FileStamp>& stamp) const {
    const auto found = targets_.find(target);
    return found != targets_.end() && stamp && found->second.stamp == *stamp;
}

} // namespace workflow

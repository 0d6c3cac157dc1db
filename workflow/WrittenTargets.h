#pragma once
// The targets that this program has written, each with the input whose
// picture it holds and its stamp after the run. A target whose stamp has
// changed since is no longer known: someone else has written it.

#include "workflow/FileStamp.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace workflow {

class WrittenTargets {
public:
    void note(const std::string& target, const std::string& input, const FileStamp& stamp);
    // The input whose picture the target holds, when the target is still as
    // this program left it.
    std::optional<std::string> inputOf(const std::string& target, const std::optional<FileStamp>& stamp) const;
    // True when the target is still as this program left it.
    bool wrote(const std::string& target, const std::optional<FileStamp>& stamp) const;
    void forget(const std::string& target) { targets_.erase(target); }

private:
    struct Entry {
        std::string input;
        FileStamp stamp;
    };
    std::unordered_map<std::string, Entry> targets_;
};

} // namespace workflow

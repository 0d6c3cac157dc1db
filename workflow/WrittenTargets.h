#pragma once
// The targets that this program has written, each with the input whose
// picture it holds: the file itself as it stood after the run, and the
// target's stamp after the run. A target whose stamp has changed since is no
// longer known: someone else has written it. An input counts only as the
// very file the target was written for (device, inode, size and times):
// another file that has come under its name since (a camera's reused name,
// a folder made anew) is another photograph.
//
// Only entries that can still decide something are kept: one whose input is
// no longer there, or whose target has changed, is dropped.

#include "workflow/FileStamp.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace workflow {

class WrittenTargets {
public:
    // A run for `input` left it as `inputStamp` (nothing: gone) and wrote
    // `target`, which it left as `targetStamp`.
    void note(const std::string& target, const std::string& input, const std::optional<FileStamp>& inputStamp,
              const FileStamp& targetStamp);
    // True when the target, as it stands (`targetStamp`), is still as this
    // program left it and holds the picture of an input that is still there
    // as the very file it was written for (looked at now). An entry found
    // to be out of date is dropped.
    bool fromKeptInput(const std::string& target, const std::optional<FileStamp>& targetStamp);
    // True when the target is still as this program left it.
    bool wrote(const std::string& target, const std::optional<FileStamp>& stamp) const;
    void forget(const std::string& target) { targets_.erase(target); }
    // Drops every entry whose input the caller no longer sees (listed(input)
    // is false): its target may now be the only copy of that picture, which
    // only an unknown target is taken to be.
    template <class Listed>
    void keepInputs(Listed&& listed) {
        std::erase_if(targets_, [&](const auto& entry) { return !listed(entry.second.input); });
    }
    std::size_t size() const { return targets_.size(); }

private:
    struct Entry {
        std::string input;
        std::optional<FileStamp> inputStamp;
        FileStamp stamp;
    };
    std::unordered_map<std::string, Entry> targets_;
};

} // namespace workflow

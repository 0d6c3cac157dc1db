#pragma once
// An input is deleted only once its output is on disk: after a power cut the
// output must not be empty or missing when its input is gone. So the output's
// data and its name (the folder entry the engine's rename made) are synced
// first; the removal of the input then needs no sync of its own, as a lost
// removal only leaves an input behind. With deletion off nothing waits.

#include "workflow/FileStamp.h"

#include <string>

namespace workflow {

// Syncs the file at `target` (links followed) and the folder that holds it.
// False, with nothing synced, when the file there is no longer the one the
// run wrote (`written`), and false when the system refuses a step; the text
// then says why.
bool makeDurable(const std::string& target, const FileStamp& written, std::string& why);

enum class InputRemoval {
    Removed,
    OutputNotSafe, // the output could not be made durable; `why` says why
    InputReplaced, // another file stands under the input's name now
    NotRemoved,    // the system refused the removal
};

// The one way the folder programs delete an input: its output is made
// durable first (makeDurable), and the input goes only while the file under
// its name is still the one the run read (`read`), looked at right before
// the removal rather than when the run ended.
InputRemoval removeInputAfterOutput(const std::string& input, const FileStamp& read, const std::string& target,
                                    const FileStamp& written, std::string& why);

} // namespace workflow

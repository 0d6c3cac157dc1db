#pragma once
// An input is deleted only once its output is on disk: after a power cut the
// output must not be empty or missing when its input is gone. So the output's
// data and its name (the folder entry the engine's rename made) are synced
// first (workflow/InputRemoval.h); the removal of the input then needs no sync
// of its own, as a lost removal only leaves an input behind. With deletion off
// nothing waits.

#include "workflow/FileStamp.h"

#include <string>

namespace workflow {

// Syncs the file at `target` (never through a link) and the folder that
// holds it.
// False, with nothing synced, when the file there is no longer the one the
// run wrote (`written`), and false when the system refuses a step; the text
// then says why.
bool makeDurable(const std::string& target, const FileStamp& written, std::string& why);

} // namespace workflow

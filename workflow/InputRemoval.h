#pragma once
// The one way the folder programs delete an input: its output is made durable
// first (makeDurable), and only the very file that the run read goes, never
// a file that has taken its name since. A check of the name followed by an
// unlink of the name would leave a gap in which another photograph could
// take the name and be deleted in its place. So the input is first moved to
// a private name in its own folder (renameat2 with RENAME_NOREPLACE, which
// never replaces a file), the file under the private name, which no one else
// writes, is checked to be the one read, and only that name is unlinked.
// Anything else is moved back to its name; when yet another file has taken
// the name meanwhile, it stays under a visible name of its own, and the
// caller says so.
//
// A private name left by a crash between those steps is put right by the
// next start of a folder program (putRightRemovals): the file goes back to
// its name, or under a visible name when that is taken. The folder programs
// never take a private name for an input.

#include "workflow/FileStamp.h"

#include <string>
#include <vector>

namespace workflow {

enum class InputRemoval {
    Removed,
    OutputNotSafe, // the output could not be made durable
    InputReplaced, // another file stands under the input's name (or none does)
    NotRemoved,    // the system refused a step
};

struct RemovalResult {
    InputRemoval outcome = InputRemoval::NotRemoved;
    std::string why;     // the system's reason, for OutputNotSafe and NotRemoved
    std::string movedTo; // where a file that could not go back to its name is now
};

// Deletes `input`, which the run read as `read`, once its output (`target`,
// as the run left it: `written`) is durable.
RemovalResult removeInputAfterOutput(const std::string& input, const FileStamp& read, const std::string& target,
                                     const FileStamp& written);

// True for a private name that a removal gives an input (a file name without
// its folder).
bool isRemovalName(const std::string& name);

// A file that an interrupted removal had left under a private name and that
// could not go back to its name.
struct PutRight {
    std::string path;    // the name it had
    std::string movedTo; // where it is now (still the private name when it could not be moved)
    std::string why;     // the system's reason when it could not be moved
};

// Puts right every private name in `folder` (empty: the current directory):
// the file goes back to its name, or under a visible name when that is
// taken. Returns the files that are not back under their names.
std::vector<PutRight> putRightRemovals(const std::string& folder);

} // namespace workflow

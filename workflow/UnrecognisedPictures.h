#pragma once
// Files that a name of the format table calls pictures (photo.jpg) but whose
// content no reader recognises: empty, damaged, or something else. The folder
// programs cannot list them, and the sender believes them done, so each is
// said once per state of the file; only once it has settled like any input,
// because a copy in progress is no damaged picture.

#include "workflow/FileStamp.h"
#include "workflow/WorkflowSettings.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace workflow {

class UnrecognisedPictures {
public:
    explicit UnrecognisedPictures(const WorkflowTiming& timing) : settle_(timing.settle) {}

    struct Report {
        std::string name;
        bool empty = false; // the file holds no byte at all
    };
    // The files of a listing (names in the open folder `folderFd`) as they
    // are at `now`: those to be said now. Files no longer among them are
    // forgotten.
    std::vector<Report> toReport(int folderFd, const std::vector<std::string>& names, const std::timespec& now);
    // True when one of them waits to settle, so that a later look may have
    // news although the folder has not changed.
    bool settling() const { return settling_; }
    std::size_t size() const { return files_.size(); }

private:
    struct State {
        std::optional<FileStamp> seen;     // at the latest look
        std::optional<FileStamp> reported; // when it was said
    };
    std::chrono::milliseconds settle_;
    std::map<std::string, State> files_;
    bool settling_ = false;
};

} // namespace workflow

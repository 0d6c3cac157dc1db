/*
 * Keeps, for each name, the stamp seen at the last look and the stamp last reported. A name is
 * reported only once its stamp has settled and differs from the reported one, so each state of a
 * file is told once.
 */
#include "workflow/UnrecognisedPictures.h"

#include <algorithm>

namespace workflow {

std::vector<UnrecognisedPictures::Report> UnrecognisedPictures::toReport(int folderFd,
                                                                         const std::vector<std::string>& names,
                                                                         const std::timespec& now) {
    // Forgets names no longer listed, so a file that comes back is treated as new and reported
    // again.
    std::erase_if(files_,
                  [&](const auto& entry) { return std::find(names.begin(), names.end(), entry.first) == names.end(); });
    // Reset on every call: it ends up true only when a file of this listing is still settling.
    settling_ = false;
    std::vector<Report> reports;
    for (const std::string& name : names) {
        const std::optional<FileStamp> stamp = stampAt(folderFd, name);
        if (!stamp) continue; // gone since the listing
        State& state = files_[name];
        const bool settled = hasSettled(state.seen, *stamp, now, settle_);
        state.seen = stamp;
        if (!settled) {
            settling_ = true;
            continue;
        }
        // An unchanged settled file was already reported; a new stamp reports it again.
        if (state.reported == stamp) continue;
        state.reported = stamp;
        reports.push_back({name, stamp->size == 0});
    }
    return reports;
}

} // namespace workflow

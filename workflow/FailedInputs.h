#pragma once
// Inputs whose last run failed. Such an input is run again at once when it
// changes, and otherwise after a wait that starts at the first retry wait and
// doubles with every further failure up to the longest: a failure of the
// environment (a missing output folder or engine, a full disk) mends without
// anyone touching the files, and a bad file costs a run now and then, not
// every second.

#include "workflow/FileStamp.h"
#include "workflow/WorkflowSettings.h"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

namespace workflow {

class FailedInputs {
public:
    using Clock = std::chrono::steady_clock;

    explicit FailedInputs(const WorkflowTiming& timing) : first_(timing.retryFirst), longest_(timing.retryLongest) {}

    // A run of the input, as it was (stamp), failed at `now` with `reason`.
    // True when the failure is news worth a report: the first one for this
    // state of the file, or another reason than last time.
    bool noteFailure(const std::string& input, const std::optional<FileStamp>& stamp, const std::string& reason,
                     Clock::time_point now);
    // Whether the input may run now: it has not failed, has changed since
    // (then it is forgotten), or its wait is over.
    bool mayRun(const std::string& input, const std::optional<FileStamp>& stamp, Clock::time_point now);
    // When the input will next be tried, for a failed one.
    std::optional<Clock::time_point> nextTry(const std::string& input) const;
    void forget(const std::string& input) { entries_.erase(input); }
    bool empty() const { return entries_.empty(); }
    // Forgets every input for which keep() is false.
    template <class Keep>
    void keepOnly(Keep&& keep) {
        std::erase_if(entries_, [&](const auto& entry) { return !keep(entry.first); });
    }

private:
    struct Entry {
        std::optional<FileStamp> stamp;
        std::string reason;
        int failures = 0;
        Clock::time_point nextTry;
    };
    Clock::duration waitAfter(int failures) const;

    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace workflow

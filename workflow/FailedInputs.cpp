/*
 * Keeps for each input the stamp and reason of its last failure, a failure count and its next try
 * time; noteFailure fills an entry, and mayRun drops it once the file changes.
 */
#include "workflow/FailedInputs.h"

namespace workflow {

FailedInputs::Clock::duration FailedInputs::waitAfter(int failures) const {
    Clock::duration wait = first_;
    // Doubles from the first wait for each further failure, capped at the longest: with 1 s and 8
    // s, failures 1 to 5 wait 1, 2, 4, 8 and 8 s.
    for (int k = 1; k < failures && wait < longest_; ++k) wait *= 2;
    return wait < longest_ ? wait : Clock::duration(longest_);
}

bool FailedInputs::noteFailure(const std::string& input, const std::optional<FileStamp>& stamp,
                               const std::string& reason, Clock::time_point now) {
    Entry& entry = entries_[input];
    // A new entry has no failures, so it never counts as the same state; a changed stamp, or a
    // file that appeared or vanished, restarts the count.
    const bool sameState =
        entry.failures > 0 && entry.stamp.has_value() == stamp.has_value() && (!stamp || *entry.stamp == *stamp);
    const bool news = !sameState || entry.reason != reason;
    if (!sameState) entry.failures = 0;
    entry.stamp = stamp;
    entry.reason = reason;
    ++entry.failures;
    entry.nextTry = now + waitAfter(entry.failures);
    return news;
}

bool FailedInputs::mayRun(const std::string& input, const std::optional<FileStamp>& stamp, Clock::time_point now) {
    const auto found = entries_.find(input);
    if (found == entries_.end()) return true;
    const Entry& entry = found->second;
    const bool changed = entry.stamp.has_value() != stamp.has_value() || (stamp && !(*entry.stamp == *stamp));
    if (changed) {
        entries_.erase(found);
        return true;
    }
    return now >= entry.nextTry;
}

std::optional<FailedInputs::Clock::time_point> FailedInputs::nextTry(const std::string& input) const {
    const auto found = entries_.find(input);
    if (found == entries_.end()) return std::nullopt;
    return found->second.nextTry;
}

} // namespace workflow

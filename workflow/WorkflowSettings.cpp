/*
 * Formats a duration for the logs, in whole seconds when it divides evenly.
 */
#include "workflow/WorkflowSettings.h"

namespace workflow {

std::string durationText(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    // For example, 1500 gives "1500 ms" and 2000 gives "2 seconds".
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

} // namespace workflow

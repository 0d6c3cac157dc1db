#pragma once
// The folder settings of a workflow configuration file, as the hot-folder
// server reads them, and the times that pace the folder programs' work.

#include <chrono>
#include <cstdint>
#include <string>

struct TWorkFlowSettings {
    std::string output;          // output folder, with a trailing '/' unless empty
    std::string input;           // input folder, same rule
    std::string outputFormat;    // "." and the configured format in lower case
    std::int32_t clearInput = 0; // 1: delete each input after a good run
};

namespace workflow {

// How long a file must have been left alone before it counts as complete,
// and how failed inputs are tried again.
struct WorkflowTiming {
    // Copiers that preallocate a file and fill it in pieces pause between the
    // pieces; network shares pause for 2-3 s. A file whose status changed less
    // than this ago, or that changed since the previous look, is still arriving.
    // Zero takes every file as it is seen (the tests' short cut; the
    // programs always keep the default).
    std::chrono::milliseconds settle{10000};
    // The first wait before a failed input is tried again; each further
    // failure doubles it, up to retryLongest.
    std::chrono::milliseconds retryFirst{60000};
    std::chrono::milliseconds retryLongest{3600000};
};

// A duration as the logs say it: "10 seconds", "1 second", "250 ms".
std::string durationText(std::chrono::milliseconds duration);

} // namespace workflow

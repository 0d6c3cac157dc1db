#pragma once
// What the folder programs decide around one engine run: whether an input may
// be run at all against its target, whether the run was good, and whether the
// input may then be deleted. The rule behind all three: no original and no
// only copy of a corrected photograph is ever overwritten or deleted.

#include "workflow/FileStamp.h"

#include <chrono>
#include <ctime>
#include <optional>

namespace workflow {

// What is known of an input's target before a run.
struct TargetFacts {
    bool targetIsInput = false;    // the target is the input itself
    bool targetIsOriginal = false; // the target is another picture of the input folder, not an output
    bool targetExists = false;
    bool deleteInputs = false;        // inputs are deleted after good runs
    bool targetFromKeptInput = false; // the target holds the picture of an input that is still there
    // The target says it was made from this very input, unchanged since
    // (workflow/SourceRecord.h).
    bool targetMadeFromInput = false;
    bool inputSettled = false;     // the input's status last changed at least the settle time ago
    bool targetShared = false;     // another listed input has the same target
    bool targetNotRegular = false; // a link, FIFO, device, socket or folder stands under the target's name
};

enum class TargetDecision {
    Run,              // the input may be run
    OwnTarget,        // the input would overwrite itself: never run, nothing to say
    NotRegular,       // the engine would write through a link or into a special file
    OriginalInFolder, // the target is an original of the input folder
    OnlyCopy,         // the target may be the only copy of a deleted input's picture
    Finish,           // the target is this input's correction: only what its run left undone is done
};

// An output is written only where nothing or a regular file stands: never
// through a symbolic link (into an original, or another workflow's picture)
// or into a FIFO, device, socket or folder. With deletion on, an existing
// target whose input is gone is the only copy
// of that photograph; only a target known to come from an input still there
// may be written again. A target made from the very input as it still is,
// settled and not shared, needs no run: the input is deleted as after it.
TargetDecision decideTarget(const TargetFacts& facts);

// What became of one engine run.
struct RunFacts {
    bool started = false;
    int exitCode = -1;
    std::optional<FileStamp> inputAtStart;
    std::optional<FileStamp> inputAtEnd;
    std::optional<FileStamp> targetAtStart;
    std::optional<FileStamp> targetAtEnd;
    // When the run started, on the coarse real-time clock that file times
    // are taken from, so that a file written afterwards is never older.
    std::timespec start{};
};

enum class RunVerdict {
    Good, // exit status 0 and an output that this run wrote
    NotStarted,
    FailedStatus, // the engine ended with another status
    NoNewOutput,  // status 0, yet the target was not written
};

RunVerdict judgeRun(const RunFacts& facts);

enum class DeletionDecision {
    Delete,
    Keep,          // deletion off, a run that was not good, or an input or output not as the run left it
    KeepShared,    // another listed input has the same target
    KeepUnsettled, // the input had changed less than the settle time before its run: it may still be arriving
};

// The input may be deleted when deletion is on, the run was good, the input
// is still the very file the run read (same device, inode, size and times),
// the output is newer than the run's start, no other input shares its
// target, and the input's status had last changed at least `settle` before
// the run started. The two last cases are worth telling the operator.
DeletionDecision decideDeletion(const RunFacts& facts, bool deleteInputs, bool targetShared,
                                std::chrono::milliseconds settle);
bool mayDeleteInput(const RunFacts& facts, bool deleteInputs, bool targetShared, std::chrono::milliseconds settle);

// The coarse real-time clock now (see RunFacts::start).
std::timespec coarseNow();

} // namespace workflow

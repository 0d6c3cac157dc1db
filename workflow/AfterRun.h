#pragma once
// What becomes of an input, decided in one place for both folder programs:
// an input that is not run because of what stands under its output's name,
// and after an engine run whether the run was good and whether the input is
// kept or deleted. Each outcome has one wording; each program frames it its
// own way: the batch runner as a log line " Kept /in/a.jpg (reason)", the
// server as a report "Kept /in/a.jpg: reason" after its title.

#include "workflow/RunRules.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace workflow {

enum class Outcome {
    // Not run, for what stands under the output's name.
    NotRegularTarget, // a link, FIFO, device, socket or folder
    OriginalAtTarget, // an original of the input folder (detail: its path)
    OnlyCopyAtTarget, // with deletion on, maybe the only copy of a deleted input
    // After a run.
    Failed,        // not started, another exit status (detail: the engine's error line), or no new output
    InputGone,     // a good run, but the input has gone meanwhile
    InputChanged,  // a good run of an input that changed while it was read: it stays, to run again
    Done,          // a good run; the input stays (deletion off)
    KeptShared,    // another listed input has the same output
    KeptUnsettled, // the input changed less than the settle time before its run (detail: the time)
    Removed,
    KeptOutputNotSafe, // the output could not be made durable (detail: why)
    KeptInputReplaced, // another file stands under the input's name now
    KeptNotRemoved,    // the system refused the removal (detail: its reason)
    // A file that an interrupted removal had left under a private name, back
    // under another name as its own is taken (movedTo).
    KeptAfterInterruptedRemoval,
};

struct InputReport {
    InputReport() = default;
    InputReport(Outcome outcome, std::string input, std::string target = {}, std::string detail = {},
                std::string movedTo = {})
        : outcome(outcome),
          input(std::move(input)),
          target(std::move(target)),
          detail(std::move(detail)),
          movedTo(std::move(movedTo)) {}

    Outcome outcome = Outcome::Done;
    std::string input;
    std::string target;
    std::string detail;
    // Where the file under the input's name is now, when a removal could not
    // put it back (workflow/InputRemoval.h).
    std::string movedTo;
};

// Whether the operator is told of the outcome: the input is not run, its run
// failed, or it is kept although deletion is on. A removal is the batch
// runner's log line of its own.
bool isTold(Outcome outcome);
// The words of the outcome: "Not processed", "Failed", "Kept", "Removed".
std::string verbOf(Outcome outcome);
// Why, in words; empty when the verb says it all.
std::string reasonOf(const InputReport& report);
// The batch runner's line: a blank, the verb, the input and the reason in
// parentheses. A failure names the input only; its reason goes to standard
// error as the engine's own line.
std::string batchLine(const InputReport& report);
// The server's report (before its title and full stop): the verb, the input,
// ": " and the reason.
std::string serverText(const InputReport& report);

// What is said of an input that the target decision keeps from running;
// nothing when it runs, or is its own target (which needs no word).
std::optional<InputReport> refusal(TargetDecision decision, const std::string& input, const std::string& target,
                                   const std::string& original);

struct RunSettings {
    bool deleteInputs = false;
    bool targetShared = false; // another listed input has the same target
    std::chrono::milliseconds settle{0};
    int startError = 0;      // the system's error of a failed start, when known
    std::string engineError; // the engine's own error line, when it printed one
};

// Judges the run of `input` into `target` (facts), records on the output of
// a good run which input it was made from (recordSource; facts.targetAtEnd
// then holds the output's stamp after the record), decides about the input
// and deletes it when that is decided (removeInputAfterOutput).
InputReport afterRun(const std::string& input, const std::string& target, RunFacts& facts, const RunSettings& settings);

// For a target that an earlier run made from the input as it still is
// (TargetDecision::Finish): deletes the input, once the output (`written`,
// as it stands) is durable, while it is still as `read`.
InputReport finishEarlierRun(const std::string& input, const std::string& target, const FileStamp& read,
                             const FileStamp& written);

} // namespace workflow

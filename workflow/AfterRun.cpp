/*
 * Turns the facts gathered around one engine run on an input into an InputReport, and renders
 * reports as text. afterRun asks judgeRun whether the run succeeded and records in the output
 * which input state it was built from. It then requires the input to be unchanged before
 * decideDeletion chooses whether to remove it. Only the Delete choice reaches finishEarlierRun,
 * which hands the removal to removeInputAfterOutput. refusal maps target decisions that forbid a
 * run to reports, and verbOf and reasonOf supply the verb and explanation that batchLine and
 * serverText join.
 */
#include "workflow/AfterRun.h"

#include "workflow/InputRemoval.h"
#include "workflow/SourceRecord.h"
#include "workflow/WorkflowSettings.h"

#include "platform/Process.h"

namespace workflow {

// Only InputGone, InputChanged, Done and Removed give false; every other outcome, including any
// not listed here, falls to the default and gives true.
bool isTold(Outcome outcome) {
    switch (outcome) {
        case Outcome::InputGone:
        case Outcome::InputChanged:
        case Outcome::Done:
        case Outcome::Removed:
            return false;
        default:
            return true;
    }
}

// The three outcomes that refusal produces read "Not processed"; anything unlisted, such as Done,
// InputGone or the Kept outcomes, reads "Kept".
std::string verbOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::NotRegularTarget:
        case Outcome::OriginalAtTarget:
        case Outcome::OnlyCopyAtTarget:
            return "Not processed";
        case Outcome::Failed:
            return "Failed";
        case Outcome::Removed:
            return "Removed";
        default:
            return "Kept";
    }
}

// Each case reads the fields its producer filled: target, detail (the original path, error text or
// settle duration) and movedTo. Outcomes with nothing to explain, such as Done or Removed, give an
// empty string, so callers add no suffix.
std::string reasonOf(const InputReport& report) {
    switch (report.outcome) {
        case Outcome::NotRegularTarget:
            return "its output " + report.target + " is not a regular file";
        case Outcome::OriginalAtTarget:
            return "its output " + report.target + " would overwrite the original " + report.detail;
        case Outcome::OnlyCopyAtTarget:
            return "its output " + report.target + " exists and may be the only copy of a deleted input";
        case Outcome::Failed:
            return report.detail;
        case Outcome::KeptShared:
            return "another input has the same output " + report.target;
        case Outcome::KeptUnsettled:
            return "it changed less than " + report.detail + " before its run and may still be arriving";
        case Outcome::KeptOutputNotSafe:
            return "its output " + report.target + " could not be made safe on disk: " + report.detail;
        case Outcome::KeptInputReplaced:
            // An empty movedTo adds nothing, so the text ends after "its run".
            return "another file took its name after its run" +
                   (report.movedTo.empty() ? std::string() : "; that file is now " + report.movedTo);
        case Outcome::KeptNotRemoved:
            return "it could not be removed: " + report.detail +
                   (report.movedTo.empty() ? std::string() : "; it is now " + report.movedTo);
        case Outcome::KeptAfterInterruptedRemoval:
            return "its removal was interrupted and another file has its name; it is now " + report.movedTo +
                   (report.detail.empty() ? std::string() : " (" + report.detail + ")");
        default:
            return {};
    }
}

std::string batchLine(const InputReport& report) {
    // The single leading space indents each batch line.
    std::string line(1, ' ');
    line.append(verbOf(report.outcome)).append(" ").append(report.input);
    // A Failed report shows no reason here, so a failed input prints just " Failed a"; serverText
    // keeps the detail.
    const std::string reason = report.outcome == Outcome::Failed ? std::string() : reasonOf(report);
    if (!reason.empty()) line.append(" (").append(reason).append(")");
    return line;
}

// For example, a run that exited with status 2 gives "Failed a: exit status 2".
std::string serverText(const InputReport& report) {
    std::string text = verbOf(report.outcome);
    text.append(" ").append(report.input);
    const std::string reason = reasonOf(report);
    if (!reason.empty()) text.append(": ").append(reason);
    return text;
}

// A report comes back only for the three decisions that forbid a run; Run, OwnTarget and Finish
// give nullopt so the caller goes on. Only OriginalInFolder carries original, which reasonOf shows
// as the overwritten file.
std::optional<InputReport> refusal(TargetDecision decision, const std::string& input, const std::string& target,
                                   const std::string& original) {
    switch (decision) {
        case TargetDecision::NotRegular:
            return InputReport(Outcome::NotRegularTarget, input, target);
        case TargetDecision::OriginalInFolder:
            return InputReport(Outcome::OriginalAtTarget, input, target, original);
        case TargetDecision::OnlyCopy:
            return InputReport(Outcome::OnlyCopyAtTarget, input, target);
        case TargetDecision::Run:
        case TargetDecision::OwnTarget:
        case TargetDecision::Finish:
            break;
    }
    return std::nullopt;
}

InputReport finishEarlierRun(const std::string& input, const std::string& target, const FileStamp& read,
                             const FileStamp& written) {
    // Both stamps are passed on unchanged to removeInputAfterOutput, whose result alone picks the
    // outcome.
    const RemovalResult result = removeInputAfterOutput(input, read, target, written);
    switch (result.outcome) {
        case InputRemoval::Removed:
            return {Outcome::Removed, input, target};
        case InputRemoval::OutputNotSafe:
            return {Outcome::KeptOutputNotSafe, input, target, result.why};
        case InputRemoval::InputReplaced:
            // InputReplaced leaves detail empty, so reasonOf shows only where the other file went.
            return {Outcome::KeptInputReplaced, input, target, {}, result.movedTo};
        case InputRemoval::NotRemoved:
            break;
    }
    // NotRemoved, and any result value not listed above, ends here with the removal error and any
    // new location.
    return {Outcome::KeptNotRemoved, input, target, result.why, result.movedTo};
}

InputReport afterRun(const std::string& input, const std::string& target, RunFacts& facts,
                     const RunSettings& settings) {
    // with overwrites only outcome and detail and returns a copy, so every return keeps this input
    // and target.
    InputReport report(Outcome::Done, input, target);
    const auto with = [&](Outcome outcome, std::string detail = {}) {
        report.outcome = outcome;
        report.detail = std::move(detail);
        return report;
    };
    switch (judgeRun(facts)) {
        case RunVerdict::Good:
            break;
        case RunVerdict::NotStarted:
            // A startError of 0 means no system code is known, so only the generic message is
            // used.
            return with(Outcome::Failed, settings.startError == 0 ? std::string("the engine could not be started")
                                                                  : "the engine could not be started: " +
                                                                        platform::systemErrorText(settings.startError));
        case RunVerdict::FailedStatus:
            // An engine message wins over the status; without one, exit code 3 gives "exit status
            // 3".
            return with(Outcome::Failed, settings.engineError.empty() ? "exit status " + std::to_string(facts.exitCode)
                                                                      : settings.engineError);
        case RunVerdict::NoNewOutput:
            return with(Outcome::Failed, "no new output " + target);
    }
    // The output says what it was made from: the input as the run found it,
    // whatever became of it during the run.
    if (facts.inputAtStart)
        if (const std::optional<FileStamp> recorded = recordSource(target, *facts.targetAtEnd, *facts.inputAtStart))
            facts.targetAtEnd = recorded;
    // Deletion is considered only when the input still exists and its end stamp equals its start
    // stamp; a missing start stamp also counts as changed.
    if (!facts.inputAtEnd) return with(Outcome::InputGone);
    if (!facts.inputAtStart || !(*facts.inputAtEnd == *facts.inputAtStart)) return with(Outcome::InputChanged);

    // decideDeletion sees targetAtEnd as updated by recordSource above.
    switch (decideDeletion(facts, settings.deleteInputs, settings.targetShared, settings.settle)) {
        case DeletionDecision::Keep:
            return with(Outcome::Done);
        case DeletionDecision::KeepShared:
            return with(Outcome::KeptShared);
        case DeletionDecision::KeepUnsettled:
            // The settle duration becomes detail, which reasonOf puts in "changed less than".
            return with(Outcome::KeptUnsettled, durationText(settings.settle));
        case DeletionDecision::Delete:
            break;
    }
    // What is left is what a later run would finish: the deletion.
    return finishEarlierRun(input, target, *facts.inputAtEnd, *facts.targetAtEnd);
}

} // namespace workflow

/*
 * Turns the facts gathered around one engine run into three decisions: decideTarget before the
 * run, judgeRun after it, and decideDeletion, which asks judgeRun for a Good verdict first. Each
 * function checks its cases in a fixed order, and the first case that holds decides.
 */
#include "workflow/RunRules.h"

namespace workflow {

TargetDecision decideTarget(const TargetFacts& facts) {
    // The order matters: a target that is the input itself is OwnTarget even when it is also not
    // regular or an original, and Finish is reached only after all three refusals.
    if (facts.targetIsInput) return TargetDecision::OwnTarget;
    if (facts.targetNotRegular) return TargetDecision::NotRegular;
    if (facts.targetIsOriginal) return TargetDecision::OriginalInFolder;
    if (facts.deleteInputs && facts.targetMadeFromInput && facts.inputSettled && !facts.targetShared)
        return TargetDecision::Finish;
    // Reached only when Finish did not hold: with deletion on, an existing target not known to
    // come from a kept input is refused, while with deletion off any regular non-original target
    // runs.
    if (facts.deleteInputs && facts.targetExists && !facts.targetFromKeptInput) return TargetDecision::OnlyCopy;
    return TargetDecision::Run;
}

RunVerdict judgeRun(const RunFacts& facts) {
    if (!facts.started) return RunVerdict::NotStarted;
    if (facts.exitCode != 0) return RunVerdict::FailedStatus;
    if (!writtenBetween(facts.targetAtStart, facts.targetAtEnd)) return RunVerdict::NoNewOutput;
    return RunVerdict::Good;
}

DeletionDecision decideDeletion(const RunFacts& facts, bool deleteInputs, bool targetShared,
                                std::chrono::milliseconds settle) {
    if (!deleteInputs || judgeRun(facts) != RunVerdict::Good) return DeletionDecision::Keep;
    if (!facts.inputAtStart || !facts.inputAtEnd || !(*facts.inputAtStart == *facts.inputAtEnd))
        return DeletionDecision::Keep;
    // The output's last-write time must not be before the run's start, both compared as
    // nanoseconds on the coarse real-time clock.
    if (nanosecondsOf(facts.targetAtEnd->modified) < nanosecondsOf(facts.start)) return DeletionDecision::Keep;
    // Shared is checked before settling, so a shared target reports KeepShared even when the input
    // is also unsettled.
    if (targetShared) return DeletionDecision::KeepShared;
    if (!changedLongEnoughAgo(*facts.inputAtStart, facts.start, settle)) return DeletionDecision::KeepUnsettled;
    return DeletionDecision::Delete;
}

bool mayDeleteInput(const RunFacts& facts, bool deleteInputs, bool targetShared, std::chrono::milliseconds settle) {
    return decideDeletion(facts, deleteInputs, targetShared, settle) == DeletionDecision::Delete;
}

std::timespec coarseNow() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

} // namespace workflow

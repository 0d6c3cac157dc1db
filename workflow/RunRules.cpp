#include "workflow/RunRules.h"

namespace workflow {

TargetDecision decideTarget(const TargetFacts& facts) {
    if (facts.targetIsInput) return TargetDecision::OwnTarget;
    if (facts.targetIsOriginal) return TargetDecision::OriginalInFolder;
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
    if (nanosecondsOf(facts.targetAtEnd->modified) < nanosecondsOf(facts.start)) return DeletionDecision::Keep;
    if (targetShared) return DeletionDecision::KeepShared;
    // A zero settle time takes every file as it is seen (the coarse clock of
    // the start may even lag behind the file's change time).
    const long long age = nanosecondsOf(facts.start) - nanosecondsOf(facts.inputAtStart->changed);
    if (settle.count() > 0 && age < std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count())
        return DeletionDecision::KeepUnsettled;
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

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

bool mayDeleteInput(const RunFacts& facts, bool deleteInputs, bool targetShared) {
    if (!deleteInputs || targetShared || judgeRun(facts) != RunVerdict::Good) return false;
    if (!facts.inputAtStart || !facts.inputAtEnd || !(*facts.inputAtStart == *facts.inputAtEnd)) return false;
    return nanosecondsOf(facts.targetAtEnd->modified) >= nanosecondsOf(facts.start);
}

std::timespec coarseNow() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

} // namespace workflow

#include "workflow/WorkflowSettings.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace workflow {

namespace {

std::optional<std::chrono::milliseconds> millisecondsFrom(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value < 0) return std::nullopt;
    return std::chrono::milliseconds(value);
}

} // namespace

WorkflowTiming timingFromEnvironment() {
    WorkflowTiming timing;
    if (const auto settle = millisecondsFrom("KALVEX_SETTLE_MS")) timing.settle = *settle;
    if (const auto retry = millisecondsFrom("KALVEX_RETRY_MS")) timing.retryFirst = *retry;
    if (timing.retryLongest < timing.retryFirst) timing.retryLongest = timing.retryFirst;
    return timing;
}

} // namespace workflow

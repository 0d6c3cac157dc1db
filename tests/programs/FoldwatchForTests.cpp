// The hot-folder server as the end-to-end tests run it: the program's own
// body, with times and a runtime folder from the environment, so that a test
// waits for no real settle time and touches nothing outside its temporary
// folder:
//   KALVEX_SETTLE_MS   the settle time in milliseconds (0: files are taken
//                      as they are seen)
//   KALVEX_RETRY_MS    the first wait before a failed input is tried again
//   KALVEX_RUNTIME_DIR the one folder for the lock file and the socket
// The shipped program honours none of them. Like the program, it finds the
// engine and the raw plug-in in its own folder (links made by the build).

#include "apps/foldwatch/FoldwatchProgram.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

int main(int argc, char** argv) {
    FoldwatchTuning tuning;
    if (const auto settle = millisecondsFrom("KALVEX_SETTLE_MS")) tuning.timing.settle = *settle;
    if (const auto retry = millisecondsFrom("KALVEX_RETRY_MS")) tuning.timing.retryFirst = *retry;
    if (tuning.timing.retryLongest < tuning.timing.retryFirst) tuning.timing.retryLongest = tuning.timing.retryFirst;
    if (const char* folder = std::getenv("KALVEX_RUNTIME_DIR")) tuning.runtimeFolder = folder;
    return runFoldwatch(std::vector<std::string>(argv + 1, argv + argc), tuning);
}

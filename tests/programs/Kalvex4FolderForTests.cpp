// The batch runner as the end-to-end tests run it: the program's own body,
// with its settle time from the environment, so that a test that deletes
// inputs waits for no real settle time:
//   KALVEX_SETTLE_MS   the settle time in milliseconds (0: an input may be
//                      deleted however recently it changed)
// The shipped program does not honour it. Like the program, it finds the
// engine in its own folder (a link made by the build).

#include "apps/kalvex4folder/Kalvex4FolderProgram.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    workflow::WorkflowTiming timing;
    if (const char* text = std::getenv("KALVEX_SETTLE_MS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (*end == '\0' && value >= 0) timing.settle = std::chrono::milliseconds(value);
    }
    return runKalvex4Folder(std::vector<std::string>(argv + 1, argv + argc), timing);
}

#include "platform/UnfinishedFiles.h"

#include <unistd.h>

#include <array>
#include <atomic>

namespace platform {

namespace {

// Lock-free slots, so that the signal handler never waits for the code it
// interrupted.
std::array<std::atomic<const char*>, 16> unfinishedFiles{};

} // namespace

void rememberUnfinishedFile(const char* path) noexcept {
    for (auto& slot : unfinishedFiles) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, path)) return;
    }
}

void forgetUnfinishedFile(const char* path) noexcept {
    for (auto& slot : unfinishedFiles) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

void removeUnfinishedFiles() noexcept {
    for (auto& slot : unfinishedFiles) {
        const char* path = slot.exchange(nullptr);
        if (path) ::unlink(path);
    }
}

} // namespace platform

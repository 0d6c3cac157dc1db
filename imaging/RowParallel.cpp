#include "imaging/RowParallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace imaging {

namespace {

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Ranges per thread: more than one, so that a thread that finishes early
// takes over work from one that was held up.
constexpr int kRangesPerThread = 4;

} // namespace

int threadsForPixels(std::size_t pixels) {
    if (pixels < 2 * kPixelsPerThread) return 1;
    const std::size_t wanted = pixels / kPixelsPerThread;
    return static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(usableProcessors())));
}

void forEachRowRange(int count, std::size_t pixels, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    const int threads = std::min(threadsForPixels(pixels), count);
    if (threads <= 1) {
        body(0, count);
        return;
    }
    // The helpers live for this loop only: nothing is left running or waiting
    // between loops, and two callers never share a thread.
    const int ranges = std::min(count, threads * kRangesPerThread);
    std::atomic<int> next{0};
    std::mutex errorLock;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            const int k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= ranges) return;
            const auto begin = static_cast<int>(static_cast<std::int64_t>(count) * k / ranges);
            const auto end = static_cast<int>(static_cast<std::int64_t>(count) * (k + 1) / ranges);
            try {
                body(begin, end);
            } catch (...) {
                std::lock_guard lock(errorLock);
                if (!error) error = std::current_exception();
                next.store(ranges, std::memory_order_relaxed); // the loop has failed: start no more ranges
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // no thread to be had: the ones there are do the rest
            }
        }
        work();
    }
    if (error) std::rethrow_exception(error);
}

} // namespace imaging

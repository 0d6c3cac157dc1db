#include "imaging/RowParallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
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

// Workers that sleep on a condition variable until a loop asks for them, and
// go back to sleep when no range is left. The calling thread works too.
class RowPool {
public:
    explicit RowPool(int workers) {
        threads_.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~RowPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    int workers() const { return static_cast<int>(threads_.size()); }

    // Runs the loop with `helpers` workers besides the calling thread; false
    // when the pool is already running a loop.
    bool run(int count, int helpers, const std::function<void(int, int)>& body) {
        std::unique_lock busy(runLock_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        {
            std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            ranges_ = std::min(count, (helpers + 1) * kRangesPerThread);
            next_.store(0, std::memory_order_relaxed);
            seats_ = helpers;
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::exception_ptr error;
        {
            std::unique_lock lock(mutex_);
            seats_ = 0; // nobody joins this loop any more
            done_.wait(lock, [this] { return active_ == 0; });
            body_ = nullptr;
            error = error_;
        }
        if (error) std::rethrow_exception(error);
        return true;
    }

private:
    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && seats_ > 0); });
            if (stopping_) return;
            seen = generation_;
            --seats_;
            ++active_;
            lock.unlock();
            work();
            lock.lock();
            if (--active_ == 0) done_.notify_all();
        }
    }

    // Takes ranges until none is left.
    void work() {
        for (;;) {
            const int k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= ranges_) return;
            const auto begin = static_cast<int>(static_cast<std::int64_t>(count_) * k / ranges_);
            const auto end = static_cast<int>(static_cast<std::int64_t>(count_) * (k + 1) / ranges_);
            try {
                (*body_)(begin, end);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
                next_.store(ranges_, std::memory_order_relaxed); // the loop has failed: start no more ranges
            }
        }
    }

    std::mutex runLock_; // one loop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    // The loop being run; written under mutex_ while no worker is active in it.
    const std::function<void(int, int)>* body_ = nullptr;
    int count_ = 0;
    int ranges_ = 0;
    std::atomic<int> next_{0};
    int seats_ = 0;
    int active_ = 0;
    std::uint64_t generation_ = 0;
    std::exception_ptr error_;
    bool stopping_ = false;
};

// Made by the first loop that is large enough to share, so that a run on
// small pictures never starts a thread.
RowPool& pool() {
    static RowPool instance(usableProcessors() - 1);
    return instance;
}

} // namespace

int threadsForPixels(std::size_t pixels) {
    if (pixels < 2 * kPixelsPerThread) return 1;
    const std::size_t wanted = pixels / kPixelsPerThread;
    return static_cast<int>(std::min<std::size_t>(wanted, static_cast<std::size_t>(usableProcessors())));
}

void forEachRowRange(int count, std::size_t pixels, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    const int threads = std::min(threadsForPixels(pixels), count);
    if (threads > 1) {
        RowPool& p = pool();
        const int helpers = std::min(threads - 1, p.workers());
        if (helpers > 0 && p.run(count, helpers, body)) return;
    }
    body(0, count);
}

} // namespace imaging

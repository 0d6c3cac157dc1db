/*
 * Checks the row splitter and the imaging operations built on it. forEachRowRange must hand out
 * every row index exactly once, keep small pictures on the calling thread, let an exception reach
 * the caller, allow one loop inside another and leave no helper thread behind. threadsForPixels
 * must grow with the pixel count and be capped by the processors the thread may use. The last test
 * runs each operation twice, once normally and once inside onOneProcessor, which limits the thread
 * to one processor. It then requires identical bytes from both runs. noise supplies the seeded
 * input, and otherThreadStates reads /proc to find leftover threads.
 */
#include "imaging/Blur.h"
#include "imaging/Crop.h"
#include "imaging/ExifOrientation.h"
#include "imaging/Flip.h"
#include "imaging/Histogram.h"
#include "imaging/Median.h"
#include "imaging/MotionBlur.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/RowParallel.h"
#include "imaging/Sharpen.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using imaging::Bitmap;
using imaging::forEachRowRange;
using imaging::kPixelsPerThread;

namespace {

// Builds a bitmap whose bytes depend only on the seed, so two calls with the same arguments give
// identical inputs.
Bitmap noise(int w, int h, unsigned seed) {
    Bitmap b(w, h);
    std::mt19937 rng(seed);
    // std::mt19937 yields 32-bit values, so shifting right by 24 keeps the top 8 bits, a byte from
    // 0 to 255.
    for (std::size_t i = 0; i < b.sizeBytes(); ++i) b.data()[i] = static_cast<std::uint8_t>(rng() >> 24);
    return b;
}

bool samePixels(const Bitmap& a, const Bitmap& b) {
    // The size check comes first, and && stops there when the sizes differ, so memcmp only runs on
    // bitmaps of the same width and height.
    return a.width() == b.width() && a.height() == b.height() && std::memcmp(a.data(), b.data(), a.sizeBytes()) == 0;
}

// Runs `f` while the calling thread may use one processor only, so that every
// loop of the imaging layer stays on it.
template <class F>
void onOneProcessor(F&& f) {
    // The full mask is saved so it can be restored after f has run.
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Keeps only the lowest-numbered processor the thread may use. With one allowed processor,
    // threadsForPixels returns 1.
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
            CPU_SET(c, &one);
            break;
        }
    // If this assertion fails, the macro returns before f runs, so f never runs with the wrong
    // mask.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    f();
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

// The scheduler state letter of every thread of this process but the caller.
std::vector<char> otherThreadStates() {
    std::vector<char> states;
    // The caller's own thread id is skipped below, so only the other threads of the process are
    // counted.
    const std::string self = std::to_string(::gettid());
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return states;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == self) continue;
        std::ifstream stat("/proc/self/task/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // A stat line reads "pid (name) S ...". The name may itself contain ')', so the last ')'
        // is searched for, and the state letter sits two characters after it.
        const std::size_t close = line.rfind(')');
        // A thread that ended between readdir and opening its file gives an empty line and is
        // skipped.
        if (close != std::string::npos && close + 2 < line.size()) states.push_back(line[close + 2]);
    }
    ::closedir(dir);
    return states;
}

} // namespace

// Covers 0 rows, 1, 2 and 7 rows, row counts that do not divide evenly, and a pixel count of 0
// with 5 rows.
TEST(RowParallel, EveryIndexIsVisitedOnceWhateverTheSplit) {
    const std::size_t big = 64 * kPixelsPerThread;
    const std::pair<int, std::size_t> cases[] = {{0, big},    {1, big},    {2, big},     {7, big},
                                                 {1000, big}, {3457, big}, {1000, 1000}, {5, 0}};
    for (const auto& [count, pixels] : cases) {
        // The counters are atomic because ranges may be handled on several threads at once.
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
        forEachRowRange(count, pixels, [&](int begin, int end) {
            // An ASSERT inside the lambda only returns from that range's call. The count check
            // below still reports any row that was missed.
            ASSERT_LE(0, begin);
            ASSERT_LT(begin, end);
            ASSERT_LE(end, count);
            for (int i = begin; i < end; ++i) visits[static_cast<std::size_t>(i)].fetch_add(1);
        });
        for (int i = 0; i < count; ++i) EXPECT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << count << " " << i;
    }
}

TEST(RowParallel, ASmallPictureStaysOnTheCallingThread) {
    // Both sizes are below 2 * kPixelsPerThread, which these checks show is the smallest count
    // that gets a second thread.
    EXPECT_EQ(imaging::threadsForPixels(320 * 213), 1);
    EXPECT_EQ(imaging::threadsForPixels(2 * kPixelsPerThread - 1), 1);
    const auto caller = std::this_thread::get_id();
    std::set<std::thread::id> seen;
    int calls = 0;
    // A single thread must receive the whole range in one call: begin 0, end 213.
    forEachRowRange(213, 320 * 213, [&](int begin, int end) {
        seen.insert(std::this_thread::get_id());
        ++calls;
        EXPECT_EQ(begin, 0);
        EXPECT_EQ(end, 213);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, std::set<std::thread::id>{caller});
}

TEST(RowParallel, ThreadsFollowThePictureSizeUpToTheProcessors) {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    // CPU_COUNT of the affinity mask counts the processors this thread may run on, which is the
    // cap on threadsForPixels.
    const int processors = CPU_COUNT(&set);
    EXPECT_EQ(imaging::threadsForPixels(3 * kPixelsPerThread), std::min(3, processors));
    // The expected count is the whole number of kPixelsPerThread units in the picture, capped at
    // the processors.
    EXPECT_EQ(imaging::threadsForPixels(18'000'000), std::min<int>(18'000'000 / kPixelsPerThread, processors));
    // The same 18-megapixel picture gets one thread once only one processor is allowed.
    onOneProcessor([] { EXPECT_EQ(imaging::threadsForPixels(18'000'000), 1); });
}

TEST(RowParallel, AFailingRangeFailsTheLoopAndTheNextLoopRuns) {
    const std::size_t big = 64 * kPixelsPerThread;
    // The range that contains row 500 throws, and its exception must come out of forEachRowRange
    // on the caller's thread.
    EXPECT_THROW(forEachRowRange(1000, big,
                                 [](int begin, int end) {
                                     if (begin <= 500 && 500 < end) throw std::runtime_error("row 500");
                                 }),
                 std::runtime_error);
    std::atomic<int> rows{0};
    // A second loop right after the failed one must still cover all 1000 rows.
    forEachRowRange(1000, big, [&](int begin, int end) { rows += end - begin; });
    EXPECT_EQ(rows.load(), 1000);
}

TEST(RowParallel, ALoopInsideALoopRunsOnItsOwnThread) {
    const std::size_t big = 64 * kPixelsPerThread;
    std::atomic<int> cells{0};
    // Each of the 40 outer rows starts its own inner loop of 50 rows. A total of 2000 shows every
    // inner range ran exactly once, with no deadlock.
    forEachRowRange(40, big, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) forEachRowRange(50, big, [&](int b, int e) { cells += e - b; });
    });
    EXPECT_EQ(cells.load(), 40 * 50);
}

TEST(RowParallel, NoThreadOutlivesItsLoop) {
    const std::size_t big = 64 * kPixelsPerThread;
    std::atomic<long> sum{0};
    forEachRowRange(4000, big, [&](int begin, int end) { sum += end - begin; });
    ASSERT_EQ(sum.load(), 4000);
    // Joined helpers may show in /proc for a moment while the kernel lets them go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<char> states = otherThreadStates();
    while (!states.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        states = otherThreadStates();
    }
    EXPECT_TRUE(states.empty()) << states.size() << " threads left after the loop";
}

// Every operation gives the same pixels when its rows are shared among
// threads as when one thread does them all.
TEST(RowParallel, OperationsGiveTheSamePixelsOnOneThreadAndOnSeveral) {
    using Op = std::function<Bitmap(Bitmap)>;
    // Each operation takes its Bitmap by value, so the shared input is never changed between the
    // two runs.
    const std::pair<const char*, Op> ops[] = {
        {"blur 3",
         [](Bitmap b) {
             imaging::blur(b, 3);
             return b;
         }},
        {"blur 60",
         [](Bitmap b) {
             imaging::blur(b, 60);
             return b;
         }},
        {"median",
         [](Bitmap b) {
             imaging::medianFilter(b, 20);
             return b;
         }},
        {"motion blur",
         [](Bitmap b) {
             imaging::motionBlur(b, 30, 12);
             return b;
         }},
        {"sharpen",
         [](Bitmap b) {
             imaging::autoSharpen(b, 80);
             return b;
         }},
        {"unsharp mask",
         [](Bitmap b) {
             imaging::unsharpMask(b, 4, 1.5, 0.02);
             return b;
         }},
        {"smaller", [](Bitmap b) { return imaging::resampled(b, 701, 533, imaging::ResampleFilter::Bicubic); }},
        {"larger", [](Bitmap b) { return imaging::resampled(b, 1601, 1203, imaging::ResampleFilter::Triangle); }},
        {"thumbnail", [](Bitmap b) { return imaging::exifThumbnail(b); }},
        {"quarter turn",
         [](Bitmap b) {
             imaging::rotate(b, 90, {});
             return b;
         }},
        {"rotate",
         [](Bitmap b) {
             imaging::rotate(b, 17, {1, 2, 3});
             return b;
         }},
        {"rotate and crop",
         [](Bitmap b) {
             imaging::rotateAndCrop(b, -4, {});
             return b;
         }},
        {"crop",
         [](Bitmap b) {
             imaging::crop(b, -10, 20, 1000, 900, {9, 9, 9});
             return b;
         }},
        {"flip",
         [](Bitmap b) {
             imaging::flip(b);
             return b;
         }},
        {"mirror",
         [](Bitmap b) {
             imaging::mirror(b);
             return b;
         }},
        {"orientation 6", [](Bitmap b) { return imaging::applyExifOrientation(std::move(b), 6); }},
        {"tables",
         [](Bitmap b) {
             imaging::LookupTable r, g, bl;
             for (int i = 0; i < 256; ++i) {
                 r[i] = static_cast<std::uint8_t>(255 - i);
                 g[i] = static_cast<std::uint8_t>(i / 2);
                 bl[i] = static_cast<std::uint8_t>(i * 7);
             }
             imaging::applyLookupTables(b, r, g, bl);
             return b;
         }},
    };
    // 1.2 megapixels: shared among several threads where the machine has them.
    const Bitmap input = noise(1201, 1003, 7);
    // If the picture would not be split anyway, both runs would be the same single-threaded run,
    // so the test is skipped.
    if (imaging::threadsForPixels(1201u * 1003u) < 2) GTEST_SKIP() << "one processor: nothing to share";
    for (const auto& [name, op] : ops) {
        const Bitmap shared = op(input);
        Bitmap alone;
        // The comparison run is limited to one processor, so threadsForPixels gives 1 and every
        // row is done on one thread.
        onOneProcessor([&] { alone = op(input); });
        EXPECT_TRUE(samePixels(shared, alone)) << name;
    }
    // The histogram has no pixels to compare, so each channel's counts are compared on their own.
    const imaging::Histogram shared = imaging::computeHistogram(input);
    imaging::Histogram alone;
    onOneProcessor([&] { alone = imaging::computeHistogram(input); });
    EXPECT_EQ(shared.red, alone.red);
    EXPECT_EQ(shared.green, alone.green);
    EXPECT_EQ(shared.blue, alone.blue);
    EXPECT_EQ(shared.gray, alone.gray);
}

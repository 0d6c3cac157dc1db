// The turns of writers that share an output folder. Each OutputFolderLock
// opens the folder for itself, so several of them in one process take turns
// as several programs do.

#include "workflow/OutputFolderLock.h"

#include "platform/FileLock.h"
#include "platform/UniqueFd.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Outcome = workflow::OutputFolderLock::Outcome;
using workflow::OutputFolderLock;

// Writers that each have `pictures` pictures, as the programs run them:
// while a picture runs, the others with work try the lock (and wait); once
// it is done, its writer tries again at once, before any waiter looks again
// (a server's next start, a batch run's next image), then the others try in
// turn. Returns the writers in the order of their pictures; stops after
// `most` tries of nobody getting the lock (a deadlock).
std::string runPictures(const std::string& folder, std::vector<std::unique_ptr<OutputFolderLock>>& writers,
                        int pictures, int most = 1000) {
    std::vector<int> left(writers.size(), pictures);
    std::string order;
    std::size_t holder = 0;
    bool holding = false;
    int idle = 0;
    for (;;) {
        if (holding) {
            for (std::size_t w = 0; w < writers.size(); ++w) {
                if (w != holder && left[w] > 0) {
                    EXPECT_NE(writers[w]->acquire(folder, false), Outcome::Held);
                }
            }
            order += static_cast<char>('A' + holder);
            if (--left[holder] == 0) writers[holder]->release();
        }
        holding = false;
        bool anyLeft = false;
        for (std::size_t k = 0; k < writers.size() && !holding; ++k) {
            const std::size_t w = (holder + k) % writers.size();
            if (left[w] == 0) continue;
            anyLeft = true;
            if (writers[w]->acquire(folder, false) == Outcome::Held) {
                holder = w;
                holding = true;
            }
        }
        if (!anyLeft || (!holding && ++idle >= most)) return order;
    }
}

// In a child just forked: closes what it inherited but `keep`, so that it
// holds no lock of its parent's.
void closeInheritedBut(std::initializer_list<int> keep) {
    for (int fd = 3; fd < 1024; ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
}

std::vector<std::unique_ptr<OutputFolderLock>> writers(int count) {
    std::vector<std::unique_ptr<OutputFolderLock>> all;
    for (int k = 0; k < count; ++k) all.push_back(std::make_unique<OutputFolderLock>());
    return all;
}

TEST(OutputFolderTurns, TwoWritersAlternate) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    auto two = writers(2);
    ASSERT_EQ(two[0]->acquire(folder, false), Outcome::Held);
    // The second one waits while the first one's picture runs.
    EXPECT_EQ(two[1]->acquire(folder, false), Outcome::Busy);
    EXPECT_EQ(two[1]->acquire(folder, false), Outcome::Busy);
    // The first one's next turn comes after the second one's.
    EXPECT_EQ(two[0]->acquire(folder, false), Outcome::Busy);
    EXPECT_FALSE(two[0]->held());
    EXPECT_EQ(two[1]->acquire(folder, false), Outcome::Held);
    two[1]->release();
    two[0]->release();

    // Whoever starts, neither has two pictures in a row while the other waits.
    EXPECT_EQ(runPictures(folder, two, 5), "ABABABABAB");
    EXPECT_EQ(runPictures(folder, two, 3), "ABABAB");
    // Nothing is left in the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(OutputFolderTurns, ThreeWritersTakeTurnsWithoutDeadlock) {
    testsupport::TempDir dir;
    auto three = writers(3);
    const std::string order = runPictures(dir.path().string(), three, 6);
    ASSERT_EQ(order.size(), 18u) << order;
    // Each writer's pictures come at most two of the others' apart.
    for (const char writer : {'A', 'B', 'C'}) {
        std::size_t previous = 0;
        bool first = true;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (order[k] != writer) continue;
            EXPECT_LE(k - (first ? 0 : previous + 1), 2u) << writer << " in " << order;
            previous = k;
            first = false;
        }
    }
}

// A batch run waits for the lock without giving up: when it owes another
// writer a turn, it waits until that one has had it, and then takes its own.
TEST(OutputFolderTurns, ABatchRunWaitsForTheTurnItOwes) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    OutputFolderLock batch;
    OutputFolderLock server;
    ASSERT_EQ(batch.acquire(folder, true), Outcome::Held);
    EXPECT_EQ(server.acquire(folder, false), Outcome::Busy);
    // A batch run that never takes its turn would hold the test at next.get().
    testsupport::Deadline guard("the batch run's wait for its turn");
    std::future<Outcome> next = std::async(std::launch::async, [&] { return batch.acquire(folder, true); });

    // Both wait (each mark is seen) and the lock is free: the server's turn.
    const platform::UniqueFd probe(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::byteMarksOfOthers(probe.get()).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.acquire(folder, false), Outcome::Held) << "the batch run took the server's turn";
    server.release();
    EXPECT_EQ(next.get(), Outcome::Held);
}

// A waiter that goes (stops waiting, ends, or is killed) is owed nothing;
// one that stays without taking its turn is let go first for the patience
// only, and passed over afterwards while it stays so.
TEST(OutputFolderTurns, WaitersThatDoNotTakeTheirTurnHoldNobodyUp) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    {
        OutputFolderLock holder;
        auto waiter = std::make_unique<OutputFolderLock>();
        ASSERT_EQ(holder.acquire(folder, false), Outcome::Held);
        EXPECT_EQ(waiter->acquire(folder, false), Outcome::Busy);
        holder.release();
        EXPECT_EQ(holder.acquire(folder, false), Outcome::Busy);
        waiter.reset();
        EXPECT_EQ(holder.acquire(folder, false), Outcome::Held);
    }
    {
        OutputFolderLock holder;
        OutputFolderLock waiter;
        ASSERT_EQ(holder.acquire(folder, false), Outcome::Held);
        EXPECT_EQ(waiter.acquire(folder, false), Outcome::Busy);
        waiter.release(); // it gives up waiting
        holder.release();
        EXPECT_EQ(holder.acquire(folder, false), Outcome::Held);
    }

    auto now = OutputFolderLock::Clock::now();
    OutputFolderLock holder(std::chrono::seconds(30), [&] { return now; });
    OutputFolderLock stuck;
    OutputFolderLock other;
    ASSERT_EQ(holder.acquire(folder, false), Outcome::Held);
    EXPECT_EQ(stuck.acquire(folder, false), Outcome::Busy);
    holder.release();
    EXPECT_EQ(holder.acquire(folder, false), Outcome::Busy);
    now += std::chrono::seconds(29);
    EXPECT_EQ(holder.acquire(folder, false), Outcome::Busy);
    now += std::chrono::seconds(1);
    EXPECT_EQ(holder.acquire(folder, false), Outcome::Held);
    // Still there, never having had its turn: passed over from now on, but
    // a new waiter is let go first.
    holder.release();
    EXPECT_EQ(holder.acquire(folder, false), Outcome::Held);
    EXPECT_EQ(other.acquire(folder, false), Outcome::Busy);
    holder.release();
    EXPECT_EQ(holder.acquire(folder, false), Outcome::Busy);
    EXPECT_EQ(other.acquire(folder, false), Outcome::Held);
}

// Another process that waits or holds the lock and is killed leaves neither
// a turn owed to it nor a lock behind.
TEST(OutputFolderTurns, AKilledWriterLeavesNothingBehind) {
    testsupport::TempDir dir;
    // A writer that blocks in its try, or a lock left behind by a killed one,
    // would hold the test in a read or in the last, waiting acquire.
    testsupport::Deadline deadline("the tries of the writers and the wait after the kills");
    const std::string folder = dir.path().string();
    // Starts a process whose writer tries once; it says what it got, then
    // stays until killed (or until this process has gone).
    const auto startWriter = [&](pid_t& pid) -> char {
        int ready[2];
        int stay[2];
        if (::pipe(ready) != 0 || ::pipe(stay) != 0) return '?';
        pid = ::fork();
        if (pid == 0) {
            closeInheritedBut({ready[1], stay[0]});
            OutputFolderLock writer;
            const char got = writer.acquire(folder, false) == Outcome::Held ? 'H' : 'B';
            (void)!::write(ready[1], &got, 1);
            char c;
            (void)!::read(stay[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stay[0]);
        char got = '?';
        (void)!::read(ready[0], &got, 1);
        ::close(ready[0]);
        // stay[1] stays open in this process until the test ends.
        return got;
    };
    const auto kill = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    };

    OutputFolderLock writer;
    ASSERT_EQ(writer.acquire(folder, false), Outcome::Held);
    pid_t waiter = -1;
    ASSERT_EQ(startWriter(waiter), 'B');
    writer.release();
    EXPECT_EQ(writer.acquire(folder, false), Outcome::Busy);
    kill(waiter);
    EXPECT_EQ(writer.acquire(folder, false), Outcome::Held);
    writer.release();

    pid_t holder = -1;
    ASSERT_EQ(startWriter(holder), 'H');
    EXPECT_EQ(writer.acquire(folder, false), Outcome::Busy);
    kill(holder);
    EXPECT_EQ(writer.acquire(folder, true), Outcome::Held);
}

// A writer of another user who may only read and enter the folder waits in
// the same queue.
TEST(OutputFolderTurns, AWaiterOfAnotherUserIsLetGoFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    testsupport::TempDir dir;
    // The other user's writer answers through a pipe; one that blocks in its
    // try would hold the test in a read.
    testsupport::Deadline deadline("the other user's writer");
    const fs::path shared = dir / "out";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::group_exec);
    const std::string folder = shared.string();
    OutputFolderLock writer;
    ASSERT_EQ(writer.acquire(folder, false), Outcome::Held);

    // The other user enters the folder through a descriptor: the folders
    // above it may be closed to that user.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    int ready[2];
    int stay[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stay), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        closeInheritedBut({ready[1], stay[0], folderFd});
        char got = '?';
        if (::fchdir(folderFd) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            OutputFolderLock other;
            got = other.acquire("", false) == Outcome::Busy ? 'B' : 'H';
            (void)!::write(ready[1], &got, 1);
            // Takes its turn once the parent says so.
            char c;
            if (::read(stay[0], &c, 1) == 1) got = other.acquire("", false) == Outcome::Held ? 'H' : 'B';
        }
        (void)!::write(ready[1], &got, 1);
        ::_exit(0);
    }
    ::close(folderFd);
    ::close(ready[1]);
    ::close(stay[0]);
    char got = '?';
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'B');
    writer.release();
    EXPECT_EQ(writer.acquire(folder, false), Outcome::Busy);
    (void)!::write(stay[1], "g", 1);
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'H');
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(stay[1]);
    EXPECT_EQ(writer.acquire(folder, false), Outcome::Held);
}

} // namespace

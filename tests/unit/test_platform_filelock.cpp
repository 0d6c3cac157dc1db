#include "platform/FileLock.h"
#include "platform/UniqueFd.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::FileLockKind;
using platform::FileLockOutcome;
using platform::UniqueFd;

UniqueFd openFolder(const testsupport::TempDir& dir) {
    return UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::set<std::int64_t> marksOfOthers(const UniqueFd& fd) {
    const std::vector<std::int64_t> marks = platform::byteMarksOfOthers(fd.get());
    return {marks.begin(), marks.end()};
}

// A folder opened twice is two holders: an exclusive lock keeps out every
// other lock, shared locks keep out only an exclusive one, and a lock goes
// with the last descriptor of its open folder.
TEST(FileLock, WholeFileLocksOfAFolder) {
    testsupport::TempDir dir;
    UniqueFd first = openFolder(dir);
    UniqueFd second = openFolder(dir);
    ASSERT_TRUE(first.valid() && second.valid());

    EXPECT_EQ(platform::lockFile(first.get(), FileLockKind::Exclusive, false), FileLockOutcome::Held);
    EXPECT_EQ(platform::lockFile(second.get(), FileLockKind::Exclusive, false), FileLockOutcome::Busy);
    EXPECT_EQ(platform::lockFile(second.get(), FileLockKind::Shared, false), FileLockOutcome::Busy);
    first.reset();
    EXPECT_EQ(platform::lockFile(second.get(), FileLockKind::Shared, false), FileLockOutcome::Held);
    first = openFolder(dir);
    EXPECT_EQ(platform::lockFile(first.get(), FileLockKind::Shared, false), FileLockOutcome::Held);
    EXPECT_EQ(platform::lockFile(first.get(), FileLockKind::Exclusive, false), FileLockOutcome::Busy);
    second.reset();
    {
        // A lock that outlived its last descriptor would hold this wait for good.
        testsupport::Deadline deadline("a waiting lock after the other holder had gone");
        EXPECT_EQ(platform::lockFile(first.get(), FileLockKind::Exclusive, true), FileLockOutcome::Held);
    }

    // Not a descriptor: a failure, not a lock held by someone else.
    EXPECT_EQ(platform::lockFile(-1, FileLockKind::Exclusive, false), FileLockOutcome::Failed);
}

// Marks are seen by every other open file of the folder, never by their own,
// each at its offset, and go when cleared or closed. They keep nobody out.
TEST(FileLock, ByteMarksAreSeenByOthersOnly) {
    testsupport::TempDir dir;
    UniqueFd a = openFolder(dir);
    UniqueFd b = openFolder(dir);
    UniqueFd c = openFolder(dir);
    ASSERT_TRUE(a.valid() && b.valid() && c.valid());
    EXPECT_TRUE(marksOfOthers(a).empty());

    // Many marks of two holders, spread over the whole range of offsets,
    // next to each other, and at the two ends.
    std::mt19937_64 random(7);
    std::set<std::int64_t> ofA = {0, 1, 2, std::int64_t{1} << 62};
    std::set<std::int64_t> ofB = {3, 5, (std::int64_t{1} << 62) - 1};
    while (ofA.size() < 40) ofA.insert(std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 62)(random));
    while (ofB.size() < 40) ofB.insert(std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 62)(random));
    for (const std::int64_t mark : ofA) ASSERT_TRUE(platform::setByteMark(a.get(), mark)) << mark;
    for (const std::int64_t mark : ofB) ASSERT_TRUE(platform::setByteMark(b.get(), mark)) << mark;
    EXPECT_TRUE(platform::setByteMark(a.get(), 1)); // again: nothing changes

    std::set<std::int64_t> all = ofA;
    all.insert(ofB.begin(), ofB.end());
    EXPECT_EQ(marksOfOthers(a), ofB);
    EXPECT_EQ(marksOfOthers(b), ofA);
    EXPECT_EQ(marksOfOthers(c), all);

    // Marks keep no lock out, and a lock keeps no mark out.
    EXPECT_EQ(platform::lockFile(c.get(), FileLockKind::Exclusive, false), FileLockOutcome::Held);
    EXPECT_TRUE(platform::setByteMark(c.get(), 9));

    platform::clearByteMark(a.get(), 1);
    std::set<std::int64_t> seenByB = ofA;
    seenByB.erase(1);
    seenByB.insert(9);
    EXPECT_EQ(marksOfOthers(b), seenByB);
    a.reset();
    EXPECT_EQ(marksOfOthers(b), std::set<std::int64_t>{9});
    c.reset();
    EXPECT_TRUE(marksOfOthers(b).empty());
}

} // namespace

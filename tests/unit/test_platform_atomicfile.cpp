#include "platform/AtomicFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::AtomicFile;
using testsupport::TempDir;

// A new file gets the mode a plain create would give it under the process's
// umask, without a name or with one while it is written, and the umask itself
// is only read, never changed on the way.
TEST(AtomicFiles, NewFileTakesTheModeTheUmaskLeaves) {
    TempDir dir;
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {027, 002, 077}) {
        for (const auto staging : {AtomicFile::Staging::UnnamedWherePossible, AtomicFile::Staging::Named}) {
            const std::string path = (dir / ("new-" + std::to_string(mask))).string();
            SCOPED_TRACE(path + (staging == AtomicFile::Staging::Named ? " named" : " unnamed"));
            ::umask(mask);
            AtomicFile file(path, staging);
            EXPECT_EQ(::umask(mask), mask);
            std::fputs("content", file.stream());
            file.commit();
            EXPECT_EQ(platform::modeAfterUmask(0666), 0666u & ~mask);
            EXPECT_EQ(::umask(mask), mask);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
            EXPECT_EQ(testsupport::readFile(path), "content");
            std::filesystem::remove(path);
        }
    }
    ::umask(saved);
}

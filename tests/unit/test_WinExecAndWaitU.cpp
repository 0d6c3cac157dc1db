/*
 * Exercises WinExecAndWait, which runs a program given as a list of arguments and waits for it to
 * end. It gives false when the program cannot be started or the command text is too long, and true
 * once a started program has ended, whatever its exit code. Optional arguments receive the exit
 * code, or a ProgramEnd with the status and the tail of the standard error. commandLineText builds
 * the quoted one-line text that the length limit is measured on.
 */
#include "shared/WinExecAndWaitU.h"

#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(WinExecAndWait, MissingProgramGivesFalse) {
    TempDir dir;
    // There are three ways of not starting: a path that does not exist, a name not found on the
    // search path, and an empty list.
    EXPECT_FALSE(WinExecAndWait({(dir / "kalvex").string(), "in.jpg", "out.jpg", "c.ini"}, SW_HIDE));
    EXPECT_FALSE(WinExecAndWait({"kalvex-no-such-program-in-path"}, SW_HIDE));
    EXPECT_FALSE(WinExecAndWait({}, SW_HIDE));
}

TEST(WinExecAndWait, FailingProgramStillGivesTrueAfterItsEnd) {
    TempDir dir;
    const std::string marker = (dir / "ended").string();
    // With sh -c, the word after the script becomes $0 and the next one becomes $1, so the marker
    // path reaches the script as $1.
    EXPECT_TRUE(WinExecAndWait({"/bin/sh", "-c", "touch \"$1\"; exit 7", "sh", marker}, SW_HIDE));
    EXPECT_TRUE(fs::exists(marker)); // it had ended when the call returned

    int exitCode = -1;
    EXPECT_TRUE(WinExecAndWait({"/bin/sh", "-c", "exit 7"}, SW_HIDE, &exitCode));
    EXPECT_EQ(exitCode, 7);
    // A child ended by a signal reports 128 plus the signal number, so SIGKILL gives 137.
    EXPECT_TRUE(WinExecAndWait({"/bin/sh", "-c", "kill -9 $$"}, SW_HIDE, &exitCode));
    EXPECT_EQ(exitCode, 128 + 9);
}

TEST(WinExecAndWait, RunsInTheCallersCurrentDirectoryWithArgumentsIntact) {
    TempDir dir;
    const std::string before = platform::getCurrentDir();
    ASSERT_TRUE(platform::setCurrentDir(dir.path().string()));
    // Blanks, quotes and a semicolon arrive inside single words because only the script's own "$@"
    // expands them. The output files land in dir because the child inherits the current directory.
    const bool ok = WinExecAndWait({"/bin/sh", "-c", "pwd > where.txt; printf '%s|' \"$@\" > args.txt", "sh", "a b.jpg",
                                    "\"c\".jpg", "d;rm -rf x"},
                                   SW_HIDE);
    // This is read before restoring, so the expected text is the directory the child ran in,
    // however the path resolves.
    const std::string cwd = platform::getCurrentDir();
    ASSERT_TRUE(platform::setCurrentDir(before));
    EXPECT_TRUE(ok);
    EXPECT_EQ(testsupport::readFile(dir / "where.txt"), cwd + "\n");
    EXPECT_EQ(testsupport::readFile(dir / "args.txt"), "a b.jpg|\"c\".jpg|d;rm -rf x|");
}

TEST(WinExecAndWait, ChildOutputIsNotShown) {
    TempDir dir;
    const std::string captured = (dir / "stdout.txt").string();
    std::fflush(stdout);
    // Descriptor 1 points at a file during the call, so anything written to the inherited standard
    // output would show up there. Flushing first keeps this process's buffered output out of the
    // file.
    const int saved = ::dup(1);
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    const bool ok = WinExecAndWait({"/bin/sh", "-c", "echo visible; echo also >&2"}, SW_HIDE);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_TRUE(ok);
    EXPECT_EQ(testsupport::readFile(captured), "");
}

// Asked for it, the caller learns how the program ended and what it said on
// its standard error (the last part of a long text), not on its output.
TEST(WinExecAndWait, KeepsTheEndOfTheStandardErrorAndTheSignal) {
    // A caller that stops reading the standard error leaves the program
    // blocked in its writes, and itself in its wait for the program's end.
    testsupport::Deadline deadline("the programs that write to their standard error");
    // The same ProgramEnd is reused, and it is cleared with {} before each call.
    ProgramEnd end;
    EXPECT_TRUE(
        WinExecAndWait({"/bin/sh", "-c", "echo shown; echo first >&2; echo '[tool]: why' >&2; exit 4"}, SW_HIDE, end));
    EXPECT_EQ(end.status.describe(), "exit status 4");
    EXPECT_EQ(end.errorOutput, "first\n[tool]: why\n");

    end = {};
    // A million bytes of 'x' come before the final line. The kept text is cut to kKeptErrorOutput
    // bytes taken from the end, so the 13 bytes of "[tool]: last\n" survive.
    EXPECT_TRUE(WinExecAndWait({"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo '[tool]: last' >&2"},
                               SW_HIDE, end));
    EXPECT_TRUE(end.status.success());
    EXPECT_EQ(end.errorOutput.size(), kKeptErrorOutput);
    EXPECT_EQ(end.errorOutput.substr(end.errorOutput.size() - 13), "[tool]: last\n");

    end = {};
    // The shell kills itself by signal, so status reports that it did not exit and carries the
    // signal number.
    EXPECT_TRUE(WinExecAndWait({"/bin/sh", "-c", "kill -SEGV $$"}, SW_HIDE, end));
    EXPECT_FALSE(end.status.exited);
    EXPECT_EQ(end.status.signal, SIGSEGV);

    EXPECT_FALSE(WinExecAndWait({"kalvex-no-such-program-in-path"}, SW_HIDE, end));
}

TEST(WinExecAndWait, CommandTextLimitIs20000Characters) {
    TempDir dir;
    const std::string marker = (dir / "ran").string();
    const std::vector<std::string> base = {"/bin/sh", "-c", "touch \"$1\"", "sh", marker};
    // The filler adds its own length plus one joining blank. A filler of kMaxCommandLineLength -
    // used characters therefore makes the text exactly the limit, and one character more is
    // refused before any process starts.
    const std::size_t used = commandLineText(base).size() + 1; // with the blank before the filler

    std::vector<std::string> atLimit = base;
    atLimit.push_back(std::string(kMaxCommandLineLength - used, 'x'));
    ASSERT_EQ(commandLineText(atLimit).size(), kMaxCommandLineLength);
    EXPECT_TRUE(WinExecAndWait(atLimit, SW_HIDE));
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);

    std::vector<std::string> over = base;
    over.push_back(std::string(kMaxCommandLineLength - used + 1, 'x'));
    EXPECT_FALSE(WinExecAndWait(over, SW_HIDE));
    EXPECT_FALSE(fs::exists(marker)); // refused without starting
}

TEST(WinExecAndWait, CommandTextQuotesArgumentsWithBlanks) {
    // Only arguments holding a blank are wrapped in double quotes. Items are joined by single
    // blanks, and an empty list gives an empty text.
    EXPECT_EQ(commandLineText({"/opt/kalvex dir/kalvex", "/in/a b.jpg", "/out/a.jpg", "/c.ini", "/silent"}),
              "\"/opt/kalvex dir/kalvex\" \"/in/a b.jpg\" /out/a.jpg /c.ini /silent");
    EXPECT_EQ(commandLineText({}), "");
}

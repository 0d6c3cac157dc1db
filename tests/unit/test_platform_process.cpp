/*
 * Runs real programs through ChildProcess and runAndWait to check how children are started and
 * reported. Arguments must reach the program untouched, and failures to start are told apart from
 * runs that fail. Exit codes and signals are described. Standard streams are piped, merged, fed or
 * discarded. The working folder is set, and neither stray descriptors nor ignored signals are
 * passed on. Finally, a child's end can be awaited through a pollable descriptor.
 */
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace platform;
using testsupport::TempDir;

namespace {

// Options that capture both standard output and standard error into the result's out and err.
StartOptions piped() {
    StartOptions o;
    o.stdoutMode = StdStream::Pipe;
    o.stderrMode = StdStream::Pipe;
    return o;
}

} // namespace

// The shell prints each argument in brackets, one per line, and "$@" keeps them as given. Spaces,
// quotes, a semicolon, a dollar sign and an empty argument come back unchanged only if nothing
// split or expanded them on the way. "sh" fills $0.
TEST(Process, ArgumentsPassUnsplitAndUnquoted) {
    const RunResult r =
        runAndWait({"/bin/sh", "-c", "printf '[%s]\\n' \"$@\"", "sh", "a b", "\"q\"", "x;y", "$HOME", ""}, piped());
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.status.success());
    EXPECT_EQ(r.out, "[a b]\n[\"q\"]\n[x;y]\n[$HOME]\n[]\n");
}

// A program that cannot be executed is reported with started false and the errno of the failed
// start, not as a run with a failing exit status.
TEST(Process, MissingProgramIsAFailedStartNotARun) {
    TempDir dir;
    const std::string missing = (dir / "no-such-program").string();
    RunResult r = runAndWait({missing}, piped());
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, ENOENT);

    // A bare name is looked up in PATH, and one found nowhere also fails to start.
    r = runAndWait({"kalvex-no-such-program-in-path"});
    EXPECT_FALSE(r.started);

    testsupport::writeFile(dir / "plain.txt", "not a program");
    // A file without execute permission gives EACCES.
    r = runAndWait({(dir / "plain.txt").string()});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, EACCES);

    StartOptions badDir;
    badDir.workingDirectory = (dir / "missing-folder").string();
    // A working folder that cannot be entered makes the start fail as well.
    r = runAndWait({"/bin/true"}, badDir);
    EXPECT_FALSE(r.started);

    // An empty argument list starts nothing.
    EXPECT_FALSE(runAndWait({}).started);

    // ChildProcess::start throws EOSError instead of returning a result. The error carries errno 2
    // and its system message.
    try {
        ChildProcess::start({missing});
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.errorCode(), ENOENT);
        EXPECT_EQ(errorLine(e), "EOSError: System Error.  Code: 2.\nNo such file or directory");
    }
}

TEST(Process, ExitCodesAndSignalsAreReported) {
    RunResult r = runAndWait({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.status.exited);
    EXPECT_EQ(r.status.exitCode, 3);
    EXPECT_FALSE(r.status.success());
    EXPECT_EQ(r.status.describe(), "exit status 3");

    // The shell kills itself, so the status is a signal and not an exit.
    r = runAndWait({"/bin/sh", "-c", "kill -KILL $$"});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.status.exited);
    EXPECT_EQ(r.status.signal, SIGKILL);
    // code() folds a signal into the shell convention of 128 plus the signal number, here 128 + 9
    // = 137.
    EXPECT_EQ(r.status.code(), 128 + SIGKILL);
    EXPECT_EQ(r.status.describe(), "signal SIGKILL (Killed)");

    // A crash is named as one, not as the shell's 139.
    r = runAndWait({"/bin/sh", "-c", "kill -SEGV $$"});
    EXPECT_EQ(r.status.describe(), "signal SIGSEGV (Segmentation fault)");
    // An exit code that looks like a signal's stays an exit code.
    r = runAndWait({"/bin/sh", "-c", "exit 139"});
    EXPECT_EQ(r.status.describe(), "exit status 139");
}

TEST(Process, StreamsCanBePipedMergedOrDiscarded) {
    const std::vector<std::string> both = {"/bin/sh", "-c", "echo out; echo err >&2"};
    RunResult r = runAndWait(both, piped());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    StartOptions merged;
    merged.stdoutMode = StdStream::Pipe;
    // mergeStderrIntoStdout sends standard error into the same pipe, so both lines arrive in out
    // in the order written and err stays empty.
    merged.mergeStderrIntoStdout = true;
    r = runAndWait({"/bin/sh", "-c", "echo out; echo err >&2"}, merged);
    EXPECT_EQ(r.out, "out\nerr\n");
    EXPECT_EQ(r.err, "");

    StartOptions input = piped();
    // With its input discarded, cat sees the end of its input at once and exits without output
    // instead of waiting.
    input.stdinMode = StdStream::Discard;
    r = runAndWait({"/bin/cat"}, input);
    EXPECT_TRUE(r.status.success());
    EXPECT_EQ(r.out, "");

    // cat ends only once its input is closed.
    testsupport::Deadline deadline("cat after its input was closed");
    StartOptions feed = piped();
    feed.stdinMode = StdStream::Pipe;
    ChildProcess cat = ChildProcess::start({"/bin/cat"}, feed);
    ASSERT_GE(cat.stdinFd(), 0);
    ASSERT_EQ(::write(cat.stdinFd(), "abc", 3), 3);
    // Without closeStdin, cat would keep waiting for more input and collect would not return.
    cat.closeStdin();
    std::string out, err;
    EXPECT_TRUE(cat.collect(out, err).success());
    EXPECT_EQ(out, "abc");
}

TEST(Process, WorkingFolderIsTheGivenOrTheCurrentOne) {
    TempDir dir;
    // The folder is compared in the absolute form that expandFileName gives.
    const std::string real = expandFileName(dir.path().string());
    StartOptions o = piped();
    o.workingDirectory = real;
    EXPECT_EQ(runAndWait({"/bin/pwd"}, o).out, real + "\n");

    // Without a working folder in the options, the child starts in the parent's current folder.
    // The parent's folder is restored before the check, so a failed expectation does not leave it
    // changed.
    const std::string before = getCurrentDir();
    ASSERT_TRUE(setCurrentDir(real));
    const std::string inherited = runAndWait({"/bin/pwd"}, piped()).out;
    ASSERT_TRUE(setCurrentDir(before));
    EXPECT_EQ(inherited, real + "\n");
}

TEST(Process, ChildGetsNoStrayDescriptorsAndDefaultSignals) {
    const int stray = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    // Descriptors 0 to 2 are already open, so the new one is at least 3.
    ASSERT_GE(stray, 3);
    // The shell tests its own descriptor table under /proc. Exit 1 means the stray descriptor did
    // not reach it.
    RunResult r = runAndWait({"/bin/sh", "-c", "[ -e /proc/$$/fd/" + std::to_string(stray) + " ]"});
    ::close(stray);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status.exitCode, 1);

    // SIGPIPE is ignored in the parent only for this run, to see whether the child gets it back at
    // its default.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    r = runAndWait({"/bin/grep", "SigIgn", "/proc/self/status"}, piped());
    ::sigaction(SIGPIPE, &old, nullptr);
    // grep prints the SigIgn line of its own status, which is a hexadecimal mask of ignored
    // signals after the 8-character label.
    ASSERT_EQ(r.out.rfind("SigIgn:\t", 0), 0u);
    // The mask is parsed as hexadecimal. Bit n − 1 stands for signal n, hence the shift by SIGPIPE
    // − 1 below.
    const unsigned long long ignored = std::stoull(r.out.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << r.out; // SIGPIPE back to its default
}

// The child waits for a line of input, so it is alive until the test writes one. Until then poll()
// gives no status and endFd is not readable.
TEST(Process, PollLoopSeesTheEndThroughItsDescriptor) {
    StartOptions options;
    options.stdinMode = StdStream::Pipe;
    ChildProcess child = ChildProcess::start({"/bin/sh", "-c", "read line; exit 4"}, options);
    EXPECT_FALSE(child.poll().has_value());
    EXPECT_FALSE(child.finished());
    ASSERT_GE(child.endFd(), 0);
    pollfd p{child.endFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0); // still running: not readable

    ASSERT_EQ(::write(child.stdinFd(), "go\n", 3), 3);
    int ready = 0;
    // poll is retried on EINTR so that a signal does not end the wait early. 30 s bounds the wait.
    do {
        ready = ::poll(&p, 1, 30000);
    } while (ready < 0 && errno == EINTR);
    ASSERT_EQ(ready, 1) << "the end descriptor was not readable 30 s after the child was told to end";
    const std::optional<ExitStatus> s = child.poll();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->exitCode, 4);
    EXPECT_TRUE(child.finished());
    EXPECT_EQ(child.wait().exitCode, 4); // the same status again
}

// Moving a ChildProcess hands its pid to the new object and leaves the old one invalid. The new
// owner can still signal and reap the child.
TEST(Process, MovedProcessKeepsOwnershipAndKillEndsIt) {
    testsupport::Deadline deadline("a killed child's end");
    ChildProcess a = ChildProcess::start({"/bin/sleep", "1000"});
    const pid_t pid = a.pid();
    ChildProcess b = std::move(a);
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.pid(), pid);
    b.kill(SIGTERM);
    const ExitStatus s = b.wait();
    EXPECT_EQ(s.signal, SIGTERM);
}

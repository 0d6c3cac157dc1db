/*
 * Checks the console writer TConsoleLog and the switch finder hasSwitch. Standard output is
 * redirected at the descriptor level, either to a file the test reads back or to a broken pipe on
 * which every write fails. The helpers put descriptor 1 back whether the body returns or throws.
 */
#include "shared/utils.h"

#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <csignal>
#include <functional>
#include <unistd.h>

using testsupport::TempDir;

namespace {

// Runs body with standard output sent to the descriptor fd (taken over).
void withStdoutOn(int fd, const std::function<void()>& body) {
    ASSERT_GE(fd, 0);
    // Pending buffered output is flushed first, so it lands on the old descriptor and not in the
    // redirected one.
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
    try {
        body();
    } catch (...) {
        // A failed write leaves the error flag set on stdout. It is cleared so the flush and later
        // output are not affected.
        std::clearerr(stdout);
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        throw;
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

// Runs body with standard output sent to the file at path.
void withStdoutTo(const std::string& path, int flags, const std::function<void()>& body) {
    // The descriptor that open returns is handed over. A failed open gives −1, which the ASSERT in
    // withStdoutOn catches.
    withStdoutOn(::open(path.c_str(), flags, 0600), body);
}

// Runs body with standard output on a pipe whose reader has gone, so every
// write fails (EPIPE; the signal is ignored meanwhile).
void withBrokenStdout(const std::function<void()>& body) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    try {
        withStdoutOn(ends[1], body);
    } catch (...) {
        ::sigaction(SIGPIPE, &previous, nullptr);
        throw;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace

// Text given with false stays on the open line. writeEmptyLine ends an open line rather than
// adding a blank one. In silent mode nothing at all is written, empty lines included.
TEST(ConsoleWriters, WriteTextAndEmptyLinesUnlessSilent) {
    TempDir dir;
    const std::string path = (dir / "out.txt").string();
    TConsoleLog log;
    withStdoutTo(path, O_WRONLY | O_CREAT | O_TRUNC, [&] {
        log.writeEmptyLine();
        log.writeText("Input file: ", false);
        log.writeText("/in/a.jpg", true);
        log.writeText("Color-EQ : ", false);
        log.writeEmptyLine(); // ends the unfinished line
        log.writeText("1. Input image loaded");
        log.silentMode = true;
        log.writeText("hidden", true);
        log.writeText("hidden too", false);
        log.writeEmptyLine();
        log.silentMode = false;
        log.writeText("- READY -", true);
    });
    EXPECT_EQ(testsupport::readFile(path), "\nInput file: /in/a.jpg\nColor-EQ : \n1. Input image loaded\n- READY -\n");
}

// The file is read inside the body, while the line is still open, so the text must already have
// been flushed without a line end.
TEST(ConsoleWriters, TextWithoutLineEndShowsAtOnce) {
    TempDir dir;
    const std::string path = (dir / "out.txt").string();
    const TConsoleLog log(false);
    std::string seen;
    withStdoutTo(path, O_WRONLY | O_CREAT | O_TRUNC, [&] {
        log.writeText("Resize : ", false);
        seen = testsupport::readFile(path); // read while the line is still open
    });
    EXPECT_EQ(seen, "Resize : ");
}

TEST(ConsoleWriters, FailedWriteRaisesInOutError) {
    const TConsoleLog log(false);
    // A text line and an empty line both report the failed write as EInOutError. A silent log
    // writes nothing, so it cannot fail.
    EXPECT_THROW(withBrokenStdout([&] { log.writeText("x", true); }), EInOutError);
    EXPECT_THROW(withBrokenStdout([&] { log.writeEmptyLine(); }), EInOutError);
    const TConsoleLog silent(true);
    EXPECT_NO_THROW(withBrokenStdout([&] { silent.writeText("x", true); }));
}

// Only a leading / or - followed by exactly the switch name, in any case, counts. The switch may
// stand anywhere among the arguments.
TEST(Switches, SlashOrDashAndTheNameInAnyCase) {
    struct Case {
        std::vector<std::string> args;
        bool found;
    };
    const Case cases[] = {
        {{"in.jpg", "out.jpg", "AUTOMATIC", "/silent"}, true},
        {{"-SILENT"}, true},
        {{"/Silent", "in.jpg"}, true},
        {{"silent"}, false},    // no switch sign
        {{"/silently"}, false}, // the whole rest must match
        {{"//silent"}, false},
        {{"/"}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasSwitch(c.args, "silent"), c.found) << ::testing::PrintToString(c.args);
}

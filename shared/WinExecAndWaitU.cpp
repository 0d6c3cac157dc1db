/*
 * Starts a program with its standard streams on /dev/null, waits for its end and reports whether
 * it ran. Both WinExecAndWait overloads go through startHidden, which refuses an empty argument
 * vector or a too-long command text before anything starts. The ProgramEnd overload also pipes
 * standard error, reads it to its end with readTail, then waits and keeps its last bytes.
 */
#include "shared/WinExecAndWaitU.h"

#include "platform/Convert.h"
#include "platform/Process.h"
#include "shared/HelperFunctions.h"

#include <unistd.h>

#include <cerrno>

std::string commandLineText(const std::vector<std::string>& argv) {
    std::string text;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) text += ' ';
        text += quoteIfSpace(argv[i]);
    }
    return text;
}

namespace {

// Starts the program as WinExecAndWait does, its standard error piped when asked.
std::optional<platform::ChildProcess> startHidden(const std::vector<std::string>& argv, bool pipeStderr,
                                                  int passedDescriptor, int outputDescriptor = -1) {
    if (argv.empty()) return std::nullopt;
    // The length counted is that of the joined text with its added quotes and blanks, as
    // commandLineText builds it.
    if (platform::utf16Length(commandLineText(argv)) > kMaxCommandLineLength) return std::nullopt;
    platform::StartOptions options;
    options.stdinMode = platform::StdStream::Discard;
    options.stdoutMode = platform::StdStream::Discard;
    options.stderrMode = pipeStderr ? platform::StdStream::Pipe : platform::StdStream::Discard;
    options.passedDescriptor = passedDescriptor;
    options.stdoutDescriptor = outputDescriptor;
    return platform::ChildProcess::tryStart(argv, options);
}

// Reads the descriptor to its end, keeping only its last `keep` bytes.
std::string readTail(int fd, std::size_t keep) {
    std::string tail;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; end of input (0) or any other error ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tail.append(buffer, static_cast<std::size_t>(n));
        // Trimming only past twice `keep` means the front is erased once per several reads, not
        // after every one; with keep 4096 the text grows past 8192 bytes, then drops back to 4096.
        if (tail.size() > 2 * keep) tail.erase(0, tail.size() - keep);
    }
    if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    return tail;
}

} // namespace

bool WinExecAndWait(const std::vector<std::string>& argv, int showMode, int* exitCode, int passedDescriptor,
                    int outputDescriptor) {
    (void)showMode; // there is no console window to show or hide
    std::optional<platform::ChildProcess> child = startHidden(argv, false, passedDescriptor, outputDescriptor);
    if (!child) return false;
    const platform::ExitStatus status = child->wait();
    if (exitCode) *exitCode = status.code();
    return true;
}

bool WinExecAndWait(const std::vector<std::string>& argv, int showMode, ProgramEnd& end) {
    (void)showMode;
    std::optional<platform::ChildProcess> child = startHidden(argv, true, -1);
    if (!child) return false;
    // Standard error is read to its end before waiting: a child that fills the pipe would
    // otherwise block on its write and never end.
    end.errorOutput = readTail(child->stderrFd(), kKeptErrorOutput);
    end.status = child->wait();
    return true;
}

#pragma once
// Starting programs with an argument vector (posix_spawn, no shell, no
// re-splitting of a command text) and waiting for them, blocking or from a
// poll loop.

#include "platform/SystemErrors.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// What a child's standard stream is connected to.
enum class StdStream {
    Inherit, // the caller's stream
    Discard, // /dev/null
    Pipe,    // a pipe whose other end the ChildProcess holds
};

struct StartOptions {
    // Working folder of the child; empty: the caller's current directory.
    std::string workingDirectory;
    StdStream stdinMode = StdStream::Inherit; // Pipe: the parent writes to stdinFd()
    StdStream stdoutMode = StdStream::Inherit;
    StdStream stderrMode = StdStream::Inherit;
    // Standard error goes where standard output goes (overrides stderrMode).
    bool mergeStderrIntoStdout = false;
    // A descriptor of the caller (say, a file) that the child's standard
    // output goes to (overrides stdoutMode); -1: none.
    int stdoutDescriptor = -1;
    // A program name without "/" is looked up in $PATH; a name with "/" is
    // used as it stands (relative to the child's working folder).
    bool searchPath = true;
    // A descriptor of the caller that the child gets as its descriptor 3
    // (say, one that carries a lock the child is to hold while it runs);
    // -1: none. Every other descriptor above 2 is closed in the child.
    int passedDescriptor = -1;
};

// How a child ended.
struct ExitStatus {
    bool exited = false; // ended through exit(); else killed by a signal
    int exitCode = 0;    // when exited
    int signal = 0;      // when killed
    // The exit code, or 128 + the signal number.
    int code() const { return exited ? exitCode : 128 + signal; }
    bool success() const { return exited && exitCode == 0; }
    // "exit status 3", or the signal by name: "signal SIGSEGV (Segmentation
    // fault)", which the shell's 139 would hide.
    std::string describe() const;
};

// One started child process. Only movable. The destructor closes the pipes and
// the pidfd; a child that still runs is neither killed nor waited for (it goes
// on to its own end), a child that has ended is reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments argv (argv[0] is also the child's
    // argument 0). Raises EOSError ("System Error.  Code: N." + line break +
    // the system's message) when the program cannot be started: missing,
    // not executable, a working folder that cannot be entered, an empty argv.
    static ChildProcess start(const std::vector<std::string>& argv, const StartOptions& options = {});
    // The same, reporting a failed start by an empty result and the system's
    // error number in *error (when given) instead of raising.
    static std::optional<ChildProcess> tryStart(const std::vector<std::string>& argv, const StartOptions& options = {},
                                                int* error = nullptr);

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Blocks until the child has ended (no time limit) and returns its status.
    // Later calls return the same status.
    ExitStatus wait();
    // Non-blocking: the status when the child has ended, else nothing.
    std::optional<ExitStatus> poll();
    // True once wait() or poll() has seen the end.
    bool finished() const { return status_.has_value(); }

    // A descriptor that becomes readable (POLLIN) when the child ends, for a
    // poll loop; -1 when the system offers no pidfd (then call poll() on
    // each turn of the loop or on SIGCHLD).
    int endFd() const { return pidFd_; }

    // Parent ends of the pipes (-1 when that stream is not piped).
    int stdinFd() const { return stdinFd_; }
    int stdoutFd() const { return stdoutFd_; }
    int stderrFd() const { return stderrFd_; }
    void closeStdin();

    // Reads the piped streams to their end (without deadlock between them),
    // then waits for the child. Streams that are not piped give empty text.
    ExitStatus collect(std::string& out, std::string& err);

    // Sends a signal (no effect once the child has been reaped).
    void kill(int signal);

private:
    void closeAll();

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::optional<ExitStatus> status_;
};

// Result of runAndWait.
struct RunResult {
    bool started = false; // false: the program could not be started
    int error = 0;        // the system's error number of a failed start
    ExitStatus status;    // how it ended, when started
    std::string out;      // piped standard output
    std::string err;      // piped standard error
};

// Starts a program and waits for its end; a failed start is reported in the
// result (started false), never as a run.
RunResult runAndWait(const std::vector<std::string>& argv, const StartOptions& options = {});

// "System Error.  Code: N." + line break + the system's message.
std::string systemErrorText(int error);

} // namespace platform

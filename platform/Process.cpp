/*
 * Starts child programs through posix_spawn and tracks each by pid and, where the kernel offers
 * one, a pidfd. tryStart fills a SpawnSetup with file actions in a fixed order: stdin, stdout,
 * stderr, working folder, passed descriptor, then closing the rest. It resets the signal state,
 * spawns, and moves the parent pipe ends into a ChildProcess, while SpawnSetup's destructor
 * releases everything else. ChildProcess caches the reaped status, so wait, poll and collect agree
 * and the pid is never waited on twice.
 */
#include "platform/Process.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    // The pidfd is marked close-on-exec so later children do not inherit it. Without the syscall,
    // or when it fails, -1 leaves callers polling with waitpid.
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

ExitStatus decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.exitCode = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// File actions and attributes of one start, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
        // Closing the child ends here, after the spawn, is needed: a write end left open in the
        // parent would keep collect from ever seeing end of file.
        for (int& fd : parentEnds_) closeFd(fd);
        for (int& fd : childEnds_) closeFd(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    // Indexed by the child's descriptor 0, 1 or 2. A slot holds -1 where that stream is not piped
    // or its end was handed to the ChildProcess.
    int parentEnds_[3] = {-1, -1, -1};
    int childEnds_[3] = {-1, -1, -1};
};

// Connects the child's descriptor target (0, 1 or 2); returns 0 or an error number.
int connect(SpawnSetup& setup, int target, StdStream mode) {
    switch (mode) {
        case StdStream::Inherit:
            return 0;
        case StdStream::Discard:
            return ::posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null",
                                                      target == 0 ? O_RDONLY : O_WRONLY, 0);
        case StdStream::Pipe: {
            int fds[2];
            // Both ends are close-on-exec, so the child keeps only the dup2 copy and never holds
            // the parent's end. If it did, its own stdin would never reach end of file. For target
            // 0 the child reads fds[0]; for 1 or 2 it writes fds[1].
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            const int childEnd = target == 0 ? fds[0] : fds[1];
            const int parentEnd = target == 0 ? fds[1] : fds[0];
            setup.parentEnds_[target] = parentEnd;
            setup.childEnds_[target] = childEnd;
            return ::posix_spawn_file_actions_adddup2(&setup.actions_, childEnd, target);
        }
    }
    return 0;
}

} // namespace

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(exitCode);
    // These glibc calls give the abbreviation without "SIG" and a description, or null for an
    // unknown number. That case prints numerically, as "signal 99".
    const char* name = ::sigabbrev_np(signal);
    const char* meaning = ::sigdescr_np(signal);
    if (!name || !meaning) return "signal " + std::to_string(signal);
    return std::string("signal SIG") + name + " (" + meaning + ")";
}

std::string systemErrorText(int error) {
    return "System Error.  Code: " + std::to_string(error) + ".\n" + systemErrorMessage(error);
}

ChildProcess::~ChildProcess() {
    closeAll();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidFd_(std::exchange(other.pidFd_, -1)),
      stdinFd_(std::exchange(other.stdinFd_, -1)),
      stdoutFd_(std::exchange(other.stdoutFd_, -1)),
      stderrFd_(std::exchange(other.stderrFd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        closeAll();
        pid_ = std::exchange(other.pid_, -1);
        pidFd_ = std::exchange(other.pidFd_, -1);
        stdinFd_ = std::exchange(other.stdinFd_, -1);
        stdoutFd_ = std::exchange(other.stdoutFd_, -1);
        stderrFd_ = std::exchange(other.stderrFd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

void ChildProcess::closeAll() {
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    closeFd(pidFd_);
    // Reaping with WNOHANG avoids leaving a zombie without blocking the destructor.
    if (pid_ > 0 && !status_) {
        // Reap a child that has ended; one that still runs goes on unwatched.
        int raw = 0;
        ::waitpid(pid_, &raw, WNOHANG);
    }
    pid_ = -1;
    status_.reset();
}

std::optional<ChildProcess> ChildProcess::tryStart(const std::vector<std::string>& argv, const StartOptions& options,
                                                   int* error) {
    auto fail = [&](int e) -> std::optional<ChildProcess> {
        if (error) *error = e;
        return std::nullopt;
    };
    // An empty argv or program name fails as ENOENT without spawning.
    if (argv.empty() || argv.front().empty()) return fail(ENOENT);

    SpawnSetup setup;
    int e = connect(setup, 0, options.stdinMode);
    if (e == 0)
        e = options.stdoutDescriptor >= 0
                ? ::posix_spawn_file_actions_adddup2(&setup.actions_, options.stdoutDescriptor, 1)
                : connect(setup, 1, options.stdoutMode);
    if (e == 0) {
        // Merging duplicates descriptor 1 after stdout has been set, so stderr follows whatever
        // stdout became: a pipe, /dev/null or stdoutDescriptor.
        if (options.mergeStderrIntoStdout)
            e = ::posix_spawn_file_actions_adddup2(&setup.actions_, 1, 2);
        else
            e = connect(setup, 2, options.stderrMode);
    }
    if (e == 0 && !options.workingDirectory.empty())
        e = ::posix_spawn_file_actions_addchdir_np(&setup.actions_, options.workingDirectory.c_str());
    // Equal descriptors in adddup2 clear the close-on-exec flag.
    if (e == 0 && options.passedDescriptor >= 0)
        e = ::posix_spawn_file_actions_adddup2(&setup.actions_, options.passedDescriptor, 3);
    // Closing from 3 or 4 runs after the dup2 actions. It spares descriptor 3 when one is passed
    // and drops every other inherited descriptor, the pipe ends included.
    if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, options.passedDescriptor >= 0 ? 4 : 3);
    if (e != 0) return fail(e);

    // The child starts with no blocked signals and default dispositions.
    sigset_t mask;
    sigemptyset(&mask);
    ::posix_spawnattr_setsigmask(&setup.attr_, &mask);
    sigset_t defaults;
    sigfillset(&defaults);
    // SIGKILL and SIGSTOP are left out because their dispositions cannot be changed.
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
    ::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // posix_spawn takes non-const pointers. The strings in argv outlive the call, and the array
    // ends with the null it requires.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    e = options.searchPath ? ::posix_spawnp(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), environ)
                           : ::posix_spawn(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), environ);
    if (e != 0) return fail(e);

    // Each parent end is taken out of setup with exchange so its destructor leaves it open. The
    // pidfd is opened right after the spawn, while the unreaped pid cannot yet be reused.
    ChildProcess child;
    child.pid_ = pid;
    child.pidFd_ = openPidFd(pid);
    child.stdinFd_ = std::exchange(setup.parentEnds_[0], -1);
    child.stdoutFd_ = std::exchange(setup.parentEnds_[1], -1);
    child.stderrFd_ = std::exchange(setup.parentEnds_[2], -1);
    if (error) *error = 0;
    return child; // the child ends of the pipes are closed with setup
}

ChildProcess ChildProcess::start(const std::vector<std::string>& argv, const StartOptions& options) {
    int error = 0;
    std::optional<ChildProcess> child = tryStart(argv, options, &error);
    if (!child) throw EOSError(systemErrorText(error), error);
    return std::move(*child);
}

ExitStatus ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return ExitStatus{};
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decode(raw) : ExitStatus{};
    // Once the child is reaped the pidfd is no longer needed, so it is closed and endFd() returns
    // -1.
    closeFd(pidFd_);
    return *status_;
}

std::optional<ExitStatus> ChildProcess::poll() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;
    status_ = r == pid_ ? decode(raw) : ExitStatus{}; // lost child: counts as ended
    closeFd(pidFd_);
    return status_;
}

void ChildProcess::closeStdin() {
    closeFd(stdinFd_);
}

ExitStatus ChildProcess::collect(std::string& out, std::string& err) {
    out.clear();
    err.clear();
    // Stdin is closed first so a child reading it sees end of file instead of waiting on the
    // parent.
    closeStdin();
    char buffer[65536];
    while (stdoutFd_ >= 0 || stderrFd_ >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        std::string* sinks[2];
        int* owners[2];
        if (stdoutFd_ >= 0) {
            fds[count] = pollfd{stdoutFd_, POLLIN, 0};
            sinks[count] = &out;
            owners[count++] = &stdoutFd_;
        }
        if (stderrFd_ >= 0) {
            fds[count] = pollfd{stderrFd_, POLLIN, 0};
            sinks[count] = &err;
            owners[count++] = &stderrFd_;
        }
        // Both pipes are polled together, so a child filling one while the parent blocks on the
        // other cannot stall. A pipe is closed on end of file or a read error, and the loop ends
        // when neither is open.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                closeFd(*owners[i]);
        }
    }
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    return wait();
}

void ChildProcess::kill(int signal) {
    if (pid_ <= 0 || status_) return;
#ifdef SYS_pidfd_send_signal
    // A pidfd signal reaches exactly this child even if its pid were reused. If it fails, or there
    // is no pidfd, the plain kill by pid is used.
    if (pidFd_ >= 0 && ::syscall(SYS_pidfd_send_signal, pidFd_, signal, nullptr, 0) == 0) return;
#endif
    ::kill(pid_, signal);
}

RunResult runAndWait(const std::vector<std::string>& argv, const StartOptions& options) {
    RunResult result;
    std::optional<ChildProcess> child = ChildProcess::tryStart(argv, options, &result.error);
    // tryStart has already written the error number into result.error; on success it is 0.
    if (!child) return result;
    result.started = true;
    result.status = child->collect(result.out, result.err);
    return result;
}

} // namespace platform

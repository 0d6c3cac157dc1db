/*
 * Runs the programs under test and outside tools as child processes, and gives tests temporary
 * directories, deadlines and file helpers. run spawns with posix_spawnp into a new process group,
 * using the current environment adjusted by RunOptions. It collects standard output and error
 * through pipes until a deadline and maps the end into a shell-style status. Deadline watches a
 * test from a second thread that ends the whole program unless the guard is destroyed in time.
 * waitForChild bounds the wait for a single child pid.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment that buildEnvironment copies; POSIX requires programs to declare it
// themselves.
extern char** environ;

namespace testsupport {

// mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
// zero-terminated buffer. TMPDIR counts only when set and not empty.
TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxtest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// Errors go into ec and are ignored, so the destructor never throws. A directory without owner
// permissions would keep remove_all from entering it.
TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that removal cannot fail on a read-only entry.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

namespace {

// Copies the current environment into a map, skipping entries without '='. Names in unsetEnv are
// removed first and env is applied after, so a name in both ends up set. The result has one entry
// per name, sorted by name.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& name : options.unsetEnv) vars.erase(name);
    for (const auto& [k, v] : options.env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

} // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run: empty argument vector");
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. dup2 onto 1 and 2 clears the flag
    // on the copies the child keeps.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // A pipe whose reader has left before the program starts: its very first write fails.
    int goneOut[2] = {-1, -1};
    if (options.stdoutReaderGone) {
        if (pipe2(goneOut, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        close(goneOut[0]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that reads it sees end of input at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, options.stdoutReaderGone ? goneOut[1] : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child lead its own group, so kill(-pid) on timeout reaches its
    // descendants too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    // envp points into envStrings, which stays alive until the spawn returns.
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes its write ends so read sees end of file once the child side closes. With
    // stdoutReaderGone, outPipe's write end went to no one, so its reader sees end of file at
    // once.
    close(outPipe[1]);
    close(errPipe[1]);
    if (goneOut[1] >= 0) close(goneOut[1]);
    RunResult result;
    // A failed spawn reports 127, as a shell does for a command it cannot start.
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.status = 127;
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    // Loops until both pipes reach end of file; read gives 0 at end and -1 on error, and either
    // closes that descriptor. POLLHUP and POLLERR count as readable so a hung-up pipe is still
    // drained. A failed poll, such as one hit by EINTR, just retries.
    while (open > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Past the deadline, the whole group gets SIGKILL and reading stops.
        if (left <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    // The deadline bounds only the reading: once both pipes are closed, this waits for the exit
    // without limit.
    waitpid(pid, &status, 0);
    if (killed) {
        // 137 is 128 + 9, the same status a SIGKILL death gets below.
        result.status = 137;
        result.err +=
            "\n[" + argv[0] + " had not ended after " + std::to_string(options.timeoutSeconds) + " s and was killed]\n";
    } else if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

// Joins name to the build's binary directory, fixed at compile time by KALVEX_BIN_DIR.
fs::path binPath(const std::string& name) {
    return fs::path(KALVEX_BIN_DIR) / name;
}

fs::path sourcePath(const std::string& relative) {
    return fs::path(KALVEX_SOURCE_DIR) / relative;
}

// Creates folder, then gives it and each copy mode 0755 so other users can read and enter them.
// canonical follows symlinks, so a copy holds the target's bytes, and existing copies are
// overwritten.
void copyOpenToAll(const std::vector<fs::path>& files, const fs::path& folder) {
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::create_directories(folder);
    fs::permissions(folder, open);
    for (const fs::path& file : files) {
        const fs::path copy = folder / file.filename();
        fs::copy_file(fs::canonical(file), copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, open);
    }
}

// Walks from the absolute path up to the root and returns the first level whose stat fails or that
// lacks others' execute bit; nullopt when every level, root included, has it. The path itself is
// checked first, so a plain file without that bit comes back itself.
std::optional<fs::path> closedToOthers(const fs::path& path) {
    for (fs::path p = fs::absolute(path);; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return p;
        if (p == p.root_path()) return std::nullopt;
    }
}

// The test name is taken at construction, on the constructing thread. The watcher waits on left_
// until done_ turns true or the seconds pass.
Deadline::Deadline(std::string what, double seconds) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() + ": " : std::string();
    watch_ = std::thread([this, seconds, message = name + what] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (left_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) return;
        // The test's own thread is blocked for good: nothing but ending the
        // program lets the failure be seen.
        std::fflush(stdout);
        std::fprintf(stderr, "\nFAILED on its deadline: %s did not end within %g s\n", message.c_str(), seconds);
        std::fflush(stderr);
        // _Exit skips destructors and atexit handlers, which is why both streams are flushed by
        // hand first.
        std::_Exit(1);
    });
}

// done_ is set under the mutex so the watcher's predicate cannot miss it. join waits for the
// watcher, which captured this, before the members are destroyed.
Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    left_.notify_one();
    watch_.join();
}

// Polls every 10 ms with WNOHANG and returns the raw status when the child ends. A waitpid error
// other than EINTR, such as no such child, gives nullopt. On timeout, the child is killed and
// reaped so no zombie remains, and nullopt is returned.
std::optional<int> waitForChild(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::nullopt;
}

// Reads the whole file in binary mode; throws only when it cannot be opened.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates or truncates the file; throws only when it cannot be opened.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}

// Splits at '\n' and drops a '\r' just before it; a final '\n' adds no empty line, and empty text
// gives none. "a\r\nb" gives "a" and "b", and "\n\n" gives two empty lines. A last line without
// '\n' keeps any '\r'.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

} // namespace testsupport

#pragma once
// A hot-folder server started for one test: a Foldwatch process with its own
// runtime folder, killed by the destructor when a test leaves it running.

#include "platform/Process.h"
#include "support/TestSupport.h"
#include "unit/test_foldwatch_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

// How many lines of the text are exactly `line`.
inline int countLines(const std::string& text, const std::string& line) {
    const auto lines = testsupport::splitLines(text);
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Waits until the condition holds, at most `seconds`; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
}

// The socket files in a runtime folder.
inline std::vector<fs::path> socketFiles(const fs::path& runtime) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime / "kalvex", ec))
        if (entry.path().extension() == ".sock") found.push_back(entry.path());
    return found;
}

// The server as the tests run it: the program's body, which takes its settle
// and retry times and its runtime folder from the settings below; the shipped
// program ignores them.
inline fs::path serverProgram() {
    return KALVEX_TEST_SERVER;
}

// The settings that every test server runs with.
inline std::vector<std::string> serverEnvironment(const fs::path& runtime) {
    return {"KALVEX_RUNTIME_DIR=" + (runtime / "kalvex").string(), "KALVEX_SETTLE_MS=0"};
}

// The same as variables of testsupport::run.
inline void setServerEnvironment(testsupport::RunOptions& options, const fs::path& runtime) {
    for (const std::string& setting : serverEnvironment(runtime)) {
        const std::size_t eq = setting.find('=');
        options.env[setting.substr(0, eq)] = setting.substr(eq + 1);
    }
}

class ServerProcess {
public:
    // Starts `program config word` with its runtime folder in runtime/kalvex
    // and files taken as soon as they are seen, unless `environment` says
    // otherwise (NAME=value); `prefix` runs before it (e.g. a command that
    // switches the user).
    ServerProcess(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& runtime,
                  const std::vector<std::string>& prefix = {}, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back("/usr/bin/env");
        for (const std::string& setting : serverEnvironment(runtime)) argv.push_back(setting);
        for (const std::string& setting : environment) argv.push_back(setting);
        argv.push_back(program.string());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::StartOptions options;
        options.stdinMode = platform::StdStream::Discard;
        options.stdoutMode = platform::StdStream::Pipe;
        options.stderrMode = platform::StdStream::Pipe;
        child_ = platform::ChildProcess::start(argv, options);
    }
    ~ServerProcess() { finish(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() { return !child_.poll().has_value(); }
    pid_t pid() const { return child_.pid(); }
    // Waits for the end (at most `seconds`); the status when it ended.
    std::optional<platform::ExitStatus> waitEnd(double seconds = 60) {
        if (!waitUntil([&] { return !running(); }, seconds)) return std::nullopt;
        return child_.poll();
    }
    void signal(int number) { child_.kill(number); }
    // Standard output and error, once the process has ended. A process that
    // still runs (its stop failed the test already) is killed first: its
    // output would never end.
    const std::string& out() {
        finish();
        return out_;
    }
    const std::string& err() {
        finish();
        return err_;
    }

private:
    void finish() {
        if (!collected_ && child_.valid()) {
            const bool running = !child_.poll().has_value();
            if (running) child_.kill(SIGKILL);
            child_.collect(out_, err_);
            if (running) err_ += "[it had not ended and was killed]\n";
            collected_ = true;
        }
    }
    platform::ChildProcess child_;
    bool collected_ = false;
    std::string out_, err_;
};

} // namespace fwtest

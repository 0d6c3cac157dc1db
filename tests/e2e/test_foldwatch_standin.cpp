// Foldwatch with a slow stand-in engine beside a copy of it: one engine run
// at a time, and a stop during a run, which the real engine is too quick to
// show.

#include "test_foldwatch_support.h"

#include "platform/FileLock.h"
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fwtest::ServerProcess;
using fwtest::waitUntil;
using testsupport::TempDir;

// Logs "start NAME" and "end NAME" around a run that takes $FW_ENGINE_DELAY
// seconds, or, with $FW_ENGINE_GO set, that lasts until that file exists or
// its folder is gone (a failed test leaves no process behind).
const char* const kSlowEngine = R"SH(#!/bin/sh
echo "start $(basename "$1")" >> "$FW_ENGINE_LOG"
if [ -n "$FW_ENGINE_GO" ]; then
  while [ ! -e "$FW_ENGINE_GO" ] && [ -d "${FW_ENGINE_GO%/*}" ]; do sleep 0.05; done
else
  sleep "$FW_ENGINE_DELAY"
fi
cp "$1" "$2"
echo "end $(basename "$1")" >> "$FW_ENGINE_LOG"
)SH";

class FoldwatchStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path program = fwtest::serverProgram();
        ASSERT_TRUE(fs::exists(program)) << "Foldwatch is not built";
        for (const fs::path& p : {bin_, in_, out_, runtime_}) fs::create_directories(p);
        fs::copy_file(program, bin_ / "Foldwatch");
        testsupport::writeFile(bin_ / "kalvex", kSlowEngine);
        fs::permissions(bin_ / "kalvex", fs::perms::owner_all);
        fwtest::writeConfig(config_, in_.string(), out_.string(), "TRUE");
    }

    // With `errors`, the server's standard error goes to that file, which a
    // test can read while the server runs.
    std::unique_ptr<ServerProcess> serve(const std::string& delay, const std::string& go = "",
                                         const fs::path& config = {}, const fs::path& errors = {}) {
        std::vector<std::string> prefix;
        if (!errors.empty()) prefix = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", errors.string()};
        // The server hands its environment to the engine.
        for (const std::string& word : {std::string("/usr/bin/env"), "FW_ENGINE_LOG=" + log_.string(),
                                        "FW_ENGINE_DELAY=" + delay, "FW_ENGINE_GO=" + go})
            prefix.push_back(word);
        return std::make_unique<ServerProcess>(
            bin_ / "Foldwatch", std::vector<std::string>{(config.empty() ? config_ : config).string(), "run"}, runtime_,
            prefix);
    }

    std::vector<std::string> log() const {
        return fs::exists(log_) ? testsupport::splitLines(testsupport::readFile(log_)) : std::vector<std::string>{};
    }

    int stop(const fs::path& config = {}) {
        testsupport::RunOptions options;
        fwtest::setServerEnvironment(options, runtime_);
        options.timeoutSeconds = 90;
        return testsupport::run({(bin_ / "Foldwatch").string(), (config.empty() ? config_ : config).string(), "stop"},
                                options)
            .status;
    }

    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path runtime_ = dir_ / "run";
    fs::path config_ = dir_ / "config.ini";
    fs::path log_ = dir_ / "engine.log";
};

TEST_F(FoldwatchStandInTest, OneEngineRunAtATimeInNameOrder) {
    for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) fwtest::writeJpeg(in_ / name);
    auto server = serve("0.4");
    ASSERT_TRUE(waitUntil([&] { return log().size() == 6; })) << log().size();
    EXPECT_EQ(log(), (std::vector<std::string>{"start a.jpg", "end a.jpg", "start b.jpg", "end b.jpg", "start c.jpg",
                                               "end c.jpg"}));
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(in_); }));
    EXPECT_EQ(stop(), 0);
    ASSERT_TRUE(server->waitEnd(10).has_value());
    EXPECT_EQ(server->err(), "");
}

TEST_F(FoldwatchStandInTest, AStopDuringARunEndsTheServerAndKeepsTheInput) {
    fwtest::writeJpeg(in_ / "a.jpg");
    // The engine runs until the test lets it end.
    const fs::path go = dir_ / "go";
    auto server = serve("0", go.string());
    ASSERT_TRUE(waitUntil([&] { return log().size() == 1; })) << "the engine did not start";
    EXPECT_EQ(stop(), 0);
    const auto status = server->waitEnd(10);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
    EXPECT_FALSE(fs::exists(out_ / "a.jpg")) << "the server waited for the engine";
    // The run goes on to its own end; its input stays although deletion is on.
    testsupport::writeFile(go, "");
    EXPECT_TRUE(waitUntil([&] { return log().size() == 2; }));
    EXPECT_TRUE(fs::exists(out_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
}

// Two hot folders that share one output folder receive a picture of the same
// name at the same moment. Their runs take turns: the first one's output is
// the only copy of its photograph once its input is gone, so the second input
// is kept and reported instead of being run over it.
TEST_F(FoldwatchStandInTest, TwoServersOfOneOutputFolderNeverLoseAPhotograph) {
    const fs::path in2 = dir_ / "in2";
    const fs::path config2 = dir_ / "config2.ini";
    fs::create_directories(in2);
    fwtest::writeConfig(config2, in2.string(), out_.string(), "TRUE");
    const fs::path inputs[] = {in_ / "IMG_0002.jpg", in2 / "IMG_0002.jpg"};
    fwtest::writeJpeg(inputs[0], 64, 48, 0);
    fwtest::writeJpeg(inputs[1], 64, 48, 120);
    const std::string pictures[] = {testsupport::readFile(inputs[0]), testsupport::readFile(inputs[1])};
    ASSERT_NE(pictures[0], pictures[1]);
    const fs::path errors[] = {dir_ / "errors1.txt", dir_ / "errors2.txt"};

    const fs::path go = dir_ / "go";
    auto first = serve("0", go.string(), config_, errors[0]);
    auto second = serve("0", go.string(), config2, errors[1]);
    ASSERT_TRUE(waitUntil([&] { return !log().empty(); })) << "no engine started";
    testsupport::writeFile(go, "");

    // One input was corrected and deleted, the other is kept and its server
    // says why.
    auto settled = [&]() -> int {
        for (int kept : {0, 1}) {
            const int gone = 1 - kept;
            if (fs::exists(inputs[kept]) && !fs::exists(inputs[gone]) && fs::exists(errors[kept]) &&
                testsupport::readFile(errors[kept]).find(inputs[kept].string()) != std::string::npos)
                return kept;
        }
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return settled() != -1; }))
        << "inputs left: " << fs::exists(inputs[0]) << fs::exists(inputs[1]) << ", engine log: " << log().size();
    const int kept = settled();
    EXPECT_EQ(testsupport::readFile(out_ / "IMG_0002.jpg"), pictures[1 - kept]);
    EXPECT_EQ(testsupport::readFile(inputs[kept]), pictures[kept]);
    EXPECT_EQ(log(), (std::vector<std::string>{"start IMG_0002.jpg", "end IMG_0002.jpg"}));

    EXPECT_EQ(stop(config_), 0);
    EXPECT_EQ(stop(config2), 0);
    EXPECT_TRUE(first->waitEnd(10).has_value());
    EXPECT_TRUE(second->waitEnd(10).has_value());
}

// Two workflows (hot folders, batch runs, or one of each) share an output
// folder and both have work: the first one has eight pictures, the second
// one picture, which arrives while the first one's first run is under way.
// That picture is run next, not after the first workflow's whole queue
// (nor a large part of it): the first one lets it have its turn.
TEST_F(FoldwatchStandInTest, TwoWorkflowsOfOneOutputFolderTakeTurns) {
    const fs::path batchProgram = KALVEX_TEST_BATCH;
    ASSERT_TRUE(fs::exists(batchProgram)) << "kalvex4folder is not built";
    fs::copy_file(batchProgram, bin_ / "kalvex4folder");
    const fs::path in2 = dir_ / "in2";
    const fs::path config2 = dir_ / "config2.ini";
    fs::create_directories(in2);
    fwtest::writeConfig(config2, in2.string(), out_.string(), "TRUE");
    const fs::path go = dir_ / "go";

    struct Case {
        bool firstServes, secondServes;
    };
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.firstServes ? "server" : "batch run") + " first, " +
                     (c.secondServes ? "server" : "batch run") + " second");
        for (const fs::path& folder : {in_, in2, out_}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::remove(go);
        fs::remove(log_);
        for (int k = 1; k <= 8; ++k) fwtest::writeJpeg(in_ / ("a0" + std::to_string(k) + ".jpg"));
        // A workflow: a server, or a batch run, whose engine runs wait for `go`.
        const auto start = [&](bool serves, const fs::path& config) {
            if (serves) return serve("0", go.string(), config);
            return std::make_unique<ServerProcess>(
                bin_ / "kalvex4folder", std::vector<std::string>{config.string()}, runtime_,
                std::vector<std::string>{"/usr/bin/env", "FW_ENGINE_LOG=" + log_.string(),
                                         "FW_ENGINE_GO=" + go.string()});
        };

        auto first = start(c.firstServes, config_);
        ASSERT_TRUE(waitUntil([&] { return log().size() == 1; })) << "the first workflow did not start";
        fwtest::writeJpeg(in2 / "b01.jpg");
        auto second = start(c.secondServes, config2);
        // The second workflow waits for the output folder: its mark is seen.
        const platform::UniqueFd folder(::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(waitUntil([&] { return !platform::byteMarksOfOthers(folder.get()).empty(); }))
            << "the second workflow does not wait for its turn";
        testsupport::writeFile(go, "");

        const auto ended = [&] {
            const std::vector<std::string> lines = log();
            return std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("end "); });
        };
        ASSERT_TRUE(waitUntil([&] { return ended() == 9; })) << ended() << " runs ended";
        std::vector<std::string> starts;
        for (const std::string& line : log())
            if (line.starts_with("start ")) starts.push_back(line.substr(6));
        const auto at = std::find(starts.begin(), starts.end(), "b01.jpg") - starts.begin();
        EXPECT_LE(at, 2) << "b01.jpg ran after " << at << " pictures of the other workflow";
        EXPECT_EQ(starts.size(), 9u);
        EXPECT_TRUE(waitUntil([&] { return fs::is_empty(in_) && fs::is_empty(in2); }));

        for (const auto& [serves, config, process] :
             {std::tuple{c.firstServes, config_, first.get()}, std::tuple{c.secondServes, config2, second.get()}}) {
            if (serves) {
                EXPECT_EQ(stop(config), 0);
            }
            EXPECT_TRUE(process->waitEnd(60).has_value());
        }
    }
}

} // namespace

// The batch runner with a stand-in engine beside a copy of it: what the engine
// receives (argument vector, working folder) and how the runner treats a run
// that fails, that writes nothing, or an engine that is missing. The real
// engine never fails on purpose, so these cases need the stand-in.

#include "test_kalvex4folder_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace k4f;
using testsupport::run;
using testsupport::splitLines;
using testsupport::TempDir;

// Records its working folder and arguments; then, by the input's name:
// fail* writes its output and exits 1, crash* writes its output and kills
// itself, nowrite* exits 0 without output, anything else copies the input to
// the output and exits 0.
const char* const kStandInEngine = R"SH(#!/bin/sh
{ printf 'cwd=%s\n' "$(pwd)"; for a in "$0" "$@"; do printf 'arg=%s\n' "$a"; done; } >> "$KX_ENGINE_LOG"
echo "engine output that must not reach the runner's log"
case "$(basename "$1")" in
  fail*) cp "$1" "$2"; exit 1 ;;
  nowrite*) exit 0 ;;
  crash*) cp "$1" "$2"; kill -9 $$ ;;
esac
cp "$1" "$2"
)SH";

class Kalvex4FolderStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path runner = batchProgram();
        ASSERT_TRUE(fs::exists(runner)) << "kalvex4folder is not built";
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        fs::copy_file(runner, bin_ / "kalvex4folder");
        in_ = dir_.path() / "in";
        out_ = dir_.path() / "out";
        fs::create_directories(in_);
        fs::create_directories(out_);
        config_ = dir_.path() / "config.ini";
        log_ = dir_.path() / "engine.log";
    }

    void installEngine() {
        testsupport::writeFile(bin_ / "kalvex", kStandInEngine);
        fs::permissions(bin_ / "kalvex", fs::perms::owner_all);
    }

    testsupport::RunResult runner(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(bin_ / "kalvex4folder").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.cwd = dir_.path();
        options.env["KX_ENGINE_LOG"] = log_.string();
        options.env["KALVEX_SETTLE_MS"] = "0";
        return run(argv, options);
    }

    std::string inText() const { return in_.string() + "/"; }
    std::string outText() const { return out_.string() + "/"; }

    TempDir dir_;
    fs::path bin_, in_, out_, config_, log_;
};

TEST_F(Kalvex4FolderStandInTest, EngineGetsAnArgumentVectorInTheInputFolder) {
    installEngine();
    const fs::path in = dir_.path() / "my in";
    fs::create_directories(in);
    const std::string name = "it's a \"quoted\" photo.jpg";
    writeJpeg(in / name);
    const fs::path config = dir_.path() / "a config.ini";
    writeConfig(config, in.string(), out_.string());

    auto r = runner({config.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("engine output"), std::string::npos);
    const std::vector<std::string> expected = {
        "cwd=" + in.string(),
        "arg=" + (bin_ / "kalvex").string(),
        "arg=" + in.string() + "/" + name,
        "arg=" + outText() + "it's a \"quoted\" photo.jpg",
        "arg=" + config.string(),
        "arg=/silent",
    };
    EXPECT_EQ(splitLines(testsupport::readFile(log_)), expected);
}

TEST_F(Kalvex4FolderStandInTest, FailedRunsAreLoggedAndTheirInputsKept) {
    installEngine();
    writeJpeg(in_ / "crash.jpg");
    writeJpeg(in_ / "fail.jpg");
    writeJpeg(in_ / "nowrite.jpg");
    writeJpeg(in_ / "nowrite2.jpg");
    writeJpeg(in_ / "ok.jpg");
    // With deletion on, an output left by an earlier run may be the only copy
    // of an input deleted then: it is neither overwritten nor taken for this
    // run's output.
    testsupport::writeFile(out_ / "nowrite2.jpg", "old output");
    writeConfig(config_, in_.string(), out_.string(), "TRUE");

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 1);
    const std::string in = inText();
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), in, outText(), ".jpg", true),
                                         countLines(5),
                                         {"1/5  crash.jpg ---> crash.jpg ", " Failed " + in + "crash.jpg", "",
                                          "2/5  fail.jpg ---> fail.jpg ", " Failed " + in + "fail.jpg", "",
                                          "3/5  nowrite.jpg ---> nowrite.jpg ", " Failed " + in + "nowrite.jpg", "",
                                          "4/5  nowrite2.jpg ---> nowrite2.jpg ",
                                          " Not processed " + in + "nowrite2.jpg (its output " + outText() +
                                              "nowrite2.jpg exists and may be the only copy of a deleted input)",
                                          "", "5/5  ok.jpg ---> ok.jpg ", " Removed " + in + "ok.jpg", ""},
                                         closingLines()}));
    for (const char* name : {"crash.jpg", "fail.jpg", "nowrite.jpg", "nowrite2.jpg"})
        EXPECT_TRUE(fs::exists(in_ / name)) << name;
    EXPECT_FALSE(fs::exists(in_ / "ok.jpg"));
    EXPECT_TRUE(fs::exists(out_ / "ok.jpg"));
    EXPECT_EQ(testsupport::readFile(out_ / "nowrite2.jpg"), "old output");
}

TEST_F(Kalvex4FolderStandInTest, MissingEngineFailsEveryImageAndDeletesNothing) {
    writeJpeg(in_ / "a.jpg");
    writeJpeg(in_ / "b.jpg");
    writeConfig(config_, in_.string(), out_.string(), "TRUE");

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 1);
    const std::string in = inText();
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), in, outText(), ".jpg", true),
                                         countLines(2),
                                         {"1/2  a.jpg ---> a.jpg ", " Failed " + in + "a.jpg", "",
                                          "2/2  b.jpg ---> b.jpg ", " Failed " + in + "b.jpg", ""},
                                         closingLines()}));
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(in_ / "b.jpg"));
}

TEST_F(Kalvex4FolderStandInTest, RelativeFoldersNeverSendOutputsOverInputs) {
    installEngine();
    // "in/" is entered from the start folder; the output folder "../in" is then
    // taken inside it and names the same folder.
    writeJpeg(in_ / "a.jpg");
    writeConfig(config_, "in", "../in", "TRUE");
    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(splitLines(r.out).empty());
    EXPECT_EQ(splitLines(r.out).back(), "Exception: Input and output folders are same");
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_FALSE(fs::exists(log_));
}

} // namespace

// Both folder programs and what they do to the outputs they write: several
// workflows sharing one output folder, a file still arriving, a link in the
// output folder that leads to an original, the output made durable before
// its input goes, and inputs kept because of an output, which are reported.
// Real programs on real JPEG files in a temporary folder; a stand-in engine
// where a run must be held at a point; every wait is for a condition.

#include "test_foldwatch_support.h"
#include "test_kalvex4folder_support.h"
#include "workflow/FileStamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fwtest::countLines;
using fwtest::ServerProcess;
using fwtest::waitUntil;
using testsupport::readFile;
using testsupport::splitLines;
using testsupport::TempDir;

const std::string kTitle = "Kalvex Promaze Directory Helper Server: ";

// Logs "start INPUT" and "end INPUT" around a copy of the input to the
// output; a run of an input below a folder named "held" lasts until the file
// $KX_GO exists, or its folder is gone (a test that failed before it let the
// run go leaves no process behind).
const char* const kHeldEngine = R"SH(#!/bin/sh
echo "start $1" >> "$KX_ENGINE_LOG"
case "$1" in
  */held/*) while [ ! -e "$KX_GO" ] && [ -d "${KX_GO%/*}" ]; do sleep 0.05; done ;;
esac
cp "$1" "$2"
echo "end $1" >> "$KX_ENGINE_LOG"
)SH";

// True when /proc/locks shows the process waiting for a lock.
bool waitsForLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, owner;
        fields >> number >> arrow >> kind >> mode >> access >> owner;
        if (arrow == "->" && owner == std::to_string(pid)) return true;
    }
    return false;
}

std::string textOf(const fs::path& path) {
    return fs::exists(path) ? readFile(path) : std::string();
}

// The syncs, renames and deletions in a trace that concern the given folders,
// each descriptor number written as 3 (which one the program uses is its own
// business) and the random part of a private name as XXXXXX.
std::vector<std::string> syncAndDeleteCalls(const fs::path& trace, const std::vector<std::string>& folders) {
    std::vector<std::string> calls;
    for (std::string line : splitLines(textOf(trace))) {
        if (line.rfind("fsync(", 0) != 0 && line.rfind("fdatasync(", 0) != 0 && line.rfind("unlink", 0) != 0 &&
            line.rfind("rename", 0) != 0)
            continue;
        bool concerns = false;
        for (const std::string& folder : folders)
            concerns = concerns || line.find(folder + "/") != std::string::npos ||
                       line.find(folder + ">") != std::string::npos;
        if (!concerns) continue;
        line = std::regex_replace(line, std::regex(R"(([(]|, )[0-9]+<)"), "$013<");
        line =
            std::regex_replace(line, std::regex(R"(\.kalvex-removing\.[A-Za-z0-9]{6}\.)"), ".kalvex-removing.XXXXXX.");
        // strace pads the result to a column.
        const std::size_t result = line.rfind(')');
        const std::size_t value = line.find_first_not_of(' ', result + 1);
        if (value != std::string::npos) line = line.substr(0, result + 1) + " " + line.substr(value);
        calls.push_back(line);
    }
    return calls;
}

std::vector<std::string> straceFor(const fs::path& trace) {
    return {"strace", "-qq",         "-y", "-e", "trace=fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2",
            "-o",     trace.string()};
}

// strace before a program: every removal and rename of the program itself
// (not of the engine it starts) waits `seconds` before it is made.
std::vector<std::string> delayedRemovals(const fs::path& trace, int seconds) {
    const std::string calls = "unlink,unlinkat,rename,renameat,renameat2";
    return {"strace", "-qq",
            "-o",     trace.string(),
            "-e",     "trace=" + calls,
            "-e",     "inject=" + calls + ":delay_enter=" + std::to_string(seconds * 1000000)};
}

// The latest call of a delayed trace: the one that waits while the trace
// shows it without its result.
std::string latestCall(const fs::path& trace) {
    const auto lines = splitLines(textOf(trace));
    return lines.empty() ? std::string() : lines.back();
}

bool straceWorks(const fs::path& dir) {
    testsupport::RunOptions options;
    const auto r = testsupport::run({"strace", "-qq", "-o", (dir / "probe.txt").string(), "/bin/true"}, options);
    return r.status == 0;
}

class FolderOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const fs::path& p : {bin_, out_, runtime_}) fs::create_directories(p);
    }

    // Copies of both programs beside the stand-in engine.
    void installHeldEngine() {
        fs::copy_file(k4f::batchProgram(), bin_ / "kalvex4folder");
        fs::copy_file(fwtest::serverProgram(), bin_ / "Foldwatch");
        testsupport::writeFile(bin_ / "kalvex", kHeldEngine);
        fs::permissions(bin_ / "kalvex", fs::perms::owner_all);
    }

    // A workflow of its own input folder into the shared output folder.
    fs::path workflow(const std::string& name, const std::string& deleteInput = "TRUE") {
        fs::create_directories(dir_ / name);
        const fs::path config = dir_ / (name + ".ini");
        k4f::writeConfig(config, (dir_ / name).string(), out_.string(), deleteInput);
        return config;
    }

    // Inputs are taken and deleted as soon as they are seen, by the tests'
    // builds of the programs.
    std::map<std::string, std::string> environment() const {
        return {{"KX_ENGINE_LOG", log_.string()}, {"KX_GO", go_.string()}, {"KALVEX_SETTLE_MS", "0"}};
    }

    platform::ChildProcess startBatch(const fs::path& program, const fs::path& config,
                                      const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back("/usr/bin/env");
        for (const auto& [name, value] : environment()) argv.push_back(name + "=" + value);
        argv.push_back(program.string());
        argv.push_back(config.string());
        platform::StartOptions options;
        options.stdinMode = platform::StdStream::Discard;
        options.stdoutMode = platform::StdStream::Pipe;
        options.stderrMode = platform::StdStream::Pipe;
        return platform::ChildProcess::start(argv, options);
    }

    testsupport::RunResult batch(const fs::path& config, const std::vector<std::string>& prefix = {},
                                 const fs::path& program = k4f::batchProgram()) {
        std::vector<std::string> argv = prefix;
        argv.push_back(program.string());
        argv.push_back(config.string());
        testsupport::RunOptions options;
        options.env = environment();
        return testsupport::run(argv, options);
    }

    // A server whose standard error goes to `errors`, readable while it runs.
    std::unique_ptr<ServerProcess> serve(const fs::path& program, const fs::path& config, const fs::path& errors,
                                         std::vector<std::string> prefix = {}) {
        std::vector<std::string> wrapper = {"/usr/bin/env", "KX_ERRORS=" + errors.string(),
                                            "KX_ENGINE_LOG=" + log_.string(), "KX_GO=" + go_.string()};
        wrapper.insert(wrapper.end(), prefix.begin(), prefix.end());
        for (const char* part : {"/bin/sh", "-c", "exec \"$@\" 2>>\"$KX_ERRORS\"", "sh"}) wrapper.push_back(part);
        const std::size_t before = fwtest::socketFiles(runtime_).size();
        auto server = std::make_unique<ServerProcess>(program, std::vector<std::string>{config.string(), "run"},
                                                      runtime_, wrapper);
        EXPECT_TRUE(waitUntil([&] { return fwtest::socketFiles(runtime_).size() > before; }))
            << "the server did not start";
        return server;
    }

    void stop(const fs::path& program, const fs::path& config, ServerProcess& server) {
        testsupport::RunOptions options;
        fwtest::setServerEnvironment(options, runtime_);
        options.timeoutSeconds = 90;
        EXPECT_EQ(testsupport::run({program.string(), config.string(), "stop"}, options).status, 0);
        ASSERT_TRUE(server.waitEnd().has_value()) << "the server did not end";
    }

    std::string engineLog() const { return fs::exists(log_) ? readFile(log_) : std::string(); }

    static std::string text(const fs::path& path) { return textOf(path); }

    // A photograph moved into a folder as a finished file.
    void drop(const fs::path& folder, const std::string& name, int shade) {
        const fs::path part = dir_ / (name + ".part");
        fwtest::writeJpeg(part, 64, 48, shade);
        fs::rename(part, folder / name);
    }

    // Each photograph is still there: as its input, or as the output in place.
    void expectNoPhotographLost(const std::map<fs::path, std::string>& photographs, const fs::path& output) {
        int deleted = 0;
        for (const auto& [input, bytes] : photographs) {
            if (fs::exists(input)) {
                EXPECT_EQ(readFile(input), bytes) << input;
                continue;
            }
            ++deleted;
            EXPECT_EQ(text(output), bytes) << input << " was deleted, yet the output holds another picture";
        }
        EXPECT_LE(deleted, 1);
    }

    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path out_ = dir_ / "out";
    fs::path runtime_ = dir_ / "run";
    fs::path log_ = dir_ / "engine.log";
    fs::path go_ = dir_ / "go";
};

TEST_F(FolderOutputsTest, TwoBatchRunsSharingAnOutputFolderNeverLoseAPhotograph) {
    installHeldEngine();
    const fs::path first = workflow("held");
    const fs::path second = workflow("second");
    fwtest::writeJpeg(dir_ / "held" / "IMG_0002.jpg", 64, 48, 10);
    fwtest::writeJpeg(dir_ / "second" / "IMG_0002.jpg", 64, 48, 200);
    const std::map<fs::path, std::string> photographs = {
        {dir_ / "held" / "IMG_0002.jpg", readFile(dir_ / "held" / "IMG_0002.jpg")},
        {dir_ / "second" / "IMG_0002.jpg", readFile(dir_ / "second" / "IMG_0002.jpg")}};

    // The first run has found the target free and its engine is held; the
    // second run either waits for its turn or goes through meanwhile.
    platform::ChildProcess one = startBatch(bin_ / "kalvex4folder", first);
    ASSERT_TRUE(waitUntil([&] { return engineLog().find("start " + (dir_ / "held").string()) != std::string::npos; }));
    platform::ChildProcess two = startBatch(bin_ / "kalvex4folder", second);
    ASSERT_TRUE(waitUntil([&] { return two.poll().has_value() || waitsForLock(two.pid()); }));
    testsupport::writeFile(go_, "");
    testsupport::Deadline deadline("the two batch runs after the held engine was let go", 120);
    std::string out, err;
    one.collect(out, err);
    const platform::ExitStatus status = two.collect(out, err);

    expectNoPhotographLost(photographs, out_ / "IMG_0002.jpg");
    EXPECT_FALSE(fs::exists(dir_ / "held" / "IMG_0002.jpg"));
    EXPECT_EQ(status.code(), 1);
    EXPECT_NE(out.find(" Not processed " + (dir_ / "second" / "IMG_0002.jpg").string() + " (its output " +
                       (out_ / "IMG_0002.jpg").string() + " exists and may be the only copy of a deleted input)"),
              std::string::npos)
        << out;
}

TEST_F(FolderOutputsTest, BatchKeepsAnInputThatMayStillBeArriving) {
    const fs::path config = workflow("in");
    const fs::path in = dir_ / "in";
    // A finished photograph that changed just now, and a copy in progress:
    // its file has its full size, but only its first half holds data.
    fwtest::writeJpeg(in / "fresh.jpg", 640, 480, 40);
    fwtest::writeJpeg(in / "partial.jpg", 640, 480, 90);
    const std::string whole = readFile(in / "partial.jpg");
    std::string half = whole.substr(0, whole.size() / 2);
    half.resize(whole.size(), '\0');
    testsupport::writeFile(in / "partial.jpg", half);
    const std::string fresh = readFile(in / "fresh.jpg");

    // The shipped program keeps its settle time whatever its environment says.
    const auto r = batch(config, {}, testsupport::binPath("kalvex4folder"));
    EXPECT_NE(r.out.find(" Kept " + (in / "fresh.jpg").string() +
                         " (it changed less than 10 seconds before its run and may still be arriving)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(testsupport::identifyImage(out_ / "fresh.jpg"), "JPEG 640x480");
    EXPECT_EQ(readFile(in / "fresh.jpg"), fresh);
    EXPECT_EQ(readFile(in / "partial.jpg"), half);
    EXPECT_EQ(r.out.find(" Removed "), std::string::npos) << r.out;
}

// An output is written only where nothing or a regular file stands under its
// name: never through a symbolic link of any kind (at an original, dangling
// into the input folder, at a file of the input folder that is no picture,
// at another workflow's photograph), never into a FIFO (which would hold up
// the run for good), a device, a socket or a folder. Both programs refuse
// such an input and keep it; the other inputs run.
TEST_F(FolderOutputsTest, NoOutputIsWrittenThroughALinkOrIntoASpecialFile) {
    const fs::path config = workflow("in", "TRUE");
    const fs::path in = dir_ / "in";
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    fwtest::writeJpeg(other / "d.jpg", 64, 48, 70); // another workflow's original
    testsupport::writeFile(in / "c.txt", "notes, no picture");
    fwtest::writeJpeg(in / "a.jpg", 64, 48, 10);
    for (const char* name : {"b.tif", "c.tif", "d.tif", "e.tif", "f.tif", "g.tif", "h.tif"})
        k4f::writeTiff(in / name, 40, 30);
    fs::create_symlink(in / "a.jpg", out_ / "a.jpg");    // at an original: its own input
    fs::create_symlink("../in/b.jpg", out_ / "b.jpg");   // dangling, into the input folder
    fs::create_symlink("../in/c.txt", out_ / "c.jpg");   // at a file of the input folder that is no picture
    fs::create_symlink(other / "d.jpg", out_ / "d.jpg"); // at another workflow's photograph
    ASSERT_EQ(::mkfifo((out_ / "e.jpg").c_str(), 0600), 0);
    fs::create_directories(out_ / "f.jpg");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (out_ / "g.jpg").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // A device node needs the right to make one; without it, a second FIFO.
    if (::mknod((out_ / "h.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        ASSERT_EQ(::mkfifo((out_ / "h.jpg").c_str(), 0600), 0);
    }
    const std::map<fs::path, std::string> untouched = {{in / "a.jpg", readFile(in / "a.jpg")},
                                                       {in / "c.txt", readFile(in / "c.txt")},
                                                       {other / "d.jpg", readFile(other / "d.jpg")}};
    fwtest::writeJpeg(in / "z.jpg", 64, 48, 20); // an input like any other
    const std::vector<std::string> refused = {"a.jpg", "b.tif", "c.tif", "d.tif", "e.tif", "f.tif", "g.tif", "h.tif"};
    const auto expectNothingWritten = [&] {
        for (const auto& [path, bytes] : untouched) EXPECT_EQ(readFile(path), bytes) << path;
        EXPECT_FALSE(fs::exists(in / "b.jpg"));
        EXPECT_TRUE(fs::is_fifo(out_ / "e.jpg"));
        EXPECT_TRUE(fs::is_empty(out_ / "f.jpg"));
        EXPECT_TRUE(fs::is_socket(out_ / "g.jpg"));
        for (const std::string& name : refused) EXPECT_TRUE(fs::exists(in / name)) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 9);
    };

    testsupport::RunOptions options;
    options.env = environment();
    options.timeoutSeconds = 120; // a run held up by a FIFO ends here
    const auto r = testsupport::run({k4f::batchProgram().string(), config.string()}, options);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& name : refused) {
        const std::string target = (out_ / fs::path(name).replace_extension(".jpg")).string();
        EXPECT_EQ(countLines(r.out, " Not processed " + (in / name).string() + " (its output " + target +
                                        " is not a regular file)"),
                  1)
            << name << "\n"
            << r.out;
    }
    EXPECT_EQ(countLines(r.out, " Removed " + (in / "z.jpg").string()), 1) << r.out;
    expectNothingWritten();

    // The server refuses the same runs and says so once.
    fwtest::writeJpeg(in / "z.jpg", 64, 48, 20);
    fs::remove(out_ / "z.jpg");
    const fs::path errors = dir_ / "errors.txt";
    auto server = serve(fwtest::serverProgram(), config, errors);
    const auto said = [&](const std::string& name) {
        const std::string target = (out_ / fs::path(name).replace_extension(".jpg")).string();
        return countLines(text(errors), kTitle + "Not processed " + (in / name).string() + ": its output " + target +
                                            " is not a regular file.");
    };
    EXPECT_TRUE(waitUntil([&] {
        return !fs::exists(in / "z.jpg") &&
               std::all_of(refused.begin(), refused.end(), [&](const std::string& name) { return said(name) == 1; });
    })) << text(errors);
    // A scan after another file has come and gone says nothing new.
    drop(in, "y.jpg", 30);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in / "y.jpg"); }));
    stop(fwtest::serverProgram(), config, *server);
    for (const std::string& name : refused) EXPECT_EQ(said(name), 1) << name << "\n" << text(errors);
    fs::remove(out_ / "y.jpg");
    expectNothingWritten();
}

TEST_F(FolderOutputsTest, AnOutputIsOnDiskBeforeItsInputIsDeleted) {
    if (!straceWorks(dir_.path())) GTEST_SKIP() << "strace cannot trace here";
    const fs::path in = dir_ / "in";
    const fs::path config = workflow("in");
    const std::string out = fs::canonical(out_).string();
    const std::vector<std::string> folders = {fs::canonical(in).string(), in.string(), out, out_.string()};
    // The output's data, then its folder entry, then the removal of the input:
    // moved aside to a private name, which alone is unlinked.
    const std::string inFolder = fs::canonical(in).string();
    const std::string aside = "\".kalvex-removing.XXXXXX.a.jpg\"";
    const std::vector<std::string> expected = {
        "fsync(3<" + out + "/a.jpg>) = 0", "fsync(3<" + out + ">) = 0",
        "renameat2(3<" + inFolder + ">, \"a.jpg\", 3<" + inFolder + ">, " + aside + ", RENAME_NOREPLACE) = 0",
        "unlinkat(3<" + inFolder + ">, " + aside + ", 0) = 0"};

    fwtest::writeJpeg(in / "a.jpg");
    const fs::path batchTrace = dir_ / "batch.trace";
    const auto r = batch(config, straceFor(batchTrace));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(in / "a.jpg"));
    EXPECT_EQ(syncAndDeleteCalls(batchTrace, folders), expected);

    // With deletion off nothing waits for the disk.
    fwtest::writeJpeg(in / "a.jpg");
    k4f::writeConfig(config, in.string(), out_.string(), "FALSE");
    const fs::path keepTrace = dir_ / "keep.trace";
    EXPECT_EQ(batch(config, straceFor(keepTrace)).status, 0);
    EXPECT_EQ(syncAndDeleteCalls(keepTrace, folders), std::vector<std::string>{});

    // The server the same way.
    fs::remove(out_ / "a.jpg");
    k4f::writeConfig(config, in.string(), out_.string(), "TRUE");
    const fs::path serverTrace = dir_ / "server.trace";
    auto server = serve(fwtest::serverProgram(), config, dir_ / "errors.txt", straceFor(serverTrace));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in / "a.jpg"); }));
    stop(fwtest::serverProgram(), config, *server);
    EXPECT_EQ(syncAndDeleteCalls(serverTrace, folders), expected);
}

// A photograph moved onto an input's name while that input is being deleted
// (the removal held up by strace) is never deleted in its place, by either
// program: only the file that the run read goes. (The move replaced that
// input, so the output stays as the only copy of it.)
class NameTakenDuringRemoval : public FolderOutputsTest {
protected:
    void SetUp() override {
        FolderOutputsTest::SetUp();
        if (!straceWorks(dir_.path())) GTEST_SKIP() << "strace cannot trace here";
        config_ = workflow("in");
        fwtest::writeJpeg(in_ / "a.jpg", 64, 48, 10);
    }

    // The program's removals and renames wait this long in the trace.
    std::vector<std::string> delayed() const { return delayedRemovals(trace_, 3); }

    // Moves another photograph onto the input's name once the program's
    // first removal or rename of that name waits in the trace.
    void replaceDuringRemoval() {
        ASSERT_TRUE(waitUntil([&] { return latestCall(trace_).find("a.jpg\"") != std::string::npos; }))
            << textOf(trace_);
        fwtest::writeJpeg(dir_ / "new.part", 80, 60, 200);
        fs::rename(dir_ / "new.part", in_ / "a.jpg");
        // Still waiting, or the test would prove nothing.
        ASSERT_EQ(latestCall(trace_).find(" = "), std::string::npos) << "the move came too late:\n" << textOf(trace_);
        newPhotograph_ = readFile(in_ / "a.jpg");
    }

    void expectOnlyTheNewPhotograph() {
        ASSERT_TRUE(fs::exists(in_ / "a.jpg")) << "the photograph that took the name was deleted";
        EXPECT_EQ(readFile(in_ / "a.jpg"), newPhotograph_);
        EXPECT_EQ(testsupport::identifyImage(out_ / "a.jpg"), "JPEG 64x48"); // the first photograph's correction
        for (const auto& entry : fs::directory_iterator(in_)) EXPECT_EQ(entry.path().filename(), "a.jpg");
    }

    const std::string reason_ = "another file took its name after its run";
    fs::path in_ = dir_ / "in";
    fs::path config_;
    fs::path trace_ = dir_ / "removal.trace";
    std::string newPhotograph_;
};

TEST_F(NameTakenDuringRemoval, TheBatchRunnerDeletesOnlyTheFileItRead) {
    platform::ChildProcess batch = startBatch(k4f::batchProgram(), config_, delayed());
    replaceDuringRemoval();
    // Its removals wait 3 s each in the trace.
    testsupport::Deadline deadline("the batch run after the name was taken", 120);
    std::string out, err;
    EXPECT_EQ(batch.collect(out, err).code(), 0) << out << err;
    EXPECT_EQ(countLines(out, " Kept " + (in_ / "a.jpg").string() + " (" + reason_ + ")"), 1) << out;
    expectOnlyTheNewPhotograph();
}

TEST_F(NameTakenDuringRemoval, TheServerDeletesOnlyTheFileItRead) {
    const fs::path errors = dir_ / "errors.txt";
    auto server = serve(fwtest::serverProgram(), config_, errors, delayed());
    replaceDuringRemoval();
    // The new photograph is an input of its own, which must not replace the
    // only copy of the first.
    const std::string input = (in_ / "a.jpg").string();
    const std::string onlyCopy = kTitle + "Not processed " + input + ": its output " + (out_ / "a.jpg").string() +
                                 " exists and may be the only copy of a deleted input.";
    EXPECT_TRUE(waitUntil([&] { return countLines(text(errors), onlyCopy) == 1; })) << text(errors);
    stop(fwtest::serverProgram(), config_, *server);
    EXPECT_EQ(countLines(text(errors), kTitle + "Kept " + input + ": " + reason_ + "."), 1) << text(errors);
    expectOnlyTheNewPhotograph();
}

// A removal that the system refuses (here made to fail by strace) is said by
// both programs, with the system's reason, and the input stays; a server
// started later finishes it, as the output says which input it was made from.
TEST_F(FolderOutputsTest, ARefusedDeletionIsReportedAndFinishedLater) {
    if (!straceWorks(dir_.path())) GTEST_SKIP() << "strace cannot trace here";
    if (!fwtest::userAttributesWork(out_)) GTEST_SKIP() << "no user extended attributes here";
    const fs::path in = dir_ / "in";
    const fs::path config = workflow("in");
    const std::string input = (in / "a.jpg").string();
    const std::string reason = "it could not be removed: Operation not permitted";
    const auto refused = [&](const std::string& calls) {
        return std::vector<std::string>{"strace", "-qq",
                                        "-o",     (dir_ / "refused.trace").string(),
                                        "-e",     "trace=" + calls,
                                        "-e",     "inject=" + calls + ":error=EPERM"};
    };
    fwtest::writeJpeg(in / "a.jpg");

    const auto r = batch(config, refused("unlink,unlinkat,rename,renameat,renameat2"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(countLines(r.out, " Kept " + input + " (" + reason + ")"), 1) << r.out;
    ASSERT_TRUE(fs::exists(in / "a.jpg"));
    const auto output = workflow::stampOf((out_ / "a.jpg").string());

    // The server finds the output made from that very input: only the removal
    // is left to do, which fails the same way. (Its own files need unlink.)
    const fs::path errors = dir_ / "errors.txt";
    auto server = serve(fwtest::serverProgram(), config, errors, refused("rename,renameat,renameat2"));
    const std::string line = kTitle + "Kept " + input + ": " + reason + ".";
    EXPECT_TRUE(waitUntil([&] { return countLines(text(errors), line) == 1; })) << text(errors);
    stop(fwtest::serverProgram(), config, *server);
    EXPECT_TRUE(fs::exists(in / "a.jpg"));

    // Restarted without the fault, it deletes the input without a run.
    auto restarted = serve(fwtest::serverProgram(), config, errors);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in / "a.jpg"); }));
    stop(fwtest::serverProgram(), config, *restarted);
    EXPECT_EQ(workflow::stampOf((out_ / "a.jpg").string()), output);
    EXPECT_EQ(countLines(text(errors), line), 1) << text(errors);
}

TEST_F(FolderOutputsTest, InputsKeptBecauseOfAnOutputAreReportedOnce) {
    const fs::path in = dir_ / "in";
    const fs::path config = workflow("in");
    // An output newer than its input (a restart, or an old file copied in
    // under a used name), and two inputs of one output.
    fwtest::writeJpeg(in / "old.jpg", 64, 48, 10);
    fwtest::setModified(in / "old.jpg", -3600);
    fwtest::writeJpeg(out_ / "old.jpg", 64, 48, 20);
    const std::string output = readFile(out_ / "old.jpg");
    fwtest::writeJpeg(in / "IMG.JPG", 64, 48, 30);
    fwtest::writeJpeg(in / "IMG.jpg", 64, 48, 40);

    const fs::path errors = dir_ / "errors.txt";
    auto server = serve(fwtest::serverProgram(), config, errors);
    const std::vector<std::string> lines = {
        kTitle + "Kept " + (in / "old.jpg").string() + ": its output " + (out_ / "old.jpg").string() +
            " exists and is newer.",
        kTitle + "Kept " + (in / "IMG.JPG").string() + ": another input has the same output " +
            (out_ / "IMG.jpg").string() + ".",
        kTitle + "Kept " + (in / "IMG.jpg").string() + ": another input has the same output " +
            (out_ / "IMG.jpg").string() + "."};
    EXPECT_TRUE(waitUntil([&] {
        for (const std::string& line : lines)
            if (countLines(text(errors), line) != 1) return false;
        return true;
    })) << text(errors);
    // Later scans, after another file has come and gone, say nothing new.
    drop(in, "next.jpg", 50);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in / "next.jpg"); }));
    stop(fwtest::serverProgram(), config, *server);
    for (const std::string& line : lines) EXPECT_EQ(countLines(text(errors), line), 1) << line << "\n" << text(errors);
    for (const char* name : {"old.jpg", "IMG.JPG", "IMG.jpg"}) EXPECT_TRUE(fs::exists(in / name)) << name;
    EXPECT_EQ(readFile(out_ / "old.jpg"), output);

    // With deletion off an output newer than its input is the normal state.
    k4f::writeConfig(config, in.string(), out_.string(), "FALSE");
    const fs::path quiet = dir_ / "quiet.txt";
    auto archive = serve(fwtest::serverProgram(), config, quiet);
    drop(in, "last.jpg", 60);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(out_ / "last.jpg"); }));
    stop(fwtest::serverProgram(), config, *archive);
    EXPECT_EQ(text(quiet), "");
}

} // namespace

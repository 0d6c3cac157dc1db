// The hot-folder server never loses a photograph: not through one folder
// serving as input and output, a copy still arriving, a target shared across
// scans with deletion on, a failure of the environment that strands inputs,
// a camera clock ahead of time, or a second server for one configuration.
// Real engine, real JPEG files; every wait is for a condition.

#include "test_foldwatch_support.h"
#include "workflow/SourceRecord.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fwtest::countLines;
using fwtest::ServerProcess;
using fwtest::waitUntil;
using testsupport::identifyImage;
using testsupport::readFile;
using testsupport::TempDir;

const std::string kTitle = "Kalvex Promaze Directory Helper Server: ";

class FoldwatchFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program_)) << "Foldwatch is not built";
        for (const fs::path& p : {in_, out_, runtime_}) fs::create_directories(p);
        fwtest::writeConfig(config_, in_.string(), out_.string(), "TRUE");
    }

    // A server whose standard error goes to errors_, readable while it runs.
    std::unique_ptr<ServerProcess> serve(const std::vector<std::string>& environment = {},
                                         std::vector<std::string> prefix = {}) {
        prefix.insert(prefix.end(), {"/bin/sh", "-c", "exec \"$@\" 2>>\"$KX_ERRORS\"", "sh"});
        prefix.insert(prefix.begin(), {"/usr/bin/env", "KX_ERRORS=" + errors_.string()});
        auto server = std::make_unique<ServerProcess>(program_, std::vector<std::string>{config_.string(), "run"},
                                                      runtime_, prefix, environment);
        EXPECT_TRUE(waitUntil([&] { return !fwtest::socketFiles(runtime_).empty(); })) << "the server did not start";
        return server;
    }

    std::string errors() const { return fs::exists(errors_) ? readFile(errors_) : std::string(); }

    // The report of an input that is not run to keep its target, the only
    // copy of a deleted input's photograph.
    std::string onlyCopyRefusal(const std::string& input, const std::string& target) const {
        return kTitle + "Not processed " + (in_ / input).string() + ": its output " + (out_ / target).string() +
               " exists and may be the only copy of a deleted input.";
    }

    void stop(ServerProcess& server, const std::map<std::string, std::string>& env = {}) {
        testsupport::RunOptions options;
        fwtest::setServerEnvironment(options, runtime_);
        for (const auto& [name, value] : env) options.env[name] = value;
        options.timeoutSeconds = 90;
        EXPECT_EQ(testsupport::run({program_.string(), config_.string(), "stop"}, options).status, 0);
        ASSERT_TRUE(server.waitEnd().has_value()) << "the server did not end";
    }

    // A photograph moved into a folder as a finished file.
    void drop(const fs::path& folder, const std::string& name, int width = 64, int height = 48, int shade = 0) {
        const fs::path part = dir_ / (name + ".part");
        fwtest::writeJpeg(part, width, height, shade);
        fs::rename(part, folder / name);
    }

    TempDir dir_;
    fs::path program_ = fwtest::serverProgram();
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path runtime_ = dir_ / "run";
    fs::path config_ = dir_ / "config.ini";
    fs::path errors_ = dir_ / "errors.txt";
};

TEST_F(FoldwatchFaultTest, OneFolderAsInputAndOutputNeverOverwritesAnOriginal) {
    // The output folder is the input folder, written another way.
    fwtest::writeConfig(config_, in_.string(), (dir_ / "in" / ".." / "in").string() + "/", "FALSE");
    fwtest::writeJpeg(in_ / "a.jpg", 64, 48, 10);
    fwtest::setModified(in_ / "a.jpg", -60);
    const std::string original = readFile(in_ / "a.jpg");
    testsupport::writeTiff(dir_ / "a.tif");
    fs::rename(dir_ / "a.tif", in_ / "a.tif"); // newer than a.jpg, whose name is its target
    testsupport::writeTiff(dir_ / "b.tif");
    fs::rename(dir_ / "b.tif", in_ / "b.tif"); // its target is free

    auto server = serve();
    // b.tif runs after a.tif in name order: once b.jpg is there, a.tif was seen.
    ASSERT_TRUE(waitUntil([&] { return identifyImage(in_ / "b.jpg") == "JPEG 40x30"; }));
    stop(*server);
    EXPECT_EQ(readFile(in_ / "a.jpg"), original);
    EXPECT_TRUE(fs::exists(in_ / "a.tif"));
    const std::string refused = kTitle + "Not processed " + (in_ / "a.tif").string() + ": its output " +
                                (dir_ / "in" / ".." / "in").string() + "/a.jpg would overwrite the original " +
                                (dir_ / "in" / ".." / "in").string() + "/a.jpg.";
    EXPECT_EQ(countLines(errors(), refused), 1) << errors();
}

TEST_F(FoldwatchFaultTest, AFileStillArrivingIsNeitherRunNorDeletedUntilItHasSettled) {
    // The whole photograph, as the copier will have written it at the end.
    const fs::path whole = dir_ / "whole.jpg";
    fwtest::writeJpeg(whole, 640, 480, 40);
    const std::string bytes = readFile(whole);
    // What the engine makes of the whole photograph.
    const fs::path reference = dir_ / "reference.jpg";
    testsupport::RunOptions options;
    options.cwd = dir_.path();
    ASSERT_EQ(testsupport::run({testsupport::binPath("kalvex").string(), whole.string(), reference.string(),
                                config_.string(), "/silent"},
                               options)
                  .status,
              0);

    // The settle time is long beside the copier's pauses, so that a slow
    // test machine cannot stretch a pause past it.
    auto server = serve({"KALVEX_SETTLE_MS=20000"});
    const fs::path target = in_ / "photo.jpg";
    {
        // Preallocated at its final size, then filled in pieces with pauses,
        // as network copies do.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
        const std::size_t pieces = 4;
        const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
        for (std::size_t k = 0; k < pieces; ++k) {
            const std::size_t at = k * piece;
            const std::size_t size = std::min(piece, bytes.size() - at);
            ASSERT_EQ(::pwrite(fd, bytes.data() + at, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
            // A pause in which a server that does not wait would read the file.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_TRUE(fs::exists(target)) << "deleted while still being written, after piece " << k + 1;
            EXPECT_FALSE(fs::exists(out_ / "photo.jpg")) << "run while still being written, after piece " << k + 1;
        }
        ::close(fd);
    }
    // Settled, it is corrected from its whole content and then deleted.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(target); }, 120));
    stop(*server);
    EXPECT_EQ(readFile(out_ / "photo.jpg"), readFile(reference));
    EXPECT_EQ(errors(), "");
}

TEST_F(FoldwatchFaultTest, WithDeletionOnATargetWhoseInputIsGoneIsNeverOverwritten) {
    auto server = serve();
    drop(in_, "IMG_0001.jpg", 64, 48, 0);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(in_ / "IMG_0001.jpg"); }));
    const std::string first = readFile(out_ / "IMG_0001.jpg");
    ASSERT_FALSE(first.empty());

    // Another photograph of the same name arrives later, newer than the target.
    testsupport::writeTiff(dir_ / "IMG_0001.tif", 50, 40);
    // Newer by its date whatever the clock's grain (an older one is kept as
    // well, with another report).
    fs::last_write_time(dir_ / "IMG_0001.tif", fs::last_write_time(out_ / "IMG_0001.jpg") + std::chrono::seconds(2));
    fs::rename(dir_ / "IMG_0001.tif", in_ / "IMG_0001.tif");
    drop(in_, "IMG_0002.jpg");
    // IMG_0002 comes after IMG_0001.tif in name order.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(in_ / "IMG_0002.jpg"); }));
    stop(*server);
    EXPECT_EQ(readFile(out_ / "IMG_0001.jpg"), first);
    EXPECT_EQ(identifyImage(in_ / "IMG_0001.tif"), "TIFF 50x40");
    EXPECT_EQ(countLines(errors(), onlyCopyRefusal("IMG_0001.tif", "IMG_0001.jpg")), 1) << errors();
}

// Cameras reuse their file names: a photograph that arrives under the name of
// one corrected and deleted before is another photograph, also when the
// input folder has been removed and made again in between.
TEST_F(FoldwatchFaultTest, WithDeletionOnAReusedNameNeverReplacesTheFirstPhotograph) {
    auto server = serve();
    struct Case {
        const char* what;
        std::string name;
        bool newFolder;
    };
    const Case cases[] = {{"the same name again", "IMG_0001.jpg", false},
                          {"the input folder made anew", "IMG_0002.jpg", true}};
    for (const Case& c : cases) {
        drop(in_, c.name, 64, 48, 0);
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(in_ / c.name); })) << c.what;
        const std::string first = readFile(out_ / c.name);
        ASSERT_EQ(identifyImage(out_ / c.name), "JPEG 64x48") << c.what;

        // Another camera's photograph under the same name.
        if (c.newFolder) {
            const fs::path fresh = dir_ / "fresh";
            fs::create_directories(fresh);
            drop(fresh, c.name, 80, 60, 90);
            fs::remove_all(in_);
            fs::rename(fresh, in_);
        } else {
            drop(in_, c.name, 80, 60, 90);
        }
        ASSERT_TRUE(waitUntil([&] { return countLines(errors(), onlyCopyRefusal(c.name, c.name)) > 0; }))
            << c.what << "\n"
            << errors();
        EXPECT_EQ(readFile(out_ / c.name), first) << c.what;
        EXPECT_EQ(identifyImage(in_ / c.name), "JPEG 80x60") << c.what;
    }
    stop(*server);
    EXPECT_EQ(identifyImage(in_ / "IMG_0002.jpg"), "JPEG 80x60");
    for (const Case& c : cases) {
        EXPECT_EQ(identifyImage(out_ / c.name), "JPEG 64x48") << c.what;
        EXPECT_EQ(countLines(errors(), onlyCopyRefusal(c.name, c.name)), 1) << c.what << "\n" << errors();
    }
}

TEST_F(FoldwatchFaultTest, InputsFailedByTheEnvironmentRunOnceItIsMended) {
    fwtest::writeConfig(config_, in_.string(), (dir_ / "later").string(), "TRUE");
    auto server = serve({"KALVEX_RETRY_MS=300"});
    drop(in_, "a.jpg");
    // The output folder is missing: the run fails.
    ASSERT_TRUE(waitUntil([&] { return errors().find("Failed " + (in_ / "a.jpg").string()) != std::string::npos; }));
    fs::create_directories(dir_ / "later");
    // Nobody touches the input: it is tried again after its wait.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in_ / "a.jpg"); }));
    stop(*server);
    EXPECT_EQ(identifyImage(dir_ / "later" / "a.jpg"), "JPEG 64x48");
    EXPECT_EQ(testsupport::splitLines(errors()).size(), 1u) << errors();
}

TEST_F(FoldwatchFaultTest, AnInputDatedAheadOfTheClockIsCorrectedAndDeleted) {
    auto server = serve();
    const fs::path part = dir_ / "ahead.jpg";
    fwtest::writeJpeg(part);
    fwtest::setModified(part, 2 * 3600); // a camera clock two hours ahead
    fs::rename(part, in_ / "ahead.jpg");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in_ / "ahead.jpg"); }));
    stop(*server);
    EXPECT_EQ(identifyImage(out_ / "ahead.jpg"), "JPEG 64x48");
    EXPECT_EQ(errors(), "");
}

// Its output says which input it was made from: a server restarted with
// deletion on finds its own earlier output of an input that is still as it
// was, and deletes that input without running it again.
TEST_F(FoldwatchFaultTest, ARestartedServerFinishesWhatItsEarlierRunLeft) {
    if (!fwtest::userAttributesWork(out_)) GTEST_SKIP() << "no user extended attributes here";
    fwtest::writeConfig(config_, in_.string(), out_.string(), "FALSE");
    auto server = serve();
    drop(in_, "a.jpg");
    // Done once the output carries its record.
    const auto recorded = [&] {
        const auto output = workflow::stampOf((out_ / "a.jpg").string());
        return output && workflow::recordedSource((out_ / "a.jpg").string(), *output);
    };
    ASSERT_TRUE(waitUntil(recorded));
    stop(*server);
    const auto output = workflow::stampOf((out_ / "a.jpg").string());

    fwtest::writeConfig(config_, in_.string(), out_.string(), "TRUE");
    auto restarted = serve();
    drop(in_, "b.jpg"); // after a.jpg in name order
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(in_ / "b.jpg"); }));
    EXPECT_FALSE(fs::exists(in_ / "a.jpg"));
    stop(*restarted);
    EXPECT_EQ(workflow::stampOf((out_ / "a.jpg").string()), output); // not run again
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 64x48");
    EXPECT_EQ(errors(), "");
}

TEST_F(FoldwatchFaultTest, OneServerPerConfigurationWhateverTheSessionEnvironment) {
    // Started by a service manager: no session variables.
    auto server = serve({}, {"/usr/bin/env", "-u", "XDG_RUNTIME_DIR"});
    // From a login shell: the same configuration already has its server.
    fs::create_directories(dir_ / "session");
    fs::permissions(dir_ / "session", fs::perms::owner_all);
    testsupport::RunOptions options;
    fwtest::setServerEnvironment(options, runtime_);
    options.env["XDG_RUNTIME_DIR"] = (dir_ / "session").string();
    options.timeoutSeconds = 90;
    const auto second = testsupport::run({program_.string(), config_.string(), "run"}, options);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_TRUE(server->running());
    // The shell's stop ends the service's server, which leaves nothing behind.
    stop(*server, {{"XDG_RUNTIME_DIR", (dir_ / "session").string()}});
    EXPECT_TRUE(fs::is_empty(runtime_ / "kalvex"));
    EXPECT_EQ(errors(), "");
}

// Every photograph that changes is corrected again, also when nothing new
// shows in the folder: a linked input whose file elsewhere is replaced, and
// an input rewritten in place (truncated, then written).
TEST_F(FoldwatchFaultTest, AnInputThatChangesBehindALinkOrInPlaceIsCorrectedAgain) {
    fwtest::writeConfig(config_, in_.string(), out_.string(), "FALSE");
    fs::create_directories(dir_ / "elsewhere");
    fwtest::writeJpeg(dir_ / "elsewhere" / "picture.jpg");
    fs::create_symlink(dir_ / "elsewhere" / "picture.jpg", in_ / "linked.jpg");
    fwtest::writeJpeg(in_ / "inplace.jpg");
    auto server = serve();
    for (const char* name : {"linked.jpg", "inplace.jpg"})
        ASSERT_TRUE(waitUntil([&] { return identifyImage(out_ / name) == "JPEG 64x48"; })) << name;
    // Once a scan has said an empty file dropped now, the server has seen
    // everything so far: the scans after it find neither folder changed.
    const auto quiet = [&](const std::string& probe) {
        testsupport::writeFile(in_ / probe, "");
        return waitUntil(
            [&] { return countLines(errors(), kTitle + "Not run: " + (in_ / probe).string() + " is empty.") > 0; });
    };

    ASSERT_TRUE(quiet("probe1.jpg"));
    fwtest::writeJpeg(dir_ / "elsewhere" / "new.part", 80, 60, 90);
    fs::rename(dir_ / "elsewhere" / "new.part", dir_ / "elsewhere" / "picture.jpg");
    EXPECT_TRUE(waitUntil([&] { return identifyImage(out_ / "linked.jpg") == "JPEG 80x60"; }));

    ASSERT_TRUE(quiet("probe2.jpg"));
    fwtest::writeJpeg(dir_ / "rewrite.jpg", 72, 54, 50);
    const std::string bytes = readFile(dir_ / "rewrite.jpg");
    const int fd = ::open((in_ / "inplace.jpg").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return identifyImage(out_ / "inplace.jpg") == "JPEG 72x54"; }));
    stop(*server);
}

// A file named as a picture that holds none cannot be corrected: it is said
// once, so that it does not wait in the folder unnoticed.
TEST_F(FoldwatchFaultTest, AFileNamedAsAPictureThatHoldsNoneIsReportedOnce) {
    fwtest::writeJpeg(dir_ / "whole.jpg");
    std::string damaged = readFile(dir_ / "whole.jpg");
    damaged.replace(0, 4, std::string(4, '\0'));
    std::string noise(4096, '\0');
    unsigned state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    const std::string unreadable = " is not a picture of any format the server reads.";
    struct Case {
        std::string name, bytes, line;
    };
    const Case cases[] = {
        {"damaged.jpg", damaged, unreadable},
        {"empty.jpg", "", " is empty."},
        {"noise.png", noise, unreadable},
        {"noise.txt", noise, ""}, // no picture's name: nothing to say
    };
    const auto reported = [&](const Case& c) { return kTitle + "Not run: " + (in_ / c.name).string() + c.line; };
    auto server = serve();
    for (const Case& c : cases) {
        testsupport::writeFile(dir_ / "part", c.bytes);
        fs::rename(dir_ / "part", in_ / c.name);
    }
    for (const Case& c : cases) {
        if (c.line.empty()) continue;
        ASSERT_TRUE(waitUntil([&] { return countLines(errors(), reported(c)) > 0; })) << c.name << "\n" << errors();
    }
    // Later scans say nothing more: once a photo dropped now is corrected,
    // one of them has passed.
    drop(in_, "good.jpg");
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(in_ / "good.jpg"); }));
    stop(*server);
    for (const Case& c : cases) {
        EXPECT_TRUE(fs::exists(in_ / c.name)) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(countLines(errors(), reported(c)), 1) << c.name;
        }
    }
    EXPECT_EQ(testsupport::splitLines(errors()).size(), 3u) << errors();
    EXPECT_EQ(identifyImage(out_ / "good.jpg"), "JPEG 64x48");
}

// The settings through which the tests shorten the settle and retry times and
// keep their own runtime folders weaken no guard of the shipped server: it
// waits its full settle time, and a second start of it finds the server of
// its configuration whatever runtime folder its environment names. Its
// runtime folder lies in /tmp, so it runs in a mount namespace of its own
// with an empty /tmp, where only the test's folder is seen: the server runs
// from copies in it, as the build tree may lie in /tmp too.
TEST_F(FoldwatchFaultTest, TheShippedServerIgnoresTheTestsSettings) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /tmp for the shipped server needs root";
    fwtest::writeConfig(config_, in_.string(), out_.string(), "FALSE");
    const fs::path bin = dir_ / "shipped";
    testsupport::copyOpenToAll(
        {testsupport::binPath("Foldwatch"), testsupport::binPath("kalvex"), testsupport::binPath("dcrawlib.so")}, bin);
    const fs::path shipped = bin / "Foldwatch";
    const fs::path ready = dir_ / "namespace-ready";
    // The test's folder, hidden by the new /tmp when it lies in /tmp, is bound
    // back from the shell's working folder, taken as it is (by its name it
    // would now lead into the new /tmp).
    const char* script =
        "cd \"$1\" && mount -t tmpfs tmpfs /tmp && mkdir -p \"$1\" && "
        "mount -c --bind /proc/self/cwd \"$1\" && touch \"$2\" && exec sleep 600";
    ServerProcess holder(
        "/usr/bin/unshare",
        {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", dir_.path().string(), ready.string()},
        runtime_);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready) || !holder.running(); }))
        << "the mount namespace was not ready within 60 s";
    ASSERT_TRUE(fs::exists(ready)) << "no mount namespace: " << holder.err();
    const std::vector<std::string> inside = {"/usr/bin/nsenter", "-t", std::to_string(holder.pid()), "-m", "--"};
    // Every start carries the tests' settings: no settle time, a quick
    // retry, and a runtime folder in the test's folder. The server's
    // standard error goes to a file, to be read while it runs.
    std::vector<std::string> prefix = inside;
    prefix.insert(prefix.end(), {"/usr/bin/env", "KX_ERRORS=" + errors_.string(), "/bin/sh", "-c",
                                 "exec \"$@\" 2>>\"$KX_ERRORS\"", "sh"});
    ServerProcess server(shipped, {config_.string(), "run"}, runtime_, prefix, {"KALVEX_RETRY_MS=0"});

    drop(in_, "photo.jpg");
    // The settle time is 10 s.
    ASSERT_TRUE(waitUntil([&] { return identifyImage(out_ / "photo.jpg") == "JPEG 64x48" || !server.running(); }))
        << "no output within 60 s; the server's errors: " << errors();
    ASSERT_TRUE(server.running()) << "the server ended: " << server.out() << errors();
    struct stat input {
    }, output{};
    ASSERT_EQ(::stat((in_ / "photo.jpg").c_str(), &input), 0);
    ASSERT_EQ(::stat((out_ / "photo.jpg").c_str(), &output), 0);
    const double waited = static_cast<double>(output.st_mtim.tv_sec - input.st_ctim.tv_sec) +
                          static_cast<double>(output.st_mtim.tv_nsec - input.st_ctim.tv_nsec) * 1e-9;
    EXPECT_GE(waited, 9.9) << "run before the photograph had settled for 10 s";

    // A second start for the same configuration ends at once, also when its
    // environment names another runtime folder.
    std::vector<std::string> second = inside;
    for (const std::string& a : {std::string("/usr/bin/env"), "KALVEX_RUNTIME_DIR=" + (dir_ / "other").string(),
                                 shipped.string(), config_.string(), std::string("run")})
        second.push_back(a);
    testsupport::RunOptions options;
    options.timeoutSeconds = 60;
    const auto duplicate = testsupport::run(second, options);
    EXPECT_EQ(duplicate.status, 0) << "a second server served the configuration";
    EXPECT_TRUE(server.running());
    // And its stop finds the server all the same.
    second.back() = "stop";
    EXPECT_EQ(testsupport::run(second, options).status, 0);
    const auto status = server.waitEnd();
    ASSERT_TRUE(status.has_value()) << "the stop did not reach the server";
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(errors(), "");
}

} // namespace

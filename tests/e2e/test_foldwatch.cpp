// The hot-folder server Foldwatch with the real engine beside it: photos
// dropped into the input folder are corrected, each once until it changes;
// deletion; failed inputs; the duplicate test, stop and its refusals; starts
// that end at once. Every server runs with its own runtime folder and is
// killed by its fixture if a test leaves it running.

#include "test_foldwatch_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fwtest::countLines;
using fwtest::ServerProcess;
using fwtest::waitUntil;
using testsupport::identifyImage;
using testsupport::TempDir;

const std::string kTitle = "Kalvex Promaze Directory Helper Server: ";

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FoldwatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(program_)) << "Foldwatch is not built";
        ASSERT_TRUE(fs::exists(testsupport::binPath("kalvex"))) << "kalvex is not built";
        for (const fs::path& p : {in_, out_, runtime_}) fs::create_directories(p);
        fwtest::writeConfig(config_, in_.string(), out_.string());
    }

    std::unique_ptr<ServerProcess> serve(const std::string& word = "run") {
        auto server =
            std::make_unique<ServerProcess>(program_, std::vector<std::string>{config_.string(), word}, runtime_);
        EXPECT_TRUE(waitUntil([&] { return !fwtest::socketFiles(runtime_).empty(); })) << "the server did not start";
        return server;
    }

    // A Foldwatch start that is expected to end by itself.
    testsupport::RunResult once(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {program_.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testsupport::RunOptions options;
        fwtest::setServerEnvironment(options, runtime_);
        options.timeoutSeconds = 90;
        return testsupport::run(argv, options);
    }

    void stop(ServerProcess& server) {
        const auto r = once({config_.string(), "stop"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        const auto status = server.waitEnd(10);
        ASSERT_TRUE(status.has_value()) << "the server did not end";
        EXPECT_EQ(status->code(), 0);
    }

    TempDir dir_;
    fs::path program_ = fwtest::serverProgram();
    fs::path in_ = dir_ / "in";
    fs::path out_ = dir_ / "out";
    fs::path runtime_ = dir_ / "run";
    fs::path config_ = dir_ / "config.ini";
};

TEST_F(FoldwatchTest, ADroppedPhotoIsCorrectedSilently) {
    auto server = serve();
    // Dropped in as a finished file, the way a client moves it in.
    fwtest::writeJpeg(dir_ / "a.jpg.part");
    fs::rename(dir_ / "a.jpg.part", in_ / "a.jpg");
    EXPECT_TRUE(waitUntil([&] { return identifyImage(out_ / "a.jpg") == "JPEG 64x48"; }));
    EXPECT_NE(testsupport::readFile(out_ / "a.jpg"), testsupport::readFile(in_ / "a.jpg"));
    EXPECT_TRUE(server->running());
    stop(*server);
    EXPECT_EQ(server->out(), "");
    EXPECT_EQ(server->err(), "");
    EXPECT_TRUE(fwtest::socketFiles(runtime_).empty());
    EXPECT_TRUE(fs::exists(in_ / "a.jpg")); // no deletion configured
}

TEST_F(FoldwatchTest, AnUnchangedInputIsNotRunAgainATouchedOneIs) {
    fwtest::writeJpeg(in_ / "a.jpg");
    fwtest::setModified(in_ / "a.jpg", -60);
    auto server = serve();
    ASSERT_TRUE(waitUntil([&] { return !identifyImage(out_ / "a.jpg").empty(); }));
    const std::timespec first = fwtest::modified(out_ / "a.jpg");
    // Later scans pass a.jpg by: once a photo dropped after it is corrected,
    // one of them has.
    fwtest::writeJpeg(dir_ / "b.jpg.part");
    fs::rename(dir_ / "b.jpg.part", in_ / "b.jpg");
    ASSERT_TRUE(waitUntil([&] { return !identifyImage(out_ / "b.jpg").empty(); }));
    EXPECT_TRUE(fwtest::sameTime(fwtest::modified(out_ / "a.jpg"), first));
    fwtest::touch(in_ / "a.jpg");
    EXPECT_TRUE(waitUntil([&] { return !fwtest::sameTime(fwtest::modified(out_ / "a.jpg"), first); }));
    stop(*server);
    EXPECT_EQ(server->err(), "");
}

TEST_F(FoldwatchTest, TargetRule) {
    struct Case {
        std::string format, input, target, identified;
    };
    const Case cases[] = {
        {"JPG", "x.y.tif", "x.y.jpg", "JPEG 40x30"},
        {"TIF", "photo.jpg", "photo.tif", "TIFF 40x30"},
    };
    for (const Case& c : cases) {
        fs::remove_all(in_);
        fs::remove_all(out_);
        fs::create_directories(in_);
        fs::create_directories(out_);
        fwtest::writeConfig(config_, in_.string(), out_.string(), "FALSE", c.format);
        const fs::path jpeg = dir_ / "source.jpg";
        fwtest::writeJpeg(jpeg, 40, 30);
        if (c.input.ends_with(".tif"))
            ASSERT_EQ(testsupport::run({"convert", jpeg.string(), (in_ / c.input).string()}).status, 0);
        else
            fs::copy_file(jpeg, in_ / c.input);
        auto server = serve();
        EXPECT_TRUE(waitUntil([&] { return identifyImage(out_ / c.target) == c.identified; })) << c.target;
        stop(*server);
        EXPECT_EQ(folderNames(out_), std::vector<std::string>{c.target});
    }
}

TEST_F(FoldwatchTest, DeletionOnAndOffAndNotAfterAFailure) {
    // Off: the input stays beside its output.
    fwtest::writeJpeg(in_ / "kept.jpg");
    {
        auto server = serve();
        ASSERT_TRUE(waitUntil([&] { return !identifyImage(out_ / "kept.jpg").empty(); }));
        stop(*server);
        EXPECT_TRUE(fs::exists(in_ / "kept.jpg"));
    }
    fs::remove(in_ / "kept.jpg");

    // On: a good input goes after its output is there; a corrupt one stays,
    // is reported once and is not retried until it changes.
    fwtest::writeConfig(config_, in_.string(), out_.string(), "TRUE");
    fwtest::writeJpeg(in_ / "good.jpg");
    fwtest::writeCorruptJpeg(in_ / "bad.jpg");
    auto server = serve();
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in_ / "good.jpg"); }));
    EXPECT_EQ(identifyImage(out_ / "good.jpg"), "JPEG 64x48");
    // A photo dropped later is corrected by a later scan, which leaves bad.jpg.
    fwtest::writeJpeg(dir_ / "later.jpg.part");
    fs::rename(dir_ / "later.jpg.part", in_ / "later.jpg");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in_ / "later.jpg"); }));
    EXPECT_TRUE(fs::exists(in_ / "bad.jpg"));
    EXPECT_FALSE(fs::exists(out_ / "bad.jpg"));

    // Mended, it is corrected and then deleted.
    fwtest::writeJpeg(dir_ / "bad.jpg.part", 32, 32);
    fs::rename(dir_ / "bad.jpg.part", in_ / "bad.jpg");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(in_ / "bad.jpg"); }));
    EXPECT_EQ(identifyImage(out_ / "bad.jpg"), "JPEG 32x32");
    stop(*server);
    // The report says why, in the engine's own words.
    const std::string bad = (in_ / "bad.jpg").string();
    const std::string failed = kTitle + "Failed " + bad + ": EInOutError: Cannot read the JPEG file \"" + bad +
                               "\": JPEG datastream contains no image.";
    EXPECT_EQ(countLines(server->err(), failed), 1) << server->err();
    EXPECT_EQ(testsupport::splitLines(server->err()).size(), 1u) << server->err();
}

TEST_F(FoldwatchTest, OneServerPerPathAndItsStop) {
    auto server = serve();
    // A second start for the same path ends at once; so does "Stop" in
    // another letter case, which is no stop.
    for (const char* word : {"run", "Stop", "STOP"}) {
        const auto r = once({config_.string(), word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out + r.err, "") << word;
        EXPECT_TRUE(server->running()) << word;
        EXPECT_FALSE(fwtest::socketFiles(runtime_).empty()) << word;
    }
    // With a third argument, "stop" sends nothing.
    EXPECT_EQ(once({config_.string(), "stop", "extra"}).status, 1);
    EXPECT_TRUE(server->running());
    EXPECT_FALSE(fwtest::socketFiles(runtime_).empty()); // a served stop removes it before answering
    // The configuration file gone, the stop still reaches the server.
    fs::remove(config_);
    stop(*server);
    EXPECT_TRUE(fwtest::socketFiles(runtime_).empty());

    // A stop for a path without a server ends quietly.
    const auto r = once({config_.string(), "stop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");

    // The path is free for a new server at once.
    fwtest::writeConfig(config_, in_.string(), out_.string());
    auto again = serve();
    EXPECT_TRUE(again->running());
    stop(*again);
}

TEST_F(FoldwatchTest, TerminationSignalsEndLikeAStop) {
    for (int number : {SIGTERM, SIGINT}) {
        auto server = serve();
        server->signal(number);
        const auto status = server->waitEnd(10);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code(), 0);
        EXPECT_TRUE(fwtest::socketFiles(runtime_).empty());
        EXPECT_EQ(server->err(), "");
    }
}

TEST_F(FoldwatchTest, StartsThatEndAtOnce) {
    fwtest::writeJpeg(in_ / "a.jpg");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string usage = kTitle + "Usage: Foldwatch config.ini run | Foldwatch config.ini stop.\n";
    const Case cases[] = {
        {{config_.string()}, usage},
        {{config_.string(), "run", "extra"}, usage},
        {{config_.string(), "stop", "extra"}, usage},
        {{(dir_ / "missing.ini").string(), "run"},
         kTitle + "Configuration file not found: " + (dir_ / "missing.ini").string() + ".\n"},
    };
    for (const Case& c : cases) {
        const auto r = once(c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
    }
    // None of them scanned.
    EXPECT_FALSE(fs::exists(out_ / "a.jpg"));
    EXPECT_FALSE(fs::exists(runtime_ / "kalvex"));
}

// As root, a server runs as "nobody"; this test's process (root, another
// user) reaches its socket and is refused; the server's own user stops it.
// Nobody runs a copy of the server and of the engine beside it in the test's
// folder: the build tree may lie where nobody may not enter.
TEST_F(FoldwatchTest, AStopFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    const uid_t nobody = 65534;
    for (const fs::path& p : {dir_.path(), in_, out_, runtime_, config_})
        ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(runtime_, fs::perms::owner_all);
    if (const auto closed = testsupport::closedToOthers(dir_.path()))
        GTEST_SKIP() << "the temporary folder is not open to other users: " << *closed;
    const fs::path bin = dir_ / "bin";
    testsupport::copyOpenToAll({program_, program_.parent_path() / "kalvex", program_.parent_path() / "dcrawlib.so"},
                               bin);
    const fs::path program = bin / program_.filename();
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ServerProcess server(program, {config_.string(), "run"}, runtime_, asNobody);
    ASSERT_TRUE(waitUntil([&] { return !fwtest::socketFiles(runtime_).empty() || !server.running(); }));
    ASSERT_TRUE(server.running()) << "the server ended at its start: " << server.err();

    // Straight to the socket, with a well-formed record.
    const fs::path socketFile = fwtest::socketFiles(runtime_).front();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const unsigned char record[16] = {0, 0, 0, 0, 0x1B, 0x27, 0, 0, 0, 0, 0, 0, 0x10, 0x76, 0xE6, 0x40};
    (void)::send(fd, record, sizeof record, MSG_NOSIGNAL);
    // A server that kept the connection open would hold this read for good.
    const timeval patience{30, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    char answer[64];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    EXPECT_FALSE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "the server neither answered nor closed the connection within 30 s";
    EXPECT_LE(got, 0); // closed without identity or answer
    ::close(fd);
    // Nor does the stop command of another user reach it: the runtime folder is not its own.
    const auto r = once({config_.string(), "stop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Runtime folder belongs to another user"), std::string::npos) << r.err;

    // The server goes on serving: a photo dropped now is corrected.
    fwtest::writeJpeg(in_ / "alive.jpg");
    ASSERT_EQ(::chown((in_ / "alive.jpg").c_str(), nobody, nobody), 0);
    EXPECT_TRUE(waitUntil([&] { return !identifyImage(out_ / "alive.jpg").empty(); }));
    EXPECT_TRUE(server.running());

    std::vector<std::string> argv = asNobody;
    for (const std::string& a : {std::string("/usr/bin/env"), "KALVEX_RUNTIME_DIR=" + (runtime_ / "kalvex").string(),
                                 program.string(), config_.string(), std::string("stop")})
        argv.push_back(a);
    testsupport::RunOptions options;
    options.timeoutSeconds = 20;
    EXPECT_EQ(testsupport::run(argv, options).status, 0);
    const auto status = server.waitEnd(10);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
    EXPECT_EQ(server.err(), kTitle + "Stop message refused from user 0.\n");
}

} // namespace

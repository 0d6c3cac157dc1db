// The hot-folder server's parts in process: the stop record, error lines, the
// endpoint (runtime folder, names, lock, peer check, stop protocol), the
// settings, the target rule, and scans and runs with a stand-in engine.

#include "apps/foldwatch/FoldwatchContoller.h"
#include "apps/foldwatch/ServerEndpoint.h"
#include "platform/Exceptions.h"

#include "test_foldwatch_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Sets an environment variable for the scope of a test and puts it back.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::vector<std::string> lines(const std::string& text) {
    return testsupport::splitLines(text);
}

// ---------------------------------------------------------------- record and error lines

TEST(FoldwatchRecord, SixteenBytesWithoutTheTextReference) {
    TMessageRecord record;
    record.s = "MessageFromOtherApp";
    record.i = 10011;
    record.d = 46000.5;
    const foldwatch::StopRecordBytes bytes = record.toBytes();
    const unsigned char expected[16] = {0, 0, 0, 0, 0x1B, 0x27, 0, 0,
                                        // 46000.5 as a little-endian IEEE double
                                        0x00, 0x00, 0x00, 0x00, 0x10, 0x76, 0xE6, 0x40};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()),
              std::vector<unsigned char>(std::begin(expected), std::end(expected)));
    const TMessageRecord back = TMessageRecord::fromBytes(bytes);
    EXPECT_EQ(back.i, 10011);
    EXPECT_EQ(back.d, 46000.5);
}

TEST(FoldwatchErrorLine, TitleOneLineAndFullStop) {
    const std::string title = "Kalvex Promaze Directory Helper Server: ";
    struct Case {
        std::string text, line;
    };
    const Case cases[] = {
        {"System Error.  Code: 2.\nNo such file or directory", "System Error.  Code: 2. No such file or directory."},
        {"line one\r\nline two.", "line one line two."},
        {"ends with a full stop.", "ends with a full stop."},
        {"Failed /in/a.jpg (exit status 1)", "Failed /in/a.jpg (exit status 1)"}, // ')' comes before '.'
        {"", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(foldwatchErrorLine(c.text), title + c.line);
}

// ---------------------------------------------------------------- endpoint

TEST(FoldwatchEndpoint, NamesFromAStableHashOfTheIdentity) {
    EXPECT_EQ(foldwatch::fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(foldwatch::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(foldwatch::fnv1a64("foobar"), 0x85944171f73967e8ULL);
    const auto paths = foldwatch::endpointPaths("FoldwatchController/srv/config.ini", "/run/x");
    EXPECT_EQ(paths.folder, "/run/x");
    ASSERT_EQ(paths.lockFile.size(), std::string("/run/x/").size() + 16 + 5);
    EXPECT_EQ(paths.lockFile.substr(paths.lockFile.size() - 5), ".lock");
    EXPECT_EQ(paths.socketFile, paths.lockFile.substr(0, paths.lockFile.size() - 5) + ".sock");
    // Another way of writing the path is another identity.
    EXPECT_NE(foldwatch::endpointPaths("FoldwatchController/srv/./config.ini", "/run/x").lockFile, paths.lockFile);
    EXPECT_EQ(foldwatch::endpointPaths("FoldwatchController/srv/config.ini", "/run/x").lockFile, paths.lockFile);
}

TEST(FoldwatchEndpoint, RuntimeFolderCandidatesIgnoreTheSessionEnvironment) {
    struct Case {
        const char* testFolder;
        std::string home;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {nullptr, "/home/ann", {"/tmp/kalvex-1000", "/home/ann/.kalvex-run"}},
        {nullptr, "/home/ann/", {"/tmp/kalvex-1000", "/home/ann/.kalvex-run"}},
        {nullptr, "", {"/tmp/kalvex-1000"}},
        {nullptr, "relative", {"/tmp/kalvex-1000"}},
        {"", "/home/ann", {"/tmp/kalvex-1000", "/home/ann/.kalvex-run"}},
        {"relative/dir", "/home/ann", {"/tmp/kalvex-1000", "/home/ann/.kalvex-run"}},
        {"/t/run", "/home/ann", {"/t/run"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldwatch::runtimeFolderCandidates(1000, c.home, c.testFolder), c.candidates)
            << (c.testFolder ? c.testFolder : "(none)") << " " << c.home;
    }
    // A login shell and a service see the same candidates, and no variable
    // lets a second server use a folder of its own.
    std::vector<std::string> withSession, without, withTestFolder;
    {
        EnvVar v("XDG_RUNTIME_DIR", std::string("/run/user/1000"));
        withSession = foldwatch::runtimeFolders();
    }
    {
        EnvVar v("XDG_RUNTIME_DIR", std::nullopt);
        without = foldwatch::runtimeFolders();
    }
    {
        EnvVar v("KALVEX_RUNTIME_DIR", std::string("/t/run"));
        withTestFolder = foldwatch::runtimeFolders();
    }
    EXPECT_EQ(withSession, without);
    EXPECT_EQ(withTestFolder, without);
    EXPECT_EQ(without.front(), "/tmp/kalvex-" + std::to_string(::geteuid()));
}

TEST(FoldwatchEndpoint, RuntimeFolderChoice) {
    // What stands at the first candidate's place, and which folder is used.
    enum class First { Missing, Private, OpenToOthers, Link, File };
    struct Case {
        First first;
        bool firstChosen;
    };
    const Case cases[] = {
        {First::Missing, true}, {First::Private, true}, {First::OpenToOthers, false},
        {First::Link, false},   {First::File, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string first = (dir / "tmp-kalvex").string();
        const std::string fallback = (dir / "home-kalvex").string();
        switch (c.first) {
            case First::Missing:
                break;
            case First::Private:
                fs::create_directory(first);
                fs::permissions(first, fs::perms::owner_all);
                break;
            case First::OpenToOthers:
                fs::create_directory(first);
                fs::permissions(first, fs::perms::all);
                break;
            case First::Link:
                fs::create_directory(dir / "elsewhere");
                fs::permissions(dir / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(dir / "elsewhere", first);
                break;
            case First::File:
                testsupport::writeFile(first, "");
                break;
        }
        const std::string chosen = foldwatch::chooseRuntimeFolder({first, fallback});
        EXPECT_EQ(chosen, c.firstChosen ? first : fallback) << static_cast<int>(c.first);
        struct stat st {};
        ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(foldwatch::existingRuntimeFolders({first, fallback}), std::vector<std::string>{chosen});
    }
    // Taken by another user in /tmp: the home folder serves.
    if (::geteuid() == 0) {
        TempDir dir;
        const std::string first = (dir / "tmp-kalvex").string();
        fs::create_directory(first);
        fs::permissions(first, fs::perms::owner_all);
        ASSERT_EQ(::chown(first.c_str(), 65534, 65534), 0);
        EXPECT_EQ(foldwatch::chooseRuntimeFolder({first, (dir / "home").string()}), (dir / "home").string());
    }
    // The tests' single folder is strict.
    TempDir dir;
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    EXPECT_THROW(foldwatch::chooseRuntimeFolder({(dir / "open").string()}), Exception);
}

TEST(FoldwatchEndpoint, PrivateFolderIsCreatedAndChecked) {
    TempDir dir;
    const std::string folder = (dir / "kalvex").string();
    EXPECT_FALSE(foldwatch::checkPrivateFolder(folder));
    foldwatch::preparePrivateFolder(folder);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(foldwatch::checkPrivateFolder(folder));

    // Open to others, a link, a file: refused.
    const std::string open = (dir / "open").string();
    fs::create_directory(open);
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_THROW(foldwatch::preparePrivateFolder(open), Exception);
    const std::string link = (dir / "link").string();
    fs::create_directory_symlink(folder, link);
    EXPECT_THROW(foldwatch::preparePrivateFolder(link), Exception);
    const std::string file = (dir / "file").string();
    testsupport::writeFile(file, "");
    EXPECT_THROW(foldwatch::preparePrivateFolder(file), Exception);

    if (::geteuid() == 0) {
        const std::string foreign = (dir / "foreign").string();
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_THROW(foldwatch::preparePrivateFolder(foreign), Exception);
    }
}

TEST(FoldwatchEndpoint, LockAdmitsOneServer) {
    TempDir dir;
    const std::string lockFile = (dir / "x.lock").string();
    EXPECT_FALSE(foldwatch::ServerLock::isHeld(lockFile));
    {
        std::optional<foldwatch::ServerLock> first = foldwatch::ServerLock::tryAcquire(lockFile);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(foldwatch::ServerLock::isHeld(lockFile));
        EXPECT_FALSE(foldwatch::ServerLock::tryAcquire(lockFile).has_value());
    }
    EXPECT_FALSE(foldwatch::ServerLock::isHeld(lockFile));
    EXPECT_TRUE(foldwatch::ServerLock::tryAcquire(lockFile).has_value());
}

// Connects to a socket file from a child process running as the given user
// (when asked) and reports the uid the listening side sees for it.
std::optional<uid_t> peerSeenFor(const fs::path& folder, std::optional<uid_t> asUser) {
    const std::string socketFile = (folder / "peer.sock").string();
    foldwatch::ListeningSocket listening(socketFile);
    ::chmod(socketFile.c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (asUser && (::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        char c;
        if (r == 0) (void)::read(fd, &c, 1); // until the listening side closes
        ::_exit(r == 0 ? 0 : 3);
    }
    // The child connects at once; the bound only ends a test whose child
    // never does, and is generous for a loaded machine.
    std::optional<uid_t> seen;
    for (int k = 0; k < 6000 && !seen; ++k) {
        if (std::optional<foldwatch::UniqueFd> connection = listening.acceptOne()) {
            seen = foldwatch::peerUid(connection->get());
            break;
        }
        ::usleep(10000);
    }
    if (!seen) ::kill(child, SIGKILL);
    // The peer reads until its connection ends, which leaving the scope of
    // the accepted descriptor must bring about.
    if (!testsupport::waitForChild(child, 30))
        ADD_FAILURE() << "the accepted connection was still open 30 s after its descriptor went out of scope";
    return seen;
}

TEST(FoldwatchEndpoint, OnlyAPeerOfTheSameUserMayStop) {
    EXPECT_TRUE(foldwatch::peerMayStop(1000, 1000));
    EXPECT_FALSE(foldwatch::peerMayStop(0, 1000));
    EXPECT_FALSE(foldwatch::peerMayStop(std::nullopt, 1000));

    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const std::optional<uid_t> same = peerSeenFor(dir.path(), std::nullopt);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, ::geteuid());
    EXPECT_TRUE(foldwatch::peerMayStop(same, ::geteuid()));

    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    const std::optional<uid_t> other = peerSeenFor(dir.path(), 65534);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, 65534u);
    EXPECT_FALSE(foldwatch::peerMayStop(other, ::geteuid()));
}

TEST(FoldwatchEndpoint, StopWithoutServer) {
    TempDir dir;
    const std::string folder = (dir / "kalvex").string();
    const foldwatch::StopRecordBytes record{};
    // No runtime folder, an empty one, a stale socket file: no server.
    EXPECT_EQ(foldwatch::sendStopRecord("FoldwatchController/x.ini", record, 2000, folder),
              foldwatch::StopOutcome::NoServer);
    EXPECT_FALSE(fs::exists(folder)); // a stop creates nothing
    foldwatch::preparePrivateFolder(folder);
    EXPECT_EQ(foldwatch::sendStopRecord("FoldwatchController/x.ini", record, 2000, folder),
              foldwatch::StopOutcome::NoServer);
    const auto paths = foldwatch::endpointPaths("FoldwatchController/x.ini", folder);
    {
        foldwatch::ListeningSocket stale(paths.socketFile);
        (void)stale.fd();
        ASSERT_TRUE(fs::exists(paths.socketFile));
        std::string keep = paths.socketFile + ".keep";
        fs::rename(paths.socketFile, keep); // keep the file when the socket closes
        fs::rename(keep, paths.socketFile);
    }
    // A server that holds its lock but has no socket yet is waited for.
    std::optional<foldwatch::ServerLock> lock = foldwatch::ServerLock::tryAcquire(paths.lockFile);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(foldwatch::sendStopRecord("FoldwatchController/x.ini", record, 300, folder),
              foldwatch::StopOutcome::NoAnswer);
    lock.reset();
    EXPECT_EQ(foldwatch::sendStopRecord("FoldwatchController/x.ini", record, 2000, folder),
              foldwatch::StopOutcome::NoServer);
}

TEST(FoldwatchEndpoint, ASocketOfAnotherIdentityIsNotStopped) {
    TempDir dir;
    const std::string folder = (dir / "kalvex").string();
    foldwatch::preparePrivateFolder(folder);
    const std::string identity = "FoldwatchController/a.ini";
    const auto paths = foldwatch::endpointPaths(identity, folder);
    foldwatch::ListeningSocket listening(paths.socketFile);
    // A server whose name shares the hash answers with its own identity.
    const pid_t child = ::fork();
    if (child == 0) {
        for (int k = 0; k < 6000; ++k) {
            if (std::optional<foldwatch::UniqueFd> c = listening.acceptOne()) {
                const std::string hello = foldwatch::identityMessage("FoldwatchController/b.ini");
                (void)::send(c->get(), hello.data(), hello.size(), MSG_NOSIGNAL);
                unsigned char buffer[16];
                ssize_t n = ::recv(c->get(), buffer, sizeof buffer, 0);
                ::_exit(n > 0 ? 1 : 0); // 1: it was sent a record
            }
            ::usleep(10000);
        }
        ::_exit(2);
    }
    const foldwatch::StopOutcome outcome = foldwatch::sendStopRecord(identity, {}, 5000, folder);
    // The other server reads until the stop closes its connection.
    const std::optional<int> status = testsupport::waitForChild(child, 30);
    EXPECT_EQ(outcome, foldwatch::StopOutcome::OtherServer);
    ASSERT_TRUE(status.has_value()) << "the stop left its connection to the other server open for 30 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the other server received a record";
}

// ---------------------------------------------------------------- settings and targets

TEST(FoldwatchSettings, OwnDefaultsAndRules) {
    TempDir dir;
    struct Case {
        std::string body;
        TWorkFlowSettings expected;
    };
    const Case cases[] = {
        {"", {"/", "/", ".jpg", 0}},
        {"[Folders]\ninputfolder=/srv/in\noutputfolder=/srv/out/\ndeleteinput=TRUE\n[OutputFormat]\nformat=TIF\n",
         {"/srv/out/", "/srv/in/", ".tif", 1}},
        {"[Folders]\noutputfolder=\ndeleteinput=true\n[OutputFormat]\nformat=Png\n", {"", "/", ".png", 0}},
        {"[folders]\nDeleteInput=1\nINPUTFOLDER= \"my in\" \n", {"/", "my in/", ".jpg", 0}},
    };
    for (const Case& c : cases) {
        const fs::path config = dir / "c.ini";
        testsupport::writeFile(config, c.body);
        std::ostringstream errors;
        TFoldwatchController controller({config.string(), "run"}, "/nowhere/", errors);
        controller.readSettingsFromINIFile("ignored");
        EXPECT_EQ(controller.workFlowSettings.output, c.expected.output) << c.body;
        EXPECT_EQ(controller.workFlowSettings.input, c.expected.input) << c.body;
        EXPECT_EQ(controller.workFlowSettings.outputFormat, c.expected.outputFormat) << c.body;
        EXPECT_EQ(controller.workFlowSettings.clearInput, c.expected.clearInput) << c.body;
    }
    // A missing file gives the defaults.
    std::ostringstream errors;
    TFoldwatchController controller({(dir / "missing.ini").string(), "run"}, "/nowhere/", errors);
    controller.readSettingsFromINIFile("");
    EXPECT_EQ(controller.workFlowSettings.input, "/");
    EXPECT_EQ(controller.workFlowSettings.outputFormat, ".jpg");
}

TEST(FoldwatchSettings, TargetRule) {
    std::ostringstream errors;
    TFoldwatchController controller({"c.ini", "run"}, "/nowhere/", errors);
    controller.workFlowSettings.output = "/out/";
    controller.workFlowSettings.outputFormat = ".jpg";
    EXPECT_EQ(controller.targetOf("/in/x.y.tif"), "/out/x.y.jpg");
    EXPECT_EQ(controller.targetOf("/in/photo"), "/out/photo.jpg");
    EXPECT_EQ(controller.targetOf("/in.d/photo"), "/out/photo.jpg");
    EXPECT_EQ(controller.targetOf("/in/a.JPG"), "/out/a.jpg");
    controller.workFlowSettings.output = "";
    EXPECT_EQ(controller.targetOf("/in/x.tif"), "x.jpg");
}

// ---------------------------------------------------------------- scans and runs

class FoldwatchQueue : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_ / "bin";
        in_ = dir_ / "in";
        out_ = dir_ / "out";
        for (const fs::path& p : {bin_, in_, out_, dir_ / "run"}) fs::create_directories(p);
        fwtest::installStandInEngine(bin_);
        config_ = dir_ / "config.ini";
    }

    void start(const std::string& deleteInput = "FALSE", const std::string& format = "JPG") {
        fwtest::writeConfig(config_, in_.string(), out_.string(), deleteInput, format);
        controller_ = std::make_unique<TFoldwatchController>(std::vector<std::string>{config_.string(), "run"},
                                                             bin_.string() + "/", errors_, tuning());
        controller_->FormCreate();
        ASSERT_FALSE(controller_->markedToEnd());
    }

    // An input photo written 10 s ago, so that a copy made now is plainly newer.
    fs::path photo(const std::string& name) {
        fwtest::writeJpeg(in_ / name);
        fwtest::setModified(in_ / name, -10);
        return in_ / name;
    }

    // One scan and all the runs of its queue; the queued files.
    std::vector<std::string> scan() {
        testsupport::Deadline deadline("a scan with its engine runs");
        controller_->checkInputDirectory();
        const std::vector<std::string> queued = controller_->filesToProcess;
        while (controller_->engineRunning()) controller_->waitForEngine();
        return queued;
    }

    std::vector<std::string> engineLog() const {
        return fs::exists(log_) ? lines(testsupport::readFile(log_)) : std::vector<std::string>{};
    }

    // Files are taken as they are seen; failed ones wait a minute. The lock
    // file and the socket go into the test's own folder.
    FoldwatchTuning tuning() const {
        return {{std::chrono::milliseconds(0), std::chrono::minutes(1), std::chrono::hours(1)},
                (dir_ / "run" / "kalvex").string()};
    }

    TempDir dir_;
    fs::path log_ = dir_ / "engine.log";
    EnvVar logVar_{"FW_ENGINE_LOG", log_.string()};
    fs::path bin_, in_, out_, config_;
    std::ostringstream errors_;
    std::unique_ptr<TFoldwatchController> controller_;
};

TEST_F(FoldwatchQueue, QueuesMissingAndOlderTargetsInNameOrder) {
    start();
    photo("b.jpg");
    photo("A.jpg");
    photo("c.jpg");
    photo("d.jpg");
    testsupport::writeFile(in_ / "notes.txt", "not an image");
    fwtest::writeJpeg(out_ / "c.jpg");
    fwtest::writeJpeg(out_ / "d.jpg");
    const long long base = (fwtest::nowNs() - 10000000000LL) / 1000000 * 1000000; // a whole millisecond
    fwtest::setModifiedNs(in_ / "c.jpg", base);
    fwtest::setModifiedNs(out_ / "c.jpg", base - 2000000); // written 2 ms before its input
    fwtest::setModifiedNs(in_ / "d.jpg", base + 900000);
    fwtest::setModifiedNs(out_ / "d.jpg", base + 100000); // 0.8 ms older, in the same millisecond: not older

    const std::string in = in_.string() + "/";
    EXPECT_EQ(scan(), (std::vector<std::string>{in + "A.jpg", in + "b.jpg", in + "c.jpg"}));
    const std::string out = out_.string() + "/";
    EXPECT_EQ(engineLog(), (std::vector<std::string>{
                               in_.string() + "|" + in + "A.jpg|" + out + "A.jpg|" + config_.string(),
                               in_.string() + "|" + in + "b.jpg|" + out + "b.jpg|" + config_.string(),
                               in_.string() + "|" + in + "c.jpg|" + out + "c.jpg|" + config_.string(),
                           }));
    // Unchanged inputs are not run again; a touched one is.
    EXPECT_TRUE(scan().empty());
    fwtest::touch(in_ / "b.jpg");
    EXPECT_EQ(scan(), (std::vector<std::string>{in + "b.jpg"}));
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(FoldwatchQueue, AFileIsQueuedOnceSettledAlsoByScansThatFindNothingChanged) {
    start();
    controller_->setTiming({std::chrono::milliseconds(300), std::chrono::minutes(1), std::chrono::hours(1)});
    fwtest::writeJpeg(in_ / "a.jpg");
    EXPECT_TRUE(scan().empty()); // first sight
    std::vector<std::string> queued;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queued.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queued = scan();
    }
    EXPECT_EQ(queued, std::vector<std::string>{(in_ / "a.jpg").string()});
    EXPECT_TRUE(fs::exists(out_ / "a.jpg"));
}

// A scan that finds the input folder unchanged keeps the list of the scan
// before; one after any change (a file added, removed, replaced by another
// kind, a linked picture gone) lists the folder anew.
TEST_F(FoldwatchQueue, TheListingOfAnUnchangedFolderStandsAChangedOneIsReadAgain) {
    start();
    photo("a.jpg");
    photo("b.jpg");
    const std::string in = in_.string() + "/";
    const auto listed = [&] {
        scan();
        return controller_->filesToCheck;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(listed(), (Names{in + "a.jpg", in + "b.jpg"}));
    EXPECT_EQ(listed(), (Names{in + "a.jpg", in + "b.jpg"}));
    photo("c.jpg");
    EXPECT_EQ(listed(), (Names{in + "a.jpg", in + "b.jpg", in + "c.jpg"}));
    EXPECT_EQ(listed(), (Names{in + "a.jpg", in + "b.jpg", in + "c.jpg"}));
    fs::remove(in_ / "a.jpg");
    EXPECT_EQ(listed(), (Names{in + "b.jpg", in + "c.jpg"}));
    testsupport::writeFile(in_ / "b.jpg", "no picture now");
    EXPECT_EQ(listed(), (Names{in + "c.jpg"}));
    const fs::path elsewhere = dir_ / "elsewhere.jpg";
    fwtest::writeJpeg(elsewhere);
    fs::create_symlink(elsewhere, in_ / "d.jpg");
    EXPECT_EQ(listed(), (Names{in + "c.jpg", in + "d.jpg"}));
    EXPECT_EQ(listed(), (Names{in + "c.jpg", in + "d.jpg"}));
    fs::remove(elsewhere);
    EXPECT_EQ(listed(), (Names{in + "c.jpg"}));
}

TEST_F(FoldwatchQueue, CommandTextQuotesPathsWithBlanks) {
    in_ = dir_ / "my in";
    fs::create_directories(in_);
    start();
    photo("a photo.jpg");
    scan();
    const std::string expected = bin_.string() + "/kalvex \"" + in_.string() + "/a photo.jpg\" \"" + out_.string() +
                                 "/a photo.jpg\" " + config_.string();
    EXPECT_EQ(controller_->commandLine(), expected);
    ASSERT_EQ(engineLog().size(), 1u);
    EXPECT_TRUE(fs::exists(out_ / "a photo.jpg"));
}

TEST_F(FoldwatchQueue, DeletesOnlyAfterAGoodRunOfItsOwn) {
    start("TRUE");
    photo("good.jpg");
    photo("fail.jpg");    // exits 1 after writing its output
    photo("nowrite.jpg"); // exits 0 without output
    photo("pair.jpg");    // pair.jpg and pair.tif share one target
    photo("pair.tif");
    scan();
    EXPECT_FALSE(fs::exists(in_ / "good.jpg"));
    EXPECT_TRUE(fs::exists(out_ / "good.jpg"));
    for (const char* kept : {"fail.jpg", "nowrite.jpg", "pair.jpg", "pair.tif"})
        EXPECT_TRUE(fs::exists(in_ / kept)) << kept;
    const std::vector<std::string> reported = lines(errors_.str());
    const std::string title = "Kalvex Promaze Directory Helper Server: ";
    EXPECT_EQ(reported, (std::vector<std::string>{
                            title + "Failed " + (in_ / "fail.jpg").string() + ": exit status 1.",
                            title + "Failed " + (in_ / "nowrite.jpg").string() + ": no new output " +
                                (out_ / "nowrite.jpg").string() + ".",
                            title + "Kept " + (in_ / "pair.jpg").string() + ": another input has the same output " +
                                (out_ / "pair.jpg").string() + ".",
                            title + "Kept " + (in_ / "pair.tif").string() + ": another input has the same output " +
                                (out_ / "pair.jpg").string() + ".",
                        }));

    // Failed inputs are not run again until they change; each report comes once.
    EXPECT_EQ(scan(), std::vector<std::string>{});
    EXPECT_EQ(lines(errors_.str()), reported);
    fwtest::touch(in_ / "nowrite.jpg");
    EXPECT_EQ(scan(), std::vector<std::string>{(in_ / "nowrite.jpg").string()});
    EXPECT_EQ(lines(errors_.str()).size(), 5u);
}

// An output says which input it was made from: a server started later, with
// deletion on, deletes an input left as its correction was made from it,
// without running it again, and runs again one that has changed since
// (however its date reads), replacing that output.
TEST_F(FoldwatchQueue, ALaterServerFinishesWhatAnEarlierRunLeft) {
    if (!fwtest::userAttributesWork(in_, true)) GTEST_SKIP() << "no user extended attributes or birth times here";
    start("FALSE");
    photo("a.jpg");
    photo("b.jpg");
    EXPECT_EQ(scan().size(), 2u);
    EXPECT_EQ(engineLog().size(), 2u);
    // b.jpg is completed in place after its run, its date set back as a
    // copier that keeps dates does.
    const std::timespec dated = fwtest::modified(in_ / "b.jpg");
    testsupport::writeFile(in_ / "b.jpg", testsupport::readFile(in_ / "b.jpg") + "completed");
    fwtest::setModifiedNs(in_ / "b.jpg", workflow::nanosecondsOf(dated));
    const std::string completed = testsupport::readFile(in_ / "b.jpg");
    const auto outputA = workflow::stampOf((out_ / "a.jpg").string());

    controller_.reset();
    start("TRUE");
    const std::string in = in_.string() + "/";
    EXPECT_EQ(scan(), (std::vector<std::string>{in + "a.jpg", in + "b.jpg"}));
    EXPECT_FALSE(fs::exists(in_ / "a.jpg"));
    EXPECT_FALSE(fs::exists(in_ / "b.jpg"));
    EXPECT_EQ(workflow::stampOf((out_ / "a.jpg").string()), outputA); // not run again
    EXPECT_EQ(testsupport::readFile(out_ / "b.jpg"), completed);
    EXPECT_EQ(engineLog().size(), 3u);
    EXPECT_EQ(errors_.str(), "");
}

// A removal cut short by a crash leaves its input under a private name: a
// scan puts it back, and the next one runs it under its name.
TEST_F(FoldwatchQueue, AnInputLeftByAnInterruptedRemovalIsPutBack) {
    start("TRUE");
    photo(".kalvex-removing.AbC123.a.jpg");
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_EQ(scan(), std::vector<std::string>{(in_ / "a.jpg").string()});
    EXPECT_FALSE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::is_empty(in_));
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(FoldwatchQueue, DeletionOffKeepsInputs) {
    start("true"); // only "TRUE" deletes
    photo("a.jpg");
    scan();
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(out_ / "a.jpg"));
}

TEST_F(FoldwatchQueue, AFailedStartIsReportedAndTheQueueGoesOn) {
    start("TRUE");
    fs::remove(bin_ / "kalvex");
    photo("a.jpg");
    photo("b.jpg");
    EXPECT_EQ(scan().size(), 2u);
    EXPECT_FALSE(controller_->engineRunning());
    const std::vector<std::string> reported = lines(errors_.str());
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], "Kalvex Promaze Directory Helper Server: Failed " + (in_ / "a.jpg").string() +
                               ": the engine could not be started: System Error.  Code: 2. No such file or directory.");
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(in_ / "b.jpg"));
    // Not retried every second; once the engine is there and the file changes, it runs.
    EXPECT_TRUE(scan().empty());
    fwtest::installStandInEngine(bin_);
    fwtest::touch(in_ / "b.jpg");
    EXPECT_EQ(scan(), std::vector<std::string>{(in_ / "b.jpg").string()});
    EXPECT_FALSE(fs::exists(in_ / "b.jpg"));
}

TEST_F(FoldwatchQueue, AnInputThatChangesDuringItsRunStaysAndRunsAgain) {
    start("TRUE");
    photo("grow.jpg");
    scan();
    EXPECT_TRUE(fs::exists(in_ / "grow.jpg"));
    EXPECT_EQ(errors_.str(), "");
    // Its target is newer now, yet the next scan runs it again.
    EXPECT_EQ(scan(), std::vector<std::string>{(in_ / "grow.jpg").string()});
}

TEST_F(FoldwatchQueue, InputFolderAsOutputFolder) {
    out_ = in_;
    start();
    photo("a.jpg"); // its own target: never queued
    photo("b.tif");
    EXPECT_EQ(scan(), std::vector<std::string>{(in_ / "b.tif").string()});
    EXPECT_TRUE(scan().empty());
}

TEST_F(FoldwatchQueue, AMissingInputFolderQueuesNothing) {
    fs::remove(in_);
    start();
    EXPECT_TRUE(scan().empty());
    fs::create_directories(in_);
    photo("a.jpg");
    EXPECT_EQ(scan().size(), 1u);
}

TEST_F(FoldwatchQueue, StartUpEndings) {
    fwtest::writeConfig(config_, in_.string(), out_.string());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool reported;
    };
    const Case cases[] = {
        {{config_.string()}, 1, true},
        {{config_.string(), "run", "x"}, 1, true},
        {{config_.string(), "stop", "x"}, 1, true},
        {{(dir_ / "missing.ini").string(), "run"}, 1, true},
        {{config_.string(), "stop"}, 0, false}, // no server: quiet
        {{(dir_ / "missing.ini").string(), "stop"}, 0, false},
    };
    for (const Case& c : cases) {
        std::ostringstream errors;
        TFoldwatchController controller(c.arguments, bin_.string() + "/", errors, tuning());
        controller.FormCreate();
        EXPECT_TRUE(controller.markedToEnd());
        EXPECT_EQ(controller.exitStatus(), c.status);
        EXPECT_EQ(!errors.str().empty(), c.reported) << errors.str();
    }
    // A second instance for the same path is a duplicate while the first holds its lock.
    start();
    for (const char* word : {"run", "Stop", "STOP"}) {
        std::ostringstream errors;
        TFoldwatchController second({config_.string(), word}, bin_.string() + "/", errors, tuning());
        second.FormCreate();
        EXPECT_TRUE(second.markedToEnd()) << word;
        EXPECT_EQ(second.exitStatus(), 0);
        EXPECT_EQ(errors.str(), "");
    }
    // The path written another way is another identity.
    std::ostringstream errors;
    TFoldwatchController other({(dir_ / "." / "config.ini").string(), "run"}, bin_.string() + "/", errors, tuning());
    other.FormCreate();
    EXPECT_FALSE(other.markedToEnd());
}

} // namespace

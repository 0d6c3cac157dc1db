// End-to-end tests of how the engine's writers treat what already stands under
// the output's name: a FIFO or a device is written through and stays what it
// is, a symbolic link keeps pointing at its target, which gets the new content,
// an existing file keeps its mode and group, a file the user may not write is
// refused, and names of up to 255 bytes work. For the picture outputs and for
// the configuration template alike. And how a write ends that cannot finish:
// a full disk, a folder where no new file may be made, a kill or a signal in
// the middle of it; an earlier file stays as it was, and nothing is left behind.

#include "test_kalvex_support.h"

#include "platform/Process.h"
#include "support/TestImages.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace kalvextest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The engine's arguments that write `target`: the template, or a picture.
std::vector<std::string> writing(const std::string& target, const fs::path& input) {
    if (target.size() > 4 && target.compare(target.size() - 4, 4, ".ini") == 0) return {"/MakeTemplate", target};
    return {input.string(), target, "AUTOMATIC", "/silent"};
}

// What the file holds looks like the output that `target` asks for.
void expectOutputBytes(const std::string& target, const std::string& bytes) {
    const std::string ext = target.substr(target.rfind('.'));
    if (ext == ".ini") {
        EXPECT_EQ(bytes.rfind(";Template for Kalvex Promaze configuration file\r\n", 0), 0u);
    } else if (ext == ".jpg") {
        ASSERT_GT(bytes.size(), 4u);
        EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xff\xd9");
    } else {
        EXPECT_TRUE(bytes.rfind(std::string("II*\0", 4), 0) == 0 || bytes.rfind(std::string("MM\0*", 4), 0) == 0);
    }
}

bool isRoot() {
    return ::geteuid() == 0;
}

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Who runs the engine, and which files. The fault library is preloaded by
// its path, which the loader splits at blanks and colons (a build tree under
// "my projects" would lose it); the user nobody (below) need not reach the
// build tree (a clone in a private folder). So the engine, its plug-in and
// the fault library run as copies in `programs`, a folder of the test's own.
struct EngineUser {
    std::vector<std::string> prefix; // what runs the engine as another user
    std::string engine;
    std::string faults;
};

EngineUser engineIn(const TempDir& programs) {
    const fs::path faults = KALVEX_WRITE_FAULTS;
    testsupport::copyOpenToAll({kalvexPath(), testsupport::binPath("dcrawlib.so"), faults}, programs.path());
    EngineUser user{{}, (programs / "kalvex").string(), (programs / faults.filename().string()).string()};
    EXPECT_EQ(user.faults.find_first_of(" :"), std::string::npos)
        << "the loader would split LD_PRELOAD in the temporary folder's path: " << user.faults;
    return user;
}

// Root may write anything, so as root the engine runs as the user nobody,
// for whom the test's folder and the input are opened up.
EngineUser unprivileged(const TempDir& dir, const TempDir& programs) {
    EngineUser user = engineIn(programs);
    if (!isRoot()) return user;
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "in.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& p : {dir.path(), programs.path()})
        if (const auto closed = testsupport::closedToOthers(p)) ADD_FAILURE() << "nobody cannot enter " << *closed;
    user.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    return user;
}

// Runs the engine as `user` in the test's folder.
RunResult kalvexAs(const EngineUser& user, const std::vector<std::string>& args, const TempDir& dir,
                   std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = user.prefix;
    argv.push_back(user.engine);
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir.path();
    options.env = std::move(env);
    return testsupport::run(argv, options);
}

// The folder "locked" in which the engine's user may make no file, holding
// `name` with an earlier content that the user may write.
fs::path lockedFolderWith(const TempDir& dir, const std::string& name) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    writeFile(locked / name, "old content");
    if (isRoot()) {
        EXPECT_EQ(::chown((locked / name).c_str(), 65534, 65534), 0);
        EXPECT_EQ(::chmod((locked / name).c_str(), 0644), 0);
        EXPECT_EQ(::chmod(locked.c_str(), 0755), 0);
    } else {
        EXPECT_EQ(::chmod(locked.c_str(), 0555), 0);
    }
    return locked;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The refusal of a file in a folder where its replacement cannot be made.
void expectLockedFolderRefusal(const RunResult& r, const std::string& name) {
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto lines = testsupport::splitLines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back().rfind("EFCreateError: Cannot create file \"", 0), 0u) << lines.back();
    EXPECT_TRUE(endsWith(lines.back(), name + "\". Its folder may not be written (Permission denied), so it cannot "
                                              "be replaced safely; the file is kept as it was"))
        << lines.back();
}

// How each writer reports a disk that fills up under it: in its own words
// around the file's name, and with the system's reason. A TIFF whose header
// does not fit fails as the file is made.
struct FullDiskLine {
    std::string start, end;
};
FullDiskLine fullDiskLine(const std::string& name, bool inHeader) {
    const std::string reason = "No space left on device";
    const std::string ext = name.substr(name.rfind('.'));
    if (ext == ".png") return {"EInOutError: Cannot write the PNG file \"", "\": " + reason};
    if (ext == ".tif" && inHeader) return {"EFCreateError: Cannot create file \"", "\". " + reason};
    if (ext == ".tif") return {"EInOutError: Cannot write the TIFF file \"", "\": " + reason};
    if (ext == ".jpg")
        return {"EInOutError: Cannot write the JPEG file \"", "\": Output file write error --- out of disk space?"};
    return {"EInOutError: Cannot write file \"", "\". " + reason}; // the template, PSD and BMP
}

// The environment that preloads the write faults into the engine of `user`,
// watching the writes into `folder`.
std::map<std::string, std::string> writeFaults(const EngineUser& user, const std::string& fault, const fs::path& folder,
                                               long long after, const fs::path& marker = {}) {
    std::map<std::string, std::string> env{{"LD_PRELOAD", user.faults},
                                           {"KX_FAULT", fault},
                                           {"KX_FAULT_FOLDER", folder.string() + "/"},
                                           {"KX_FAULT_AFTER", std::to_string(after)},
                                           {"KX_FAULT_MARKER", marker.string()}};
    // A sanitizer's runtime wants to come first; here the faults do.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    return env;
}

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the process `pid` is stopped (by SIGSTOP).
bool isStopped(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Whether the file system of `folder` makes files without a name.
bool unnamedFilesIn(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

// A FIFO is opened and written like a plain file: its reader gets the whole
// output and the FIFO stays a FIFO.
TEST(KalvexWrites, FifoIsWrittenThrough) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    for (const std::string target : {"t.ini", "out.jpg", "out.tif"}) {
        SCOPED_TRACE(target);
        const fs::path fifo = dir / target;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] {
            std::ifstream in(fifo, std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
        RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path());
        // Should the engine never have opened the FIFO, its reader is let go.
        const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
        reader.join();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
        expectOutputBytes(target, received);
        fs::remove(fifo);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
    }
}

// A device node (here one for the null device, made in the test's folder) is
// written through and never replaced by a regular file. Needs root for mknod.
TEST(KalvexWrites, DeviceIsWrittenThrough) {
    if (!isRoot()) GTEST_SKIP() << "mknod needs root";
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    for (const std::string target : {"null.ini", "null.jpg", "null.tif"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(::mknod((dir / target).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const struct stat st = statOf(dir / target);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
        fs::remove(dir / target);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
    }
}

// The data for a FIFO or a device is gathered in the temporary folder first;
// where that folder is missing, the error line names it, not the target, which
// is there. The target stays what it was, gets nothing, and nothing is left.
TEST(KalvexWrites, MissingTemporaryFolderIsNamedForAFifoOrDevice) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    const std::string missing = (dir / "no such folder").string();
    for (const std::string target : {"t.ini", "out.jpg", "out.tif", "null.jpg"}) {
        SCOPED_TRACE(target);
        const fs::path path = dir / target;
        const bool device = target == "null.jpg";
        if (device && !isRoot()) continue; // mknod needs root
        ASSERT_EQ(device ? ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) : ::mkfifo(path.c_str(), 0600), 0);
        // A reader from the start, so that a wrongful open of the FIFO cannot wait.
        const int reader = device ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path(), {{"TMPDIR", missing}});
        if (reader >= 0) {
            char byte;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO got data";
            ::close(reader);
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(lines.back().rfind("EFCreateError: Cannot create file \"", 0), 0u) << lines.back();
        EXPECT_TRUE(endsWith(lines.back(), target + "\". The temporary folder \"" + missing +
                                               "\" cannot be used: No such file or directory"))
            << lines.back();
        EXPECT_EQ(statOf(path).st_mode & S_IFMT, device ? S_IFCHR : S_IFIFO);
        fs::remove(path);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
    }
}

// The data for a FIFO is gathered first and copied in at the end. Should a
// regular file have taken the FIFO's name meanwhile, it could only be
// overwritten in place, where a failing write would cut it short: it is kept
// as it was, and the run ends with an error line, leaving nothing behind.
TEST(KalvexWrites, FifoThatBecameARegularFileMeanwhileIsKept) {
    TempDir dir, programs;
    const EngineUser user = engineIn(programs);
    testsupport::writeJpeg(dir / "in.jpg", 300, 200);
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const fs::path marker = dir / "stopped";
    for (const std::string target : {"t.ini", "out.jpg", "out.tif"}) {
        SCOPED_TRACE(target);
        const fs::path path = dir / target;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The engine stops once it has gathered some of the data.
        std::map<std::string, std::string> env = writeFaults(user, "stop", tmp, 10, marker);
        env["TMPDIR"] = tmp.string();
        RunResult r;
        std::thread engine([&] { r = kalvexAs(user, writing(target, dir / "in.jpg"), dir, env); });
        pid_t pid = 0;
        const bool stopped = waitUntil([&] {
            if (!fs::exists(marker) || !endsWith(readFile(marker), "\n")) return false;
            pid = std::stoi(readFile(marker));
            return isStopped(pid);
        });
        if (stopped) {
            fs::remove(path);
            writeFile(path, "old content, longer than what the engine would write over it");
        }
        if (pid > 0) ::kill(pid, SIGCONT);
        engine.join();
        ASSERT_TRUE(stopped) << r.out << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("EFCreateError: Cannot create file \"", 0), 0u) << lines.back();
        EXPECT_TRUE(endsWith(lines.back(), target + "\". It became a regular file while it was written; the file is "
                                                    "kept as it was"))
            << lines.back();
        EXPECT_EQ(readFile(path), "old content, longer than what the engine would write over it");
        EXPECT_EQ(entries(tmp), std::vector<std::string>{});
        fs::remove(path);
        fs::remove(marker);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.jpg", "tmp"}));
    }
}

// A symbolic link stays a link; its target (an existing file, or a new one
// for a dangling link) gets the output, and nothing else is left beside it.
TEST(KalvexWrites, SymbolicLinkIsFollowed) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    fs::create_directory(dir / "real");
    for (const std::string target : {"t.ini", "out.jpg", "out.tif"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(target + (dangling ? " (dangling)" : ""));
            const std::string real = std::string(dangling ? "new-" : "old-") + target;
            if (!dangling) writeFile(dir / "real" / real, "old content");
            fs::create_symlink(fs::path("real") / real, dir / target);
            RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path());
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::is_symlink(dir / target));
            EXPECT_EQ(fs::read_symlink(dir / target), fs::path("real") / real);
            expectOutputBytes(target, readFile(dir / "real" / real));
            EXPECT_EQ(entries(dir / "real"), std::vector<std::string>{real});
            fs::remove(dir / target);
            fs::remove(dir / "real" / real);
        }
    }
}

// An existing output keeps its permission bits and its group; a new one gets
// the mode that the umask leaves.
TEST(KalvexWrites, ExistingFileKeepsModeAndGroup) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    for (const std::string target : {"t.ini", "out.jpg", "out.tif"}) {
        for (const mode_t mode : {0600, 0640, 0664}) {
            SCOPED_TRACE(target + " " + std::to_string(mode));
            writeFile(dir / target, "old content");
            ASSERT_EQ(::chmod((dir / target).c_str(), mode), 0);
            const gid_t group = isRoot() ? 4242 : ::getegid();
            ASSERT_EQ(::chown((dir / target).c_str(), static_cast<uid_t>(-1), group), 0);
            RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path());
            EXPECT_EQ(r.status, 0) << r.out;
            const struct stat st = statOf(dir / target);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(st.st_gid, group);
            expectOutputBytes(target, readFile(dir / target));
            fs::remove(dir / target);
        }
    }
}

// A file that the user may not write is refused with the file-creation error,
// as a plain open would refuse it, and stays as it was. Root may write any
// file, so as root the engine runs as the user nobody.
TEST(KalvexWrites, ReadOnlyFileIsRefused) {
    TempDir dir, programs;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    const EngineUser user = unprivileged(dir, programs);
    for (const std::string target : {"t.ini", "out.jpg"}) {
        SCOPED_TRACE(target);
        writeFile(dir / target, "old content");
        ASSERT_EQ(::chmod((dir / target).c_str(), 0444), 0);
        if (isRoot()) {
            ASSERT_EQ(::chown((dir / target).c_str(), 65534, 65534), 0);
        }
        RunResult r = kalvexAs(user, writing(target, dir / "in.jpg"), dir);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        // The picture's name is given as the absolute path that the run uses.
        EXPECT_EQ(lines.back().rfind("EFCreateError: Cannot create file \"", 0), 0u) << lines.back();
        EXPECT_TRUE(endsWith(lines.back(), target + "\". Permission denied")) << lines.back();
        EXPECT_EQ(readFile(dir / target), "old content");
        EXPECT_EQ(statOf(dir / target).st_mode & 07777, 0444u);
        fs::remove(dir / target);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
    }
}

// An earlier file stays as it was, and nothing else is left beside it, when
// its replacement cannot be written: a disk that fills up at the start of the
// output or in its middle ends the run with an error naming the file and the
// cause; a file that the user may write in a folder where no new file may be
// made could only be overwritten in place, where a failing write would cut it
// short, so it is refused, naming the cause, with a full disk or without.
TEST(KalvexWrites, EarlierFileIsKeptWhenItCannotBeReplaced) {
    TempDir dir, programs;
    testsupport::writeJpeg(dir / "in.jpg", 300, 200);
    const EngineUser user = unprivileged(dir, programs);
    const struct {
        bool lockedFolder;
        long long fullDiskAfter; // bytes written before the disk is full; 0: never
    } cases[] = {{true, 0}, {true, 5}, {false, 5}, {false, 2000}};
    for (const auto& c : cases) {
        for (const std::string name : {"t.ini", "photo.jpg", "photo.png", "photo.tif", "photo.psd", "photo.bmp"}) {
            SCOPED_TRACE(name + (c.lockedFolder ? " in a locked folder" : "") +
                         (c.fullDiskAfter > 0 ? " on a disk full after " + std::to_string(c.fullDiskAfter) : ""));
            fs::path folder = dir / "open";
            if (c.lockedFolder) {
                folder = lockedFolderWith(dir, name);
            } else {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::all);
                writeFile(folder / name, "old content");
                if (isRoot()) {
                    ASSERT_EQ(::chown((folder / name).c_str(), 65534, 65534), 0);
                }
            }
            const std::string target = folder.filename().string() + "/" + name;
            RunResult r = kalvexAs(user, writing(target, dir / "in.jpg"), dir,
                                   c.fullDiskAfter > 0 ? writeFaults(user, "nospace", folder, c.fullDiskAfter)
                                                       : std::map<std::string, std::string>{});
            if (c.lockedFolder) {
                expectLockedFolderRefusal(r, name);
            } else {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_EQ(r.err, "");
                const auto lines = testsupport::splitLines(r.out);
                ASSERT_FALSE(lines.empty()) << r.err;
                const FullDiskLine expected = fullDiskLine(name, c.fullDiskAfter < 8);
                EXPECT_EQ(lines.back().rfind(expected.start, 0), 0u) << lines.back();
                EXPECT_TRUE(endsWith(lines.back(), "/" + name + expected.end)) << lines.back();
            }
            EXPECT_EQ(readFile(folder / name), "old content");
            EXPECT_EQ(entries(folder), std::vector<std::string>{name});
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
            fs::remove_all(folder);
        }
    }
}

// Runs the engine of `user` writing out/<name> (over an earlier file when
// asked) until the fault library pauses it in the middle of the write, then
// ends it with `signal`, and checks that an earlier file stayed as it was and
// nothing else is left. Returns the output folder's entries while the engine
// was paused.
std::vector<std::string> interruptWrite(const EngineUser& user, const TempDir& dir, const std::string& name,
                                        bool earlier, int signal, std::map<std::string, std::string> extraEnv = {}) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    if (earlier) writeFile(out / name, "old content");
    const fs::path marker = dir / "stopped";
    std::map<std::string, std::string> env = writeFaults(user, "pause", out, 10, marker);
    env.insert(extraEnv.begin(), extraEnv.end());
    RunResult r;
    std::thread engine([&] { r = kalvexAs(user, writing("out/" + name, dir / "in.jpg"), dir, env); });
    // The marker holds the engine's id and a line end once it stopped.
    const bool paused = waitUntil([&] { return fs::exists(marker) && endsWith(readFile(marker), "\n"); });
    const std::vector<std::string> during = entries(out);
    if (paused) ::kill(std::stoi(readFile(marker)), signal);
    engine.join();
    fs::remove(marker);
    EXPECT_TRUE(paused) << r.out << r.err;
    EXPECT_EQ(r.status, 128 + signal) << r.out << r.err;
    if (earlier) {
        EXPECT_EQ(readFile(out / name), "old content");
        EXPECT_EQ(entries(out), std::vector<std::string>{name});
    } else {
        EXPECT_EQ(entries(out), std::vector<std::string>{});
    }
    return during;
}

// A kill that no handler sees, in the middle of a write: where the file system
// makes files without a name, nothing shows in the output's folder, and an
// earlier file stays as it was.
TEST(KalvexWrites, KillDuringAWriteLeavesNoRemnant) {
    TempDir dir, programs;
    const EngineUser user = engineIn(programs);
    testsupport::writeJpeg(dir / "in.jpg", 300, 200);
    fs::create_directory(dir / "out");
    if (!unnamedFilesIn(dir / "out")) GTEST_SKIP() << "the test folder's file system makes no files without a name";
    for (const bool earlier : {false, true}) {
        for (const std::string name : {"photo.png", "photo.tif", "photo.psd", "photo.jpg", "t.ini"}) {
            SCOPED_TRACE(name + (earlier ? " over an earlier file" : ""));
            interruptWrite(user, dir, name, earlier, SIGKILL);
        }
    }
}

// Where the file system makes no files without a name (the fault library
// refuses them here), the output is written under a hidden name beside it.
// Ctrl+C, SIGTERM or SIGHUP in the middle of the write removes that file,
// and an earlier file stays as it was.
TEST(KalvexWrites, SignalDuringANamedWriteRemovesTheHiddenFile) {
    TempDir dir, programs;
    const EngineUser user = engineIn(programs);
    testsupport::writeJpeg(dir / "in.jpg", 300, 200);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int turn = 0;
    for (const bool earlier : {false, true}) {
        for (const std::string name : {"photo.png", "photo.tif", "photo.psd", "photo.jpg", "photo.bmp", "t.ini"}) {
            const int signal = signals[turn++ % 3];
            SCOPED_TRACE(name + (earlier ? " over an earlier file" : "") + ", signal " + std::to_string(signal));
            const std::vector<std::string> during =
                interruptWrite(user, dir, name, earlier, signal, {{"KX_FAULT_NO_UNNAMED", "1"}});
            // It was written under a hidden name beside the output.
            EXPECT_EQ(std::count_if(during.begin(), during.end(), [](const std::string& e) { return e[0] == '.'; }), 1)
                << during.size();
        }
    }
}

// A signal that ends the engine while it writes into a FIFO (the FIFO's
// buffer full, so the engine waits in its write): what it made in the
// temporary folder goes with it, also the conversion tool's files.
TEST(KalvexWrites, SignalDuringAFifoWriteLeavesNothingInTheTemporaryFolder) {
    const char* const profile = "/usr/share/color/icc/ghostscript/a98.icc";
    ASSERT_TRUE(fs::exists(profile)) << "package libgs-common";
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 300, 200);
    writeFile(dir / "icc.ini", std::string("[ColorManagement]\niccprofile=") + profile + "\n");
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    for (const std::string config : {"AUTOMATIC", "icc.ini"}) {
        SCOPED_TRACE(config);
        const fs::path fifo = dir / "out.jpg";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The reader is there before the engine, so that its open does not wait.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        platform::StartOptions options;
        options.workingDirectory = dir.path().string();
        options.stdoutMode = platform::StdStream::Discard;
        options.stderrMode = platform::StdStream::Discard;
        platform::ChildProcess engine = platform::ChildProcess::start(
            {"/usr/bin/env", "TMPDIR=" + tmp.string(), kalvexPath(), "in.jpg", "out.jpg", config, "/silent"}, options);
        const bool full = waitUntil([&] {
            int queued = 0;
            return (::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity) || engine.poll().has_value();
        });
        EXPECT_TRUE(full && !engine.poll().has_value()) << "the engine ended before its write filled the FIFO";
        engine.kill(SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return engine.poll().has_value(); }));
        const platform::ExitStatus status = *engine.poll();
        EXPECT_FALSE(status.exited);
        EXPECT_EQ(status.signal, SIGTERM);
        ::close(reader);
        EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
        EXPECT_EQ(entries(tmp), std::vector<std::string>{});
        fs::remove(fifo);
        for (const auto& e : fs::directory_iterator(tmp)) fs::remove(e.path());
    }
}

// Names of 255 bytes, the most a name may have, are written, ASCII or not;
// the temporary name beside them fits too.
TEST(KalvexWrites, LongestNames) {
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    std::string umlauts;
    while (umlauts.size() < 250) umlauts += "\xc3\xa4"; // a-umlaut, 2 bytes each
    for (const std::string& stem : {std::string(251, 'n'), umlauts.substr(0, 250) + "x"}) {
        for (const std::string ext : {".ini", ".jpg", ".tif"}) {
            const std::string target = stem + ext;
            SCOPED_TRACE(target.size());
            ASSERT_EQ(target.size(), 255u);
            RunResult r = kalvex(writing(target, dir / "in.jpg"), dir.path());
            EXPECT_EQ(r.status, 0) << r.out;
            expectOutputBytes(target, readFile(dir / target));
            fs::remove(dir / target);
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
        }
    }
}

// End-to-end tests of how the engine's writers treat what already stands under
// the output's name: a FIFO or a device is written through and stays what it
// is, a symbolic link keeps pointing at its target, which gets the new content,
// an existing file keeps its mode and group, a file the user may not write is
// refused, and names of up to 255 bytes work. For the picture outputs and for
// the configuration template alike.

#include "test_kalvex_support.h"

#include "support/TestImages.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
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
    TempDir dir;
    testsupport::writeJpeg(dir / "in.jpg", 48, 32);
    std::vector<std::string> prefix;
    if (isRoot()) {
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "in.jpg", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    for (const std::string target : {"t.ini", "out.jpg"}) {
        SCOPED_TRACE(target);
        writeFile(dir / target, "old content");
        ASSERT_EQ(::chmod((dir / target).c_str(), 0444), 0);
        if (isRoot()) {
            ASSERT_EQ(::chown((dir / target).c_str(), 65534, 65534), 0);
        }
        std::vector<std::string> argv = prefix;
        argv.push_back(kalvexPath());
        for (const std::string& a : writing(target, dir / "in.jpg")) argv.push_back(a);
        RunOptions options;
        options.cwd = dir.path();
        RunResult r = testsupport::run(argv, options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        // The picture's name is given as the absolute path that the run uses.
        const std::string tail = target + "\". Permission denied";
        EXPECT_EQ(lines.back().rfind("EFCreateError: Cannot create file \"", 0), 0u) << lines.back();
        EXPECT_TRUE(lines.back().size() > tail.size() &&
                    lines.back().compare(lines.back().size() - tail.size(), tail.size(), tail) == 0)
            << lines.back();
        EXPECT_EQ(readFile(dir / target), "old content");
        EXPECT_EQ(statOf(dir / target).st_mode & 07777, 0444u);
        fs::remove(dir / target);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.jpg"});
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

// The folder lister: which entries are listed, in which order, with which
// paths, what happens to the current directory and to filescount.

#include "shared/DirectoryBrowserTool.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// A small real JPEG image (8 x 6) written with libjpeg.
const std::string& jpeg() {
    static const std::string bytes = testsupport::jpegBytes(testsupport::gradientPixels(8, 6), 8, 6);
    return bytes;
}

std::string pngBytes() {
    // A 1x1 RGB PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
        0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
        0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// The names of the files in a folder that were opened while it was watched.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool ok() const { return fd_ >= 0; }

    // The names opened since the previous call (the folder itself not counted).
    std::set<std::string> opened() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && !(event->mask & IN_ISDIR)) names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_;
};

// Every test restores the directory it started in: listing changes it.
// The real-time clock shifted by an amount that the test sets: moved ahead,
// it makes the files written so far look long settled, without a wait.
class ShiftedClock {
public:
    std::function<std::timespec()> clock() const {
        return [ahead = ahead_] {
            std::timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec + ahead->count();
            return std::timespec{static_cast<std::time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        };
    }
    void set(std::chrono::nanoseconds ahead) { *ahead_ = ahead; }

private:
    std::shared_ptr<std::chrono::nanoseconds> ahead_ = std::make_shared<std::chrono::nanoseconds>(0);
};

class DirectoryBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { start_ = fs::current_path(); }
    void TearDown() override { fs::current_path(start_); }

    static std::vector<std::string> listing(TDirectoryBrowser& browser, const std::string& folder) {
        browser.setPath(folder);
        browser.BrowseFilesFromDirectory();
        std::vector<std::string> list;
        browser.listFilesFromDirectory(list);
        return list;
    }

    TempDir dir_;
    fs::path start_;
};

TEST_F(DirectoryBrowserTest, NameOrderIsByteOrderOfTheUtf8Names) {
    for (const char* name :
         {"a.jpg", "B.jpg", "Zebra.jpg", "10.jpg", "2.jpg", "\xc3\xa9t\xc3\xa9.jpg", "z.jpg", "_x.jpg"})
        testsupport::writeFile(dir_ / name, jpeg());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    const std::string folder = dir_.path().string() + "/";
    std::vector<std::string> expected;
    for (const char* name :
         {"10.jpg", "2.jpg", "B.jpg", "Zebra.jpg", "_x.jpg", "a.jpg", "z.jpg", "\xc3\xa9t\xc3\xa9.jpg"})
        expected.push_back(folder + name);
    EXPECT_EQ(listing(browser, dir_.path().string()), expected);
}

TEST_F(DirectoryBrowserTest, ListsImagesByContentAndSkipsEverythingElse) {
    struct Entry {
        const char* name;
        std::string bytes;
        bool listed;
    };
    const std::vector<Entry> entries = {
        {"photo.jpg", jpeg(), true},
        {"photo.pdf", jpeg(), true}, // the content decides, not the extension
        {"image.png", pngBytes(), true},
        {".hidden.jpg", jpeg(), true}, // hidden files are listed
        {"noextension", jpeg(), true},
        {"quote\"and,comma.jpg", jpeg(), true}, // bound, not pasted into the statement
        {"blank name.jpg", jpeg(), true},
        {"notes.txt", "just some text\n", false},
        {"fake.jpg", "not an image at all", false},
        {"empty.jpg", "", false},
        {"document.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", false},
        {"movie.avi",
         std::string("RIFF\x24\x00\x00\x00"
                     "AVI LIST",
                     16) +
             std::string(64, '\0'),
         false},
    };
    for (const auto& e : entries) testsupport::writeFile(dir_ / e.name, e.bytes);
    fs::create_directory(dir_ / "sub.jpg"); // a folder named like an image
    testsupport::writeFile(dir_ / "sub.jpg" / "inner.jpg", jpeg());
    ASSERT_EQ(mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0); // must not block the listing
    // Links are followed: a link to an image is listed, a link to a folder or
    // to nothing is not.
    fs::create_symlink("photo.jpg", dir_ / "link.jpg");
    fs::create_symlink("sub.jpg", dir_ / "folderlink.jpg");
    fs::create_symlink("missing.jpg", dir_ / "dangling.jpg");

    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    std::vector<std::string> got;
    {
        testsupport::Deadline deadline("a listing beside a FIFO");
        got = listing(browser, dir_.path().string());
    }
    std::vector<std::string> expected;
    for (const auto& e : entries)
        if (e.listed) expected.push_back(dir_.path().string() + "/" + e.name);
    expected.push_back(dir_.path().string() + "/link.jpg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(browser.filescount, static_cast<int>(expected.size()));
}

TEST_F(DirectoryBrowserTest, TrailingSlashOrNotListsTheSameFolder) {
    testsupport::writeFile(dir_ / "one.jpg", jpeg());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    const std::string folder = dir_.path().string();
    const std::vector<std::string> expected = {folder + "/one.jpg"};
    EXPECT_EQ(listing(browser, folder), expected);
    EXPECT_EQ(browser.getPath(), folder + "/");
    EXPECT_EQ(listing(browser, folder + "/"), expected);
    EXPECT_EQ(browser.getPath(), folder + "/");
}

TEST_F(DirectoryBrowserTest, ListingEntersTheFolderAndPathsFollowTheGivenText) {
    fs::create_directories(dir_ / "in");
    testsupport::writeFile(dir_ / "in" / "p.jpg", jpeg());
    fs::current_path(dir_.path());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    // A relative folder stays relative in the handed-back paths.
    EXPECT_EQ(listing(browser, "in"), std::vector<std::string>{"in/p.jpg"});
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "in"));
}

TEST_F(DirectoryBrowserTest, TwoListingsKeepThreeRowsAndCountSix) {
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) testsupport::writeFile(dir_ / name, jpeg());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    EXPECT_EQ(listing(browser, dir_.path().string()).size(), 3u);
    EXPECT_EQ(listing(browser, dir_.path().string()).size(), 3u);
    EXPECT_EQ(browser.filescount, 6);

    // The list is appended to, not cleared.
    std::vector<std::string> list = {"kept"};
    browser.listFilesFromDirectory(list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front(), "kept");
}

TEST_F(DirectoryBrowserTest, MissingOrEmptyFolderListsNothingAndKeepsTheCurrentDirectory) {
    fs::create_directories(dir_ / "images");
    testsupport::writeFile(dir_ / "images" / "a.jpg", jpeg());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    ASSERT_EQ(listing(browser, (dir_ / "images").string()).size(), 1u);
    const fs::path left = fs::current_path();
    EXPECT_EQ(left, fs::canonical(dir_ / "images"));

    // The previous rows are gone, the directory stays where the last listing left it.
    EXPECT_TRUE(listing(browser, (dir_ / "missing").string()).empty());
    EXPECT_EQ(fs::current_path(), left);
    EXPECT_TRUE(listing(browser, "").empty());
    EXPECT_EQ(fs::current_path(), left);
    EXPECT_EQ(browser.filescount, 1);
}

TEST_F(DirectoryBrowserTest, FolderWithOnlyRefusedEntriesListsNothing) {
    testsupport::writeFile(dir_ / "readme.txt", "text");
    fs::create_directory(dir_ / "folder");
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    EXPECT_TRUE(listing(browser, dir_.path().string()).empty());
    EXPECT_EQ(browser.filescount, 0);
}

// One lister lives as long as the hot-folder server and remembers the kinds it
// found; whatever happens to a file between two listings, the second listing
// must show what the folder holds then.
TEST_F(DirectoryBrowserTest, ChangedReplacedAndVanishedFilesAreSeenByTheNextListing) {
    const std::string text = "plain text, not an image\n";
    std::string sameSizeText = std::string(jpeg().size(), 'x'); // as long as the JPEG
    testsupport::writeFile(dir_ / "becomes-image.txt", text);
    testsupport::writeFile(dir_ / "becomes-text.jpg", jpeg());
    testsupport::writeFile(dir_ / "unchanged.jpg", jpeg());
    testsupport::writeFile(dir_ / "vanishes.jpg", jpeg());
    testsupport::writeFile(dir_ / "rewritten-same-size-and-time.jpg", jpeg());
    testsupport::writeFile(dir_ / "recreated-same-size-and-time.jpg", jpeg());
    testsupport::writeFile(dir_ / "unchanged.txt", text);

    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    // What the lister remembers is trusted only for files that changed a while
    // before the listing: the files so far are made to look that old, the
    // changes below are not.
    ShiftedClock clock;
    browser.setClock(clock.clock());
    clock.set(std::chrono::milliseconds(TDirectoryBrowser::kindSettleMilliseconds + 1000));
    const std::string folder = dir_.path().string() + "/";
    OpenWatch watch(dir_.path());
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(listing(browser, dir_.path().string()),
              (std::vector<std::string>{folder + "becomes-text.jpg", folder + "recreated-same-size-and-time.jpg",
                                        folder + "rewritten-same-size-and-time.jpg", folder + "unchanged.jpg",
                                        folder + "vanishes.jpg"}));
    EXPECT_EQ(watch.opened().count("unchanged.jpg"), 1u); // the first listing looks at every file
    clock.set(std::chrono::nanoseconds(0));

    // The changes: new content under the same name (other size), content of
    // the same size with the old modification time put back, a file deleted
    // and made again under its name (the inode number may come back), a file
    // deleted for good.
    auto modificationTime = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0);
        return st.st_mtim;
    };
    auto setModificationTime = [](const fs::path& p, const struct timespec& t) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, t};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    };
    testsupport::writeFile(dir_ / "becomes-image.txt", jpeg());
    testsupport::writeFile(dir_ / "becomes-text.jpg", text);
    const fs::path rewritten = dir_ / "rewritten-same-size-and-time.jpg";
    const struct timespec rewrittenTime = modificationTime(rewritten);
    testsupport::writeFile(rewritten, sameSizeText);
    setModificationTime(rewritten, rewrittenTime);
    const fs::path recreated = dir_ / "recreated-same-size-and-time.jpg";
    const struct timespec recreatedTime = modificationTime(recreated);
    fs::remove(recreated);
    testsupport::writeFile(recreated, sameSizeText);
    setModificationTime(recreated, recreatedTime);
    fs::remove(dir_ / "vanishes.jpg");
    watch.opened();

    EXPECT_EQ(listing(browser, dir_.path().string()),
              (std::vector<std::string>{folder + "becomes-image.txt", folder + "unchanged.jpg"}));
    // Files that did not change are not opened again.
    const std::set<std::string> opened = watch.opened();
    EXPECT_EQ(opened.count("unchanged.jpg"), 0u);
    EXPECT_EQ(opened.count("unchanged.txt"), 0u);
    EXPECT_EQ(opened.count("becomes-image.txt"), 1u);

    // A vanished file that comes back is looked at anew; and once more the
    // other way round, so each kind of change is seen in both directions.
    testsupport::writeFile(dir_ / "vanishes.jpg", jpeg());
    testsupport::writeFile(dir_ / "becomes-image.txt", text);
    testsupport::writeFile(dir_ / "becomes-text.jpg", jpeg());
    testsupport::writeFile(rewritten, jpeg());
    setModificationTime(rewritten, rewrittenTime);
    EXPECT_EQ(listing(browser, dir_.path().string()),
              (std::vector<std::string>{folder + "becomes-text.jpg", folder + "rewritten-same-size-and-time.jpg",
                                        folder + "unchanged.jpg", folder + "vanishes.jpg"}));
    EXPECT_EQ(browser.filescount, 5 + 2 + 4);
}

// One lister that lists other folders in turn, and one that cannot be entered:
// the same names in another folder are looked at anew, and each listing's
// table holds that folder's files even where the rows of two folders look alike.
TEST_F(DirectoryBrowserTest, SameNamesInAnotherFolderAreLookedAtAnew) {
    fs::create_directories(dir_ / "one");
    fs::create_directories(dir_ / "two");
    testsupport::writeFile(dir_ / "one" / "a.jpg", jpeg());
    testsupport::writeFile(dir_ / "one" / "b.jpg", "text in one");
    testsupport::writeFile(dir_ / "two" / "a.jpg", "text in two");
    testsupport::writeFile(dir_ / "two" / "b.jpg", jpeg());

    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    // The files count as long settled, so that what the lister remembers holds.
    browser.setKindSettleTime(std::chrono::milliseconds(0));
    const std::string one = (dir_ / "one").string(), two = (dir_ / "two").string();
    EXPECT_EQ(listing(browser, one), std::vector<std::string>{one + "/a.jpg"});
    EXPECT_EQ(listing(browser, two), std::vector<std::string>{two + "/b.jpg"});
    EXPECT_TRUE(listing(browser, (dir_ / "missing").string()).empty());
    EXPECT_EQ(listing(browser, one), std::vector<std::string>{one + "/a.jpg"});
    EXPECT_EQ(listing(browser, one), std::vector<std::string>{one + "/a.jpg"});
    EXPECT_EQ(browser.filescount, 4);
}

TEST_F(DirectoryBrowserTest, RawPluginVariantListsImagesToo) {
    testsupport::writeFile(dir_ / "a.jpg", jpeg());
    TDirectoryBrowser browser; // with the camera-raw plug-in set up
    EXPECT_EQ(listing(browser, dir_.path().string()), std::vector<std::string>{dir_.path().string() + "/a.jpg"});
}

} // namespace

// The folder lister: which entries are listed, in which order, with which
// paths, what happens to the current directory and to filescount.

#include "shared/DirectoryBrowserTool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// A small real JPEG image written with libjpeg.
std::string jpegBytes(int width = 8, int height = 6) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(x * 30);
            row[x * 3 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 40);
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return bytes;
}

const std::string& jpeg() {
    static const std::string bytes = jpegBytes();
    return bytes;
}

std::string pngBytes() {
    // A 1x1 RGB PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53,
        0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
        0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
        0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// Every test restores the directory it started in: listing changes it.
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
    for (const char* name : {"a.jpg", "B.jpg", "Zebra.jpg", "10.jpg", "2.jpg", "\xc3\xa9t\xc3\xa9.jpg", "z.jpg", "_x.jpg"})
        testsupport::writeFile(dir_ / name, jpeg());
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    const std::string folder = dir_.path().string() + "/";
    std::vector<std::string> expected;
    for (const char* name : {"10.jpg", "2.jpg", "B.jpg", "Zebra.jpg", "_x.jpg", "a.jpg", "z.jpg", "\xc3\xa9t\xc3\xa9.jpg"})
        expected.push_back(folder + name);
    EXPECT_EQ(listing(browser, dir_.path().string()), expected);
}

TEST_F(DirectoryBrowserTest, ListsImagesByContentAndSkipsEverythingElse) {
    struct Entry { const char* name; std::string bytes; bool listed; };
    const std::vector<Entry> entries = {
        {"photo.jpg", jpeg(), true},
        {"photo.pdf", jpeg(), true},                 // the content decides, not the extension
        {"image.png", pngBytes(), true},
        {".hidden.jpg", jpeg(), true},               // hidden files are listed
        {"noextension", jpeg(), true},
        {"quote\"and,comma.jpg", jpeg(), true},      // bound, not pasted into the statement
        {"blank name.jpg", jpeg(), true},
        {"notes.txt", "just some text\n", false},
        {"fake.jpg", "not an image at all", false},
        {"empty.jpg", "", false},
        {"document.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", false},
        {"movie.avi", std::string("RIFF\x24\x00\x00\x00" "AVI LIST", 16) + std::string(64, '\0'), false},
    };
    for (const auto& e : entries) testsupport::writeFile(dir_ / e.name, e.bytes);
    fs::create_directory(dir_ / "sub.jpg");          // a folder named like an image
    testsupport::writeFile(dir_ / "sub.jpg" / "inner.jpg", jpeg());
    ASSERT_EQ(mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0);   // must not block the listing

    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    std::vector<std::string> got = listing(browser, dir_.path().string());
    std::vector<std::string> expected;
    for (const auto& e : entries)
        if (e.listed) expected.push_back(dir_.path().string() + "/" + e.name);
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

TEST_F(DirectoryBrowserTest, RawPluginVariantListsImagesToo) {
    testsupport::writeFile(dir_ / "a.jpg", jpeg());
    TDirectoryBrowser browser;   // with the camera-raw plug-in set up
    EXPECT_EQ(listing(browser, dir_.path().string()), std::vector<std::string>{dir_.path().string() + "/a.jpg"});
}

} // namespace

/*
 * Checks the path helpers of platform/Paths.h against fixed cases and real files in temporary
 * folders. It covers splitting a path into folder, name and extension, swapping the extension, and
 * adding or dropping the trailing slash. It also covers making a path absolute against the current
 * folder, testing and making files and folders, locating the running program, turning file times
 * into day counts, and following symbolic links. The tests that change process-wide state, the
 * current folder or TZ, put it back before they end.
 */
#include "platform/Paths.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

using namespace platform;
using testsupport::TempDir;

// Each row gives a path and what the four splitters should return. The extension is taken from the
// last dot of the name only, so a dot in a folder (/a/b.dir/c) gives none. A name that is all
// extension (.bashrc) is replaced whole by changeFileExt, which gives /home/u/.jpg.
TEST(Paths, FileNameRoutines) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
        const char* toJpg;
    } cases[] = {
        {"/in/x.y.tif", "/in/", "x.y.tif", ".tif", "/in/x.y.jpg"},
        {"c.TXT", "", "c.TXT", ".TXT", "c.jpg"},
        {"/a/b.dir/c", "/a/b.dir/", "c", "", "/a/b.dir/c.jpg"},
        {"/a/b/", "/a/b/", "", "", "/a/b/.jpg"},
        {"/home/u/.bashrc", "/home/u/", ".bashrc", ".bashrc", "/home/u/.jpg"},
        {"name.", "", "name.", ".", "name.jpg"},
        {"", "", "", "", ".jpg"},
        {"/", "/", "", "", "/.jpg"},
        {"dir/with space/f g.png", "dir/with space/", "f g.png", ".png", "dir/with space/f g.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(extractFilePath(c.path), c.folder);
        EXPECT_EQ(extractFileName(c.path), c.name);
        EXPECT_EQ(extractFileExt(c.path), c.ext);
        // changeFileExt keeps everything before the extension: for /in/x.y.tif the extension is
        // .tif, so x.y stays and .jpg is appended.
        EXPECT_EQ(changeFileExt(c.path, ".jpg"), c.toJpg);
    }
    // An empty new extension only strips the old one.
    EXPECT_EQ(changeFileExt("/a/b.c", ""), "/a/b");
    EXPECT_EQ(includeTrailingPathDelimiter("/out"), "/out/");
    EXPECT_EQ(includeTrailingPathDelimiter("/out/"), "/out/");
    // An empty path stays empty rather than becoming the root.
    EXPECT_EQ(includeTrailingPathDelimiter(""), "");
    EXPECT_EQ(excludeTrailingPathDelimiter("/out/"), "/out");
    // The root alone keeps its slash, so it is never turned into an empty path.
    EXPECT_EQ(excludeTrailingPathDelimiter("/"), "/");
}

// The current folder is switched to a temporary one so relative names resolve to a known place.
// The expectations are built on the folder read back after the switch, not on dir.path().
TEST(Paths, ExpandFileNameResolvesAgainstTheCurrentDirectory) {
    TempDir dir;
    const std::string before = getCurrentDir();
    ASSERT_TRUE(setCurrentDir(dir.path().string()));
    const std::string cwd = getCurrentDir();
    EXPECT_EQ(expandFileName("a.ini"), cwd + "/a.ini");
    // Dot and dot-dot segments are folded away even though sub does not exist in the temporary
    // folder.
    EXPECT_EQ(expandFileName("./sub/../b.ini"), cwd + "/b.ini");
    // A trailing slash on the input survives the expansion.
    EXPECT_EQ(expandFileName("sub/"), cwd + "/sub/");
    // Doubled slashes collapse and each .. removes the segment before it: /x//y/./z/../w becomes
    // /x/y/w.
    EXPECT_EQ(expandFileName("/x//y/./z/../w"), "/x/y/w");
    // Going above the root stays at the root.
    EXPECT_EQ(expandFileName("/.."), "/");
    EXPECT_TRUE(setCurrentDir(before));
    EXPECT_EQ(getCurrentDir(), before);
    // An empty path and a folder that does not exist are both refused.
    EXPECT_FALSE(setCurrentDir(""));
    EXPECT_FALSE(setCurrentDir((dir / "missing").string()));
}

TEST(Paths, ExistenceAndFolders) {
    TempDir dir;
    testsupport::writeFile(dir / "f.jpg", "x");
    EXPECT_TRUE(fileExists((dir / "f.jpg").string()));
    EXPECT_FALSE(fileExists(dir.path().string())); // a folder is no file
    EXPECT_FALSE(fileExists((dir / "g.jpg").string()));
    EXPECT_FALSE(fileExists(""));
    EXPECT_TRUE(directoryExists(dir.path().string()));
    EXPECT_FALSE(directoryExists((dir / "f.jpg").string()));
    // forceDirectories makes every missing level at once, and it accepts a trailing slash on its
    // argument.
    EXPECT_TRUE(forceDirectories((dir / "a/b/c/").string()));
    EXPECT_TRUE(directoryExists((dir / "a/b/c").string()));
    EXPECT_TRUE(deleteFile((dir / "f.jpg").string()));
    // Deleting a file that is already gone reports failure.
    EXPECT_FALSE(deleteFile((dir / "f.jpg").string()));
    // deleteFile refuses a folder.
    EXPECT_FALSE(deleteFile((dir / "a").string()));
}

// The program's own folder plus its file name must rebuild the full executable path. So exeFolder
// ends in exactly the delimiter at which extractFileName splits.
TEST(Paths, OwnFolderEndsWithDelimiter) {
    const std::string folder = exeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + extractFileName(exePath()), exePath());
    EXPECT_TRUE(fileExists(exePath()));
}

// fileModificationTime yields a value for an existing file and none for a missing one.
// toLocalDateTime is then checked under TZ=UTC, so local time equals UTC and the expected numbers
// are fixed.
TEST(Paths, FileTimesAsLocalDateTime) {
    TempDir dir;
    testsupport::writeFile(dir / "t.txt", "x");
    const auto t = fileModificationTime((dir / "t.txt").string());
    ASSERT_TRUE(t.has_value());
    EXPECT_FALSE(fileModificationTime((dir / "none").string()).has_value());

    // TZ is saved, including whether it was set at all, so it can afterwards be restored or unset
    // exactly.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Results are days counted from 1899-12-30, with the time of day as a fraction. The Unix epoch
    // falls 25569 days later.
    EXPECT_DOUBLE_EQ(toLocalDateTime(std::timespec{0, 0}), 25569.0);
    // 1,999,999 ns is 1.999999 ms. It is cut to whole milliseconds, which gives 1 ms, or
    // 1/86400000 of a day.
    EXPECT_DOUBLE_EQ(toLocalDateTime(std::timespec{0, 1'999'999}), 25569.0 + 1.0 / 86400000.0); // below 1 ms dropped
    // 86400 + 43200 s is one and a half days, so the result is 25569 + 1.5 = 25570.5.
    EXPECT_DOUBLE_EQ(toLocalDateTime(std::timespec{86400 + 43200, 0}), 25570.5);
    // 2209161600 s is 25569 × 86400, exactly the days between the two starting points, so the
    // count reaches 0.
    EXPECT_DOUBLE_EQ(toLocalDateTime(std::timespec{-2209161600, 0}), 0.0); // 1899-12-30
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// Links at the end of a path are followed to where a file of that name would
// be written, a dangling link too; a loop is an error.
TEST(Paths, FollowLinksToWhereTheFileIs) {
    // Builds a file, an absolute and a relative link to it, a link to a link, a link to a name
    // that does not exist, and a link to itself.
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "in");
    testsupport::writeFile(dir / "in" / "a.jpg", "a");
    fs::create_symlink(dir / "in" / "a.jpg", dir / "abs");
    // A relative link target is read from the link's own folder, so rel points at dir/in/a.jpg.
    fs::create_symlink("in/a.jpg", dir / "rel");
    fs::create_symlink("rel", dir / "chain");
    fs::create_symlink("in/new.jpg", dir / "dangling");
    // loop names itself, so following it never ends.
    fs::create_symlink("loop", dir / "loop");
    const std::string d = dir.path().string() + "/";
    struct Case {
        std::string path;
        std::optional<std::string> end;
    };
    // A plain file or a missing name comes back unchanged. Each link is followed to its final
    // target, even a dangling one (in/new.jpg), and the loop gives no path.
    const Case cases[] = {
        {d + "in/a.jpg", d + "in/a.jpg"}, {d + "missing.jpg", d + "missing.jpg"}, {d + "abs", d + "in/a.jpg"},
        {d + "rel", d + "in/a.jpg"},      {d + "chain", d + "in/a.jpg"},          {d + "dangling", d + "in/new.jpg"},
        {d + "loop", std::nullopt},
    };
    for (const Case& c : cases) {
        // error is reset for each case. It must stay 0 whenever a path comes back, and be ELOOP
        // only for the loop.
        int error = 0;
        EXPECT_EQ(followLinks(c.path, &error), c.end) << c.path;
        EXPECT_EQ(error, c.end ? 0 : ELOOP) << c.path;
    }
}

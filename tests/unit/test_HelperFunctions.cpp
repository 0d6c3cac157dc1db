/*
 * Checks the shared helper functions: trimming the last four characters, quoting texts that hold a
 * blank, making unique temporary files under TMPDIR, finding the XDG configuration folders, and
 * turning file times into local date-times and comparing them. Tests that depend on the
 * environment change TMPDIR, XDG_CONFIG_DIRS, XDG_CONFIG_HOME, HOME or TZ only through EnvGuard.
 * Its destructor puts the earlier value back, so each test leaves the process environment as it
 * found it.
 */
#include "shared/HelperFunctions.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets (or removes) an environment variable for one scope.
class EnvGuard {
public:
    // The current value is saved before any change. A variable that was unset is remembered as
    // absent (old_ stays empty), so the destructor unsets it instead of setting it to an empty
    // text.
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Copying is refused because two guards for one variable would each restore it when destroyed.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    // This only points at the caller's text, which must outlive the guard; every use here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

// Texts of four characters or fewer become empty. The cut ignores where the dot is, so
// "photo.jpeg" loses "jpeg" and keeps its dot.
TEST(HelperFunctions, RemoveExtension4DropsTheLastFourCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"abc", ""},
        {".tif", ""},
        {"abcde", "a"},
        {"photo.jpeg", "photo."},
        {"/tmp/tmpAb12Cd.tif", "/tmp/tmpAb12Cd"},
        {"x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"}, // counted in characters
    };
    for (const auto& c : cases) {
        // This adds the input to any failure message, so the failing case can be told apart.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(removeExtension4(c.in), c.out);
    }
}

// Only a space triggers quoting, and a tab does not. Quotes already in the text are neither
// escaped nor stripped, so an already quoted path gets a second pair.
TEST(HelperFunctions, QuoteIfSpaceQuotesOnlyTextsWithABlank) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"/in/a.jpg", "/in/a.jpg"},
        {"/my photos/a.jpg", "\"/my photos/a.jpg\""},
        {"\"/my photos/a.jpg\"", "\"\"/my photos/a.jpg\"\""},
        {"tab\there", "tab\there"},
        {"say \"hi\"", "\"say \"hi\"\""},
        {" ", "\" \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quoteIfSpace(c.in), c.out);
    }
}

// The temporary folder is reached through a symbolic link so the test can check that names come
// back under the resolved folder, not the link.
TEST(HelperFunctions, TempNamesAreNewEmptyFilesInTheTemporaryFolder) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string realFolder = fs::canonical(dir / "real").string();

    EnvGuard tmp("TMPDIR", (dir / "link").string());
    // Each call creates its file, so two calls in a row must give different names, and both files
    // exist with size zero.
    const std::string a = getTempName();
    const std::string b = getTempName();
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::extractFilePath(name), realFolder + "/"); // the resolved, long form
        // rfind with position 0 returns 0 only when the name begins with "tmp".
        EXPECT_EQ(platform::extractFileName(name).rfind("tmp", 0), 0u);
        ASSERT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
    }

    // The helper reserves a plain temporary file and returns its name with ".tif" appended. The
    // .tif file does not exist, but dropping the last four characters gives back the reserved
    // file.
    const std::string tif = getTempTiffName();
    EXPECT_EQ(platform::extractFileExt(tif), ".tif");
    EXPECT_FALSE(fs::exists(tif));
    EXPECT_TRUE(fs::is_regular_file(removeExtension4(tif)));
}

// A TMPDIR naming a missing folder makes both functions throw EInOutError carrying the system's
// error text.
TEST(HelperFunctions, TempNameFailsWithInOutErrorWhenTheFolderIsMissing) {
    TempDir dir;
    EnvGuard tmp("TMPDIR", (dir / "missing").string());
    try {
        getTempName();
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.message(), "No such file or directory");
    }
    EXPECT_THROW(getTempTiffName(), EInOutError);
}

// canonical is used because /tmp may itself be a link. The file is removed by hand because no
// TempDir owns it.
TEST(HelperFunctions, TempNameDefaultsToTmp) {
    EnvGuard tmp("TMPDIR", std::nullopt);
    const std::string name = getTempName();
    EXPECT_EQ(platform::extractFilePath(name), fs::canonical("/tmp").string() + "/");
    fs::remove(name);
}

// The common folder is the first entry of XDG_CONFIG_DIRS with its trailing slash dropped; an
// unset or relative value gives /etc/xdg. The user folder is XDG_CONFIG_HOME, or else HOME plus
// /.config. Both are created when missing.
TEST(HelperFunctions, AppDataFoldersComeFromXdgAndAreCreated) {
    TempDir dir;
    {
        const std::string first = (dir / "common/xdg").string();
        EnvGuard dirs("XDG_CONFIG_DIRS", first + "/:/etc/xdg");
        EXPECT_EQ(getCommonAppDataFolder(), first);
        EXPECT_TRUE(fs::is_directory(first));
    }
    {
        EnvGuard dirs("XDG_CONFIG_DIRS", std::nullopt);
        EXPECT_EQ(getCommonAppDataFolder(), "/etc/xdg");
    }
    {
        EnvGuard dirs("XDG_CONFIG_DIRS", "relative/dir");
        EXPECT_EQ(getCommonAppDataFolder(), "/etc/xdg");
    }
    {
        const std::string home = (dir / "user/config").string();
        EnvGuard config("XDG_CONFIG_HOME", home);
        EXPECT_EQ(getUserAppDataFolder(), home);
        EXPECT_TRUE(fs::is_directory(home));
    }
    {
        EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
        EnvGuard home("HOME", (dir / "home").string());
        EXPECT_EQ(getUserAppDataFolder(), (dir / "home/.config").string());
        EXPECT_TRUE(fs::is_directory(dir / "home/.config"));
    }
}

TEST(HelperFunctions, FileTimesKeepTheirOrderAcrossTheEndOfSummerTime) {
    // New York, where summer time ended on 1 November 2026 at 06:00 UTC
    // (02:00 summer time became 01:00 standard time).
    struct ReadZone {
        ~ReadZone() { ::tzset(); }
    };
    // Members are built in declaration order and destroyed in reverse. The constructor body runs
    // tzset, so the new TZ is in effect before any conversion.
    struct Zone {
        ReadZone reread; // destroyed last: reads the zone that tz has put back
        EnvGuard tz{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
        Zone() { ::tzset(); }
    } zone;
    std::tm utc{};
    utc.tm_year = 2026 - 1900;
    utc.tm_mon = 10;
    utc.tm_mday = 1;
    utc.tm_hour = 5;
    utc.tm_min = 50;
    // timegm reads the fields as UTC, so 05:50 UTC is 01:50 at the summer offset of four hours
    // behind UTC.
    const std::time_t summer = ::timegm(&utc);   // 01:50 summer time
    const std::time_t winter = summer + 20 * 60; // 01:10 standard time, 20 minutes later
    const std::time_t july = summer - 120 * 86400;

    // Date-times count days, so one minute is 1/1440 of a day.
    constexpr double kMinute = 1.0 / 1440.0;
    const double a = fileTimeToLocalDateTime({summer, 0});
    const double b = fileTimeToLocalDateTime({winter, 0});
    // Converting each time with its own offset would make the clock go back 40 minutes (01:50 to
    // 01:10). The expected gap is the real 20 minutes, about 0.0139 days.
    EXPECT_NEAR(b - a, 20 * kMinute, 1e-9);
    EXPECT_NEAR(a - fileTimeToLocalDateTime({july, 0}), 120.0, 1e-9); // one offset for all times
    EXPECT_TRUE(fileTimeIsNewerThan({winter, 0}, {summer, 0}));
    EXPECT_FALSE(fileTimeIsNewerThan({summer, 0}, {winter, 0}));

    // The queue rule on real files: an input written after its target is newer.
    TempDir dir;
    const std::string target = (dir / "a.jpg").string();
    const std::string input = (dir / "a.tif").string();
    for (const auto& [path, time] : {std::pair{target, summer}, std::pair{input, winter}}) {
        testsupport::writeFile(path, "x");
        // Access and modification times are both set to the given whole second; flag 0 follows
        // links.
        const std::timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The input was written 20 minutes after its target in real time, even though its local clock
    // reading is earlier.
    EXPECT_TRUE(fileIsNewerThan(input, target));
    EXPECT_FALSE(fileIsNewerThan(target, input));
}

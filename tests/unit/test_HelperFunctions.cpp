#include "shared/HelperFunctions.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets (or removes) an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(HelperFunctions, RemoveExtension4DropsTheLastFourCharacters)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},           {"abc", ""},         {".tif", ""},            {"abcde", "a"},
        {"photo.jpeg", "photo."},                {"/tmp/tmpAb12Cd.tif", "/tmp/tmpAb12Cd"},
        {"x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "x"},   // counted in characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(removeExtension4(c.in), c.out);
    }
}

TEST(HelperFunctions, QuoteIfSpaceQuotesOnlyTextsWithABlank)
{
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

TEST(HelperFunctions, TempNamesAreNewEmptyFilesInTheTemporaryFolder)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string realFolder = fs::canonical(dir / "real").string();

    EnvGuard tmp("TMPDIR", (dir / "link").string());
    const std::string a = getTempName();
    const std::string b = getTempName();
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::extractFilePath(name), realFolder + "/");   // the resolved, long form
        EXPECT_EQ(platform::extractFileName(name).rfind("tmp", 0), 0u);
        ASSERT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
    }

    const std::string tif = getTempTiffName();
    EXPECT_EQ(platform::extractFileExt(tif), ".tif");
    EXPECT_FALSE(fs::exists(tif));
    EXPECT_TRUE(fs::is_regular_file(removeExtension4(tif)));
}

TEST(HelperFunctions, TempNameFailsWithInOutErrorWhenTheFolderIsMissing)
{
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

TEST(HelperFunctions, TempNameDefaultsToTmp)
{
    EnvGuard tmp("TMPDIR", std::nullopt);
    const std::string name = getTempName();
    EXPECT_EQ(platform::extractFilePath(name), fs::canonical("/tmp").string() + "/");
    fs::remove(name);
}

TEST(HelperFunctions, AppDataFoldersComeFromXdgAndAreCreated)
{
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

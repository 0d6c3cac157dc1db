// The file-time routines of the hot-folder server's queue rule: file times as
// local date-times to the millisecond, and "newer by at least a millisecond".

#include "shared/HelperFunctions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using testsupport::TempDir;

// Sets TZ for the scope of a test and puts the old value back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

constexpr double kMs = 1.0 / 86400000.0;
// 2000-01-01 00:00:00 UTC as seconds since 1970, and as days since 30 December 1899.
constexpr std::time_t k2000 = 946684800;
constexpr double kDays2000 = 36526.0;

TEST(FoldwatchFileTimes, FileTimeIsLocalDateTimeToTheMillisecond) {
    struct Case {
        const char* zone;
        long nanoseconds;
        double expected;
    };
    const Case cases[] = {
        {"UTC0", 0, kDays2000},
        {"UTC0", 123456789, kDays2000 + 123 * kMs}, // finer parts than a millisecond dropped
        {"UTC0", 999999, kDays2000},
        {"CET-1", 0, kDays2000 + 1.0 / 24.0},                    // one hour east of UTC
        {"EST5", 500000000, kDays2000 - 5.0 / 24.0 + 500 * kMs}, // the previous day, local
    };
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        const double got = fileTimeToLocalDateTime(std::timespec{k2000, c.nanoseconds});
        EXPECT_NEAR(got, c.expected, kMs / 100) << c.zone << " " << c.nanoseconds;
    }
}

class FoldwatchNewerThan : public ::testing::Test {
protected:
    std::string file(const std::string& name, std::time_t seconds, long nanoseconds) {
        const std::string path = (dir_ / name).string();
        testsupport::writeFile(path, "x");
        const std::timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    TimeZone zone_{"UTC0"};
    TempDir dir_;
};

TEST_F(FoldwatchNewerThan, OneMillisecondRule) {
    struct Case {
        long aNs;
        long bNs;
        bool newer;
    };
    const Case cases[] = {
        {1000000, 0, true},      // exactly one millisecond later
        {0, 0, false},           // the same time
        {900000, 100000, false}, // less than a millisecond, within one millisecond step: equal
        {1400000, 500000, true}, // 0.9 ms apart but in the next millisecond: counts as later
        {0, 1000000, false},     // older
        {999999, 0, false},
    };
    for (const Case& c : cases) {
        const std::string a = file("a.jpg", k2000 + 100, c.aNs);
        const std::string b = file("b.jpg", k2000 + 100, c.bNs);
        EXPECT_EQ(fileIsNewerThan(a, b), c.newer) << c.aNs << " vs " << c.bNs;
    }
    const std::string a = file("a.jpg", k2000 + 101, 0);
    const std::string b = file("b.jpg", k2000 + 100, 999000000);
    EXPECT_TRUE(fileIsNewerThan(a, b));
    EXPECT_FALSE(fileIsNewerThan(b, a));
}

TEST_F(FoldwatchNewerThan, MissingFiles) {
    const std::string present = file("a.jpg", k2000, 0);
    const std::string missing = (dir_ / "gone.jpg").string();
    EXPECT_FALSE(fileIsNewerThan(missing, present)); // nothing to be newer
    EXPECT_TRUE(fileIsNewerThan(present, missing));  // a target that vanished: the input counts as newer
    EXPECT_FALSE(fileIsNewerThan(missing, missing));
}

} // namespace

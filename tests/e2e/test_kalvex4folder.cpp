// The batch runner kalvex4folder with the real engine beside it: usage text,
// error lines, the progress log, the outputs (checked with ImageMagick's
// identify and tiffinfo), deletion of the inputs, and failed runs.

#include "test_kalvex4folder_support.h"
#include "unit/test_foldwatch_support.h"
#include "workflow/FileStamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace k4f;
using testsupport::binPath;
using testsupport::run;
using testsupport::splitLines;
using testsupport::TempDir;

class Kalvex4FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(binPath("kalvex4folder"))) << "kalvex4folder is not built";
        ASSERT_TRUE(fs::exists(binPath("kalvex"))) << "the engine kalvex is not built";
        in_ = dir_.path() / "in";
        out_ = dir_.path() / "out";
        fs::create_directories(in_);
        fs::create_directories(out_);
        config_ = dir_.path() / "config.ini";
    }

    testsupport::RunResult runner(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {batchProgram().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunOptions options;
        options.cwd = dir_.path();
        // Inputs may be deleted as soon as they are written, unless a test
        // says otherwise.
        options.env["KALVEX_SETTLE_MS"] = settle_;
        return run(argv, options);
    }

    // The pixels of a picture, as ImageMagick reads them.
    static std::string pixelSignature(const fs::path& path) {
        return testsupport::toolOutput({"identify", "-format", "%#", path.string()});
    }

    std::string inText() const { return in_.string() + "/"; }
    std::string outText() const { return out_.string() + "/"; }

    TempDir dir_;
    fs::path in_, out_, config_;
    std::string settle_ = "0";
};

TEST_F(Kalvex4FolderTest, WithoutArgumentsPrintsTheUsageText) {
    auto r = runner({});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> expected = {
        "",  title(),
        "",  "kalvex4folder.exe : Process all images from input folder to output folder. ",
        "",  "How to use: ",
        " ", " kalvex4folder.exe config.ini ",
        " ", "How to use in silent mode:  ",
        " ", " kalvex4folder.exe config.ini /silent",
        " "};
    EXPECT_EQ(splitLines(r.out), expected);
}

// Every name is relative to the test's folder, where the runner runs: a
// switch written with "/" would name a file in the root folder, which may
// exist ("-" marks a switch as well).
TEST_F(Kalvex4FolderTest, ArgumentsThatNameNoConfigurationFile) {
    const std::string error = "Exception: Not valid configuration file";
    const std::vector<std::string> normal = {"", "", title(), "", error};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"missing.ini"}, normal},
        {{"-MakeTemplate"}, normal},           // no switch of its own here: a path
        {{"-silent"}, {error}},                // silent, and the configuration path
        {{"missing.ini", "/SILENT"}, {error}}, // error lines print in silent mode
        {{"in"}, normal},                      // a folder is no configuration file
    };
    for (const auto& c : cases) {
        auto r = runner(c.args);
        EXPECT_EQ(r.status, 1) << c.args.front();
        EXPECT_EQ(splitLines(r.out), c.lines) << c.args.front();
    }
}

TEST_F(Kalvex4FolderTest, DeleteInputMustReadAsBoolean) {
    for (const std::string value : {"yes", ""}) {
        writeConfig(config_, in_.string(), out_.string(), value);
        writeJpeg(in_ / "a.jpg");
        auto r = runner({config_.string()});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> expected = {"", "", title(), "",
                                                   "EConvertError: '" + value + "' is not a valid boolean value"};
        EXPECT_EQ(splitLines(r.out), expected);
        EXPECT_TRUE(fs::is_empty(out_));
    }
}

TEST_F(Kalvex4FolderTest, FolderErrorsFollowTheEchoLines) {
    fs::create_symlink(in_, dir_.path() / "link");
    fs::create_directories(in_ / "sub");
    struct Case {
        std::string in, out, message;
    };
    const std::vector<Case> cases = {
        {(dir_.path() / "nothere").string(), out_.string(), "Input folder does not exists"},
        {(dir_.path() / "nothere").string(), (dir_.path() / "neither").string(), "Input folder does not exists"},
        {"", out_.string(), "Input folder does not exists"},
        {in_.string(), (dir_.path() / "neither").string(), "Output folder does not exists"},
        {in_.string(), inText(), "Input and output folders are same"},
        {inText(), inText(), "Input and output folders are same"},
        {in_.string(), (in_ / "sub" / "..").string(), "Input and output folders are same"},
        {in_.string(), (dir_.path() / "link").string(), "Input and output folders are same"},
    };
    writeJpeg(in_ / "a.jpg");
    for (const auto& c : cases) {
        writeConfig(config_, c.in, c.out);
        auto r = runner({config_.string()});
        EXPECT_EQ(r.status, 1) << c.in << " " << c.out;
        auto in = c.in.empty() || c.in.back() == '/' ? c.in : c.in + "/";
        auto out = c.out.empty() || c.out.back() == '/' ? c.out : c.out + "/";
        auto expected = headLines(config_.string(), in, out, ".jpg", false);
        expected.push_back("Exception: " + c.message);
        EXPECT_EQ(splitLines(r.out), expected) << c.in << " " << c.out;
        EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    }
    // A configuration file without the keys: the empty input folder.
    testsupport::writeFile(config_, "[Other]\r\nkey=1\r\n");
    auto r = runner({config_.string()});
    ASSERT_FALSE(splitLines(r.out).empty());
    EXPECT_EQ(splitLines(r.out).back(), "Exception: Input folder does not exists");
}

TEST_F(Kalvex4FolderTest, EmptyInputFolderEndsWithReady) {
    testsupport::writeFile(in_ / "notes.txt", "no image here");
    fs::create_directories(in_ / "sub");
    writeJpeg(in_ / "sub" / "nested.jpg");
    writeConfig(config_, in_.string(), out_.string());
    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), inText(), outText(), ".jpg", false),
                                         {"", "No images to process in input folder"},
                                         closingLines()}));
}

TEST_F(Kalvex4FolderTest, CorrectsEveryImageInNameOrder) {
    writeJpeg(in_ / "a.jpg", 64, 48);
    writeJpeg(in_ / "B.jpg", 32, 24);
    writeTiff(in_ / "photo.TIF", 40, 30);
    testsupport::writeFile(in_ / "readme.txt", "text");
    fs::create_directories(in_ / "sub.jpg");
    writeJpeg(in_ / "sub.jpg" / "inner.jpg");
    writeConfig(config_, in_.string(), out_.string());

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(splitLines(r.out),
              concat({headLines(config_.string(), inText(), outText(), ".jpg", false),
                      countLines(3),
                      {"1/3  B.jpg ---> B.jpg ", "2/3  a.jpg ---> a.jpg ", "3/3  photo.TIF ---> photo.jpg "},
                      closingLines()}));
    EXPECT_EQ(identifyImage(out_ / "B.jpg"), "JPEG 32x24");
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 64x48");
    EXPECT_EQ(identifyImage(out_ / "photo.jpg"), "JPEG 40x30");
    EXPECT_FALSE(fs::exists(out_ / "inner.jpg"));
    // Nothing is deleted when deletion is off.
    for (const char* name : {"a.jpg", "B.jpg", "photo.TIF"}) EXPECT_TRUE(fs::exists(in_ / name)) << name;
}

TEST_F(Kalvex4FolderTest, FormatTifAndDeletionAfterSuccess) {
    writeJpeg(in_ / "scan.jpeg");
    writeJpeg(in_ / "noextension");
    writeJpeg(in_ / "a.b.jpg");
    writeConfig(config_, in_.string(), out_.string(), "true", "TIF");

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string in = inText();
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), in, outText(), ".tif", true),
                                         countLines(3),
                                         {"1/3  a.b.jpg ---> a.b.tif ", " Removed " + in + "a.b.jpg", "",
                                          "2/3  noextension ---> noextension.tif ", " Removed " + in + "noextension",
                                          "", "3/3  scan.jpeg ---> scan.tif ", " Removed " + in + "scan.jpeg", ""},
                                         closingLines()}));
    for (const char* name : {"a.b.tif", "noextension.tif", "scan.tif"}) {
        EXPECT_EQ(identifyImage(out_ / name), "TIFF 64x48") << name;
        EXPECT_EQ(run({"tiffinfo", (out_ / name).string()}).status, 0) << name;
    }
    EXPECT_TRUE(fs::is_empty(in_));
}

TEST_F(Kalvex4FolderTest, ClosedLogPipeEndsTheRunWithStatusOneAndKeepsTheInput) {
    // The log goes to a pipe whose reader has already left, so the first log line
    // fails: the runner ends with status 1 (not killed by a signal), and the input stays.
    writeJpeg(in_ / "a.jpg");
    writeConfig(config_, in_.string(), out_.string(), "TRUE", "JPG");
    testsupport::RunOptions options;
    options.stdoutReaderGone = true;
    auto r = run({binPath("kalvex4folder").string(), config_.string()}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_FALSE(fs::exists(out_ / "a.jpg"));
}

TEST_F(Kalvex4FolderTest, CorruptImageIsReportedAndKept) {
    writeJpeg(in_ / "good.jpg");
    writeCorruptJpeg(in_ / "broken.jpg");
    writeConfig(config_, in_.string(), out_.string(), "1");

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 1);
    const std::string in = inText();
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), in, outText(), ".jpg", true),
                                         countLines(2),
                                         {"1/2  broken.jpg ---> broken.jpg ", " Failed " + in + "broken.jpg", "",
                                          "2/2  good.jpg ---> good.jpg ", " Removed " + in + "good.jpg", ""},
                                         closingLines()}));
    EXPECT_TRUE(fs::exists(in_ / "broken.jpg"));
    EXPECT_FALSE(fs::exists(out_ / "broken.jpg"));
    EXPECT_FALSE(fs::exists(in_ / "good.jpg"));
    EXPECT_EQ(identifyImage(out_ / "good.jpg"), "JPEG 64x48");

    // In silent mode the failed image is the one line printed.
    r = runner({config_.string(), "/silent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Failed " + in + "broken.jpg\n");
    EXPECT_TRUE(fs::exists(in_ / "broken.jpg"));
}

// A failed run's line stays as it was; why it failed is the engine's own
// error line, passed on on standard error, also in silent mode.
TEST_F(Kalvex4FolderTest, TheEnginesErrorLineSaysWhyARunFailed) {
    writeJpeg(in_ / "a.jpg");
    writeJpeg(in_ / "b.jpg");
    writeConfig(config_, in_.string(), out_.string(), "TRUE", "jpeg"); // the engine takes JPG only
    const std::string why = "Exception: Output file extension should be: .jpg /.tif /.png /.psd /.bmp";
    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), inText(), outText(), ".jpeg", true),
                                         countLines(2),
                                         {"1/2  a.jpg ---> a.jpeg ", " Failed " + inText() + "a.jpg", "",
                                          "2/2  b.jpg ---> b.jpeg ", " Failed " + inText() + "b.jpg", ""},
                                         closingLines()}));
    EXPECT_EQ(r.err, why + "\n" + why + "\n");
    r = runner({config_.string(), "/silent"});
    EXPECT_EQ(r.out, " Failed " + inText() + "a.jpg\n Failed " + inText() + "b.jpg\n");
    EXPECT_EQ(r.err, why + "\n" + why + "\n");
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(in_ / "b.jpg"));
}

TEST_F(Kalvex4FolderTest, InputsSharingOneOutputAreNotDeleted) {
    writeJpeg(in_ / "a.jpg", 64, 48);
    writeTiff(in_ / "a.tif", 40, 30);
    writeJpeg(in_ / "b.jpg", 32, 24);
    writeConfig(config_, in_.string(), out_.string(), "TRUE");

    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(splitLines(r.out),
              concat({headLines(config_.string(), inText(), outText(), ".jpg", true),
                      countLines(3),
                      {"1/3  a.jpg ---> a.jpg ",
                       " Kept " + inText() + "a.jpg (another input has the same output " + outText() + "a.jpg)", "",
                       "2/3  a.tif ---> a.jpg ",
                       " Kept " + inText() + "a.tif (another input has the same output " + outText() + "a.jpg)", "",
                       "3/3  b.jpg ---> b.jpg ", " Removed " + inText() + "b.jpg", ""},
                      closingLines()}));
    EXPECT_TRUE(fs::exists(in_ / "a.jpg"));
    EXPECT_TRUE(fs::exists(in_ / "a.tif"));
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 40x30"); // the later run's output
}

TEST_F(Kalvex4FolderTest, WithDeletionOnAnOutputWhoseInputIsGoneIsNeverOverwritten) {
    writeConfig(config_, in_.string(), out_.string(), "TRUE");
    writeJpeg(in_ / "IMG_0001.jpg", 64, 48);
    auto first = runner({config_.string(), "/silent"});
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_FALSE(fs::exists(in_ / "IMG_0001.jpg"));
    const std::string output = testsupport::readFile(out_ / "IMG_0001.jpg");

    // A later run meets another photograph of the same name.
    writeTiff(in_ / "IMG_0001.tif", 40, 30);
    auto second = runner({config_.string()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(splitLines(second.out), concat({headLines(config_.string(), inText(), outText(), ".jpg", true),
                                              countLines(1),
                                              {"1/1  IMG_0001.tif ---> IMG_0001.jpg ",
                                               " Not processed " + inText() + "IMG_0001.tif (its output " + outText() +
                                                   "IMG_0001.jpg exists and may be the only copy of a deleted input)",
                                               ""},
                                              closingLines()}));
    EXPECT_EQ(testsupport::readFile(out_ / "IMG_0001.jpg"), output);
    EXPECT_EQ(identifyImage(in_ / "IMG_0001.tif"), "TIFF 40x30");
}

// A run that corrected an input but kept it, because it had changed just
// before: a later run, once it has settled, deletes it without running it
// again, as its output says it was made from that very file.
TEST_F(Kalvex4FolderTest, AnInputKeptByOneRunIsDeletedByALaterOne) {
    if (!fwtest::userAttributesWork(out_)) GTEST_SKIP() << "no user extended attributes here";
    writeJpeg(in_ / "a.jpg");
    writeConfig(config_, in_.string(), out_.string(), "TRUE");
    settle_ = "600000";
    auto first = runner({config_.string()});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find(" Kept " + inText() + "a.jpg (it changed less than 600 seconds before its run"),
              std::string::npos)
        << first.out;
    const auto output = workflow::stampOf((out_ / "a.jpg").string());
    ASSERT_TRUE(output);

    settle_ = "0";
    auto later = runner({config_.string()});
    EXPECT_EQ(later.status, 0) << later.out;
    EXPECT_EQ(splitLines(later.out), concat({headLines(config_.string(), inText(), outText(), ".jpg", true),
                                             countLines(1),
                                             {"1/1  a.jpg ---> a.jpg ", " Removed " + inText() + "a.jpg", ""},
                                             closingLines()}));
    EXPECT_FALSE(fs::exists(in_ / "a.jpg"));
    EXPECT_EQ(workflow::stampOf((out_ / "a.jpg").string()), output); // the same file: not run again
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 64x48");
}

// A copier that preallocates the whole file and fills it in pieces: a run
// that reads it half-way corrects half a picture (a bitmap whose missing
// rows read as black) and keeps it, as it has just changed. Once the copy is
// complete, a later run corrects it again and replaces that output, and
// deletes it once it has settled.
TEST_F(Kalvex4FolderTest, ACopyCompletedAfterItsRunIsCorrectedAgain) {
    if (!fwtest::userAttributesWork(in_, true)) GTEST_SKIP() << "no user extended attributes or birth times here";
    writeConfig(config_, in_.string(), out_.string(), "TRUE");
    writeJpeg(dir_.path() / "whole.jpg", 640, 480, 40);
    const fs::path whole = dir_.path() / "whole.bmp";
    testsupport::toolOutput({"convert", (dir_.path() / "whole.jpg").string(), whole.string()});
    const std::string bytes = testsupport::readFile(whole);
    const fs::path reference = dir_.path() / "reference.jpg";
    ASSERT_EQ(run({binPath("kalvex").string(), whole.string(), reference.string(), config_.string(), "/silent"}).status,
              0);

    const fs::path input = in_ / "photo.bmp";
    std::string half = bytes.substr(0, bytes.size() / 2);
    half.resize(bytes.size(), '\0');
    testsupport::writeFile(input, half);
    settle_ = "600000";
    auto first = runner({config_.string(), "/silent"});
    ASSERT_TRUE(fs::exists(out_ / "photo.jpg")) << first.out;
    const std::string halfPicture = pixelSignature(out_ / "photo.jpg");
    EXPECT_NE(halfPicture, pixelSignature(reference));

    // The copier completes the file in place.
    {
        const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::size_t at = bytes.size() / 2;
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size() - at));
        ::close(fd);
    }
    auto second = runner({config_.string(), "/silent"});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(pixelSignature(out_ / "photo.jpg"), pixelSignature(reference));
    EXPECT_EQ(testsupport::readFile(input), bytes);

    settle_ = "0";
    auto last = runner({config_.string(), "/silent"});
    EXPECT_EQ(last.status, 0) << last.out;
    EXPECT_EQ(last.out, "");
    EXPECT_FALSE(fs::exists(input));
    EXPECT_EQ(pixelSignature(out_ / "photo.jpg"), pixelSignature(reference));
}

// A removal cut short by a crash leaves its input under a private name: the
// next run puts it back under its name and corrects it; the private name is
// never an input of its own.
TEST_F(Kalvex4FolderTest, AnInputLeftByAnInterruptedRemovalIsPutBack) {
    writeJpeg(in_ / ".kalvex-removing.AbC123.a.jpg");
    writeConfig(config_, in_.string(), out_.string());
    auto r = runner({config_.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(splitLines(r.out), concat({headLines(config_.string(), inText(), outText(), ".jpg", false),
                                         countLines(1),
                                         {"1/1  a.jpg ---> a.jpg "},
                                         closingLines()}));
    EXPECT_EQ(identifyImage(in_ / "a.jpg"), "JPEG 64x48");
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 64x48");
    EXPECT_EQ(std::distance(fs::directory_iterator(in_), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
}

TEST_F(Kalvex4FolderTest, PathsWithBlanks) {
    const fs::path in = dir_.path() / "my photos";
    const fs::path out = dir_.path() / "corrected photos";
    fs::create_directories(in);
    fs::create_directories(out);
    writeJpeg(in / "holiday 1.jpg");
    const fs::path config = dir_.path() / "my config.ini";
    writeConfig(config, in.string(), out.string());

    auto r = runner({config.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(splitLines(r.out),
              concat({headLines(config.string(), in.string() + "/", out.string() + "/", ".jpg", false),
                      countLines(1),
                      {"1/1  holiday 1.jpg ---> holiday 1.jpg "},
                      closingLines()}));
    EXPECT_EQ(identifyImage(out / "holiday 1.jpg"), "JPEG 64x48");
}

TEST_F(Kalvex4FolderTest, SilentSwitchAnywhere) {
    writeJpeg(in_ / "a.jpg");
    writeConfig(config_, in_.string(), out_.string(), "TRUE");
    auto r = runner({config_.string(), "-SILENT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(identifyImage(out_ / "a.jpg"), "JPEG 64x48");
    EXPECT_FALSE(fs::exists(in_ / "a.jpg"));

    // Error lines are printed all the same.
    writeConfig(config_, (dir_.path() / "gone").string(), out_.string());
    r = runner({config_.string(), "/silent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Exception: Input folder does not exists\n");
}

} // namespace

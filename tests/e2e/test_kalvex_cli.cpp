// End-to-end tests of the engine's command line: usage text, template mode,
// switches, the progress logs of an automatic and a configured run, every
// error line with its exit status, and how input and output paths are taken.

#include "test_kalvex_support.h"

using namespace kalvextest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::vector<std::string> kUsage = {
    title(),
    "How to use: ",
    " ",
    " kalvex.exe input.file  output.file config.ini | AUTOMATIC",
    " ",
    "How to use in silent mode [Does not print output to screen]:",
    " ",
    " kalvex.exe input.file  output.file config.ini | AUTOMATIC /silent",
    " ",
    "How to generate template configuration file: ",
    " ",
    " kalvex.exe /MakeTemplate filename",
    " ",
    "Supported output formats: ",
    "JPEG [.jpg]   TIFF [.tif]  PNG [.png]  BMP [.bmp] PSD [.psd]",
    "PSD  files are saved with two layers:  Improved image / Original image  ",
};

std::vector<std::string> withLeadingEmpty(std::vector<std::string> lines) {
    lines.insert(lines.begin(), "");
    return lines;
}

// The log of a successful run up to and including "1. Input image loaded".
std::vector<std::string> runHead(const std::string& in, const std::string& cfg, const std::string& out) {
    return {"",
            "",
            title() + ":",
            "",
            "Input file: " + in,
            "",
            "Configuration file: " + cfg,
            "",
            "Output file: " + out,
            "",
            "- START -",
            "",
            "1. Input image loaded"};
}

std::vector<std::string> runTail() {
    return {"", "2. Processing input image", "", "3. Saving output image", "", "- READY -", ""};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class KalvexCli : public ::testing::Test {
protected:
    void SetUp() override { makePhoto(dir / "in.jpg", 400, 300); }
    TempDir dir;
};

} // namespace

TEST_F(KalvexCli, UsageTextForNoArgumentOrOne) {
    struct Case {
        std::vector<std::string> args;
        bool leadingEmpty;
    };
    const Case cases[] = {
        {{}, true},
        {{"in.jpg"}, true},
        // "/silent" alone: the usage is printed all the same, but the empty line
        // before it was written while silent mode was on.
        {{"/silent"}, false},
        {{"-SILENT"}, false},
        // A double dash makes no switch: one argument, usage with its empty line.
        {{"--silent"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        RunResult r = kalvex(c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, joinLines(c.leadingEmpty ? withLeadingEmpty(kUsage) : kUsage));
        EXPECT_EQ(testsupport::splitLines(r.out).size(), c.leadingEmpty ? 17u : 16u);
    }
}

TEST_F(KalvexCli, TemplateHasExactBytes) {
    const std::string expected = readFile(testsupport::sourcePath("tests/data/PromazeConfig_template.ini"));
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 245);

    struct Case {
        std::vector<std::string> args;
        std::string printed;
        std::string file;
    };
    const std::string cwd = fs::canonical(dir.path()).string();
    const Case cases[] = {
        {{"/MakeTemplate", "t.ini"}, "t.ini", "t.ini"},
        {{"-maketemplate", "t2.ini", "in.jpg", "out.jpg"}, "t2.ini", "t2.ini"},
        // The template's name is argument 2, whatever it holds.
        {{"name.ini", "-MakeTemplate"}, "-MakeTemplate", "-MakeTemplate"},
        {{"/MakeTemplate"}, cwd + "/PromazeConfig.ini", "PromazeConfig.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        RunResult r = kalvex(c.args, cwd);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, joinLines({"", title() + ":", "", "Configuration template saved to:", c.printed}));
        if (!c.file.empty()) {
            EXPECT_EQ(readFile(dir / c.file), expected);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.jpg")); // template mode processes nothing
}

TEST_F(KalvexCli, TemplateThatCannotBeCreatedIsAnError) {
    RunResult r = kalvex({"/MakeTemplate", "missing-folder/t.ini"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const auto lines = testsupport::splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("EFCreateError: ", 0), 0u) << lines.back();
}

TEST_F(KalvexCli, AutomaticRunLog) {
    RunResult r = kalvex({"in.jpg", "out.jpg", "AUTOMATIC"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, joinLines(concat(runHead("in.jpg", "AUTOMATIC", "out.jpg"), runTail())));
    EXPECT_EQ(sizeOf(dir / "out.jpg"), "400x300");
    EXPECT_EQ(identify(dir / "out.jpg", "%m"), "JPEG");
    // Default quality 95.
    EXPECT_EQ(identify(dir / "out.jpg", "%Q"), "95");
}

TEST_F(KalvexCli, SilentRunPrintsNothing) {
    RunResult r = kalvex({"in.jpg", "out.png", "AUTOMATIC", "/Silent"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(identify(dir / "out.png", "%m"), "PNG");
}

TEST_F(KalvexCli, ConfiguredRunLog) {
    writeFile(dir / "cfg.ini",
              "[ColorCorrection]\r\nintensity=50\r\neq1=10\r\neq10=-5\r\nexposure=5\r\ncontrast=-3\r\n"
              "[Resize]\r\nlandscapeWidth=200\r\n"
              "[Crop]\r\ncropx=1\r\ncropy=1\r\n"
              "[Sharpen]\r\nsharpness=30\r\n"
              "[JpegSettings]\r\njpegquality=90\r\njpegoptimized=TRUE\r\njpegprogressive=TRUE\r\n");
    RunResult r = kalvex({"in.jpg", "out.jpg", "cfg.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> block = {
        "",
        "Adjustments - - - - - - - - - - - - - -",
        "",
        "Automatic color correction : Enabled",
        "Correction intensity : 50 %",
        "Color-EQ : 10 0 0 0 0 0 0 0 0 -5",
        "Exposure : 5 ",
        "Contrast : -3 ",
        "",
        "Resize : 400x300 -> 200x150 [pixels]",
        "Crop to ratio : 1/1",
        "",
        "Sharpness : 30%",
        "",
        "JPEG Quality: 90% ",
        "JPEG Baseline Optimized",
        "JPEG Interlaced Progressive",
        "",
        "- - - - - - - - - - - - - - - - - - - -",
    };
    EXPECT_EQ(r.out, joinLines(concat(concat(runHead("in.jpg", "cfg.ini", "out.jpg"), block), runTail())));
    // 400x300 resized to 200x150, then cut to the centred 150x150 square.
    EXPECT_EQ(sizeOf(dir / "out.jpg"), "150x150");
    EXPECT_EQ(identify(dir / "out.jpg", "%Q"), "90");
    EXPECT_EQ(exifTag(dir / "out.jpg", "EncodingProcess"), "Progressive DCT, Huffman coding");
}

// A configuration that sets nothing: the adjustments block shows the defaults
// that the run then uses, and the picture is the one of an automatic run,
// whose settings are the engine's own defaults.
TEST_F(KalvexCli, EmptyConfigurationRunsWithTheDefaults) {
    writeFile(dir / "empty.ini", "");
    const std::vector<std::string> head = {
        "",
        "Adjustments - - - - - - - - - - - - - -",
        "",
        "Automatic color correction : Enabled",
        "Correction intensity : 100 %",
        "Color-EQ : 0 0 0 0 0 0 0 0 0 0",
        "Exposure : 0 ",
        "Contrast : 0 ",
        "",
    };
    const std::vector<std::string> end = {"", "- - - - - - - - - - - - - - - - - - - -"};
    struct Case {
        std::string output;
        std::vector<std::string> formatLines;
    };
    const std::vector<Case> cases = {
        {"out.png", {}},
        {"out.jpg", {"", "JPEG Quality: 95% "}},
        {"out.tif", {"", "TIFF Compression: FALSE% "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        RunResult r = kalvex({"in.jpg", c.output, "empty.ini"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::vector<std::string> block = concat(concat(head, c.formatLines), end);
        EXPECT_EQ(r.out, joinLines(concat(concat(runHead("in.jpg", "empty.ini", c.output), block), runTail())));
    }
    EXPECT_EQ(identify(dir / "out.jpg", "%Q"), "95");
    EXPECT_EQ(identify(dir / "out.tif", "%C"), "None");

    EXPECT_EQ(kalvex({"in.jpg", "auto.png", "AUTOMATIC"}, dir.path()).status, 0);
    RunResult same = testsupport::run(
        {"compare", "-metric", "AE", (dir / "auto.png").string(), (dir / "out.png").string(), "null:"});
    EXPECT_EQ(same.err, "0");
}

// Every error line of a run, with exit status 1 and no output file.
TEST_F(KalvexCli, ErrorLinesAndExitStatus) {
    writeFile(dir / "doc.pdf", "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    writeFile(dir / "broken.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13) + "garbage");
    fs::create_directory(dir / "sub");
    auto config = [&](const std::string& name, const std::string& text) {
        writeFile(dir / name, text);
        return name;
    };
    struct Case {
        std::vector<std::string> args;
        std::string errorLine;
        std::string output; // must not exist afterwards
    };
    const std::string integerError = "EConvertError: ''abc'' is not a valid integer value";
    const Case cases[] = {
        {{"doc.pdf", "out.jpg", "AUTOMATIC"}, "Exception: Input image format not supported", "out.jpg"},
        {{"missing.jpg", "out.jpg", "AUTOMATIC"}, "Exception: Input image format not supported", "out.jpg"},
        {{"in.jpg", "nofolder/out.jpg", "AUTOMATIC"}, "Exception: Folder for output file does not exists", ""},
        {{"in.jpg", "out.gif", "AUTOMATIC"},
         "Exception: Output file extension should be: .jpg /.tif /.png /.psd /.bmp",
         "out.gif"},
        {{"in.jpg", "out.jpeg", "AUTOMATIC"},
         "Exception: Output file extension should be: .jpg /.tif /.png /.psd /.bmp",
         "out.jpeg"},
        {{"in.jpg", "out.jpg", "missing.ini"}, "Exception: Not valid configuration file", "out.jpg"},
        {{"in.jpg", "out.jpg", "automatic"}, "Exception: Not valid configuration file", "out.jpg"},
        {{"in.jpg", "out.jpg", "sub"}, "Exception: Not valid configuration file", "out.jpg"},
        {{"in.jpg", "out.jpg"}, "Exception: Not valid configuration file", "out.jpg"},
        {{"in.jpg", "out.jpg", config("xmp.ini", "[XMP]\nxmpFileName=nothing.xmp\n")},
         "Exception: XMP file not found",
         "out.jpg"},
        {{"in.jpg", "out.jpg", config("icc.ini", "[ColorManagement]\niccprofile=nothing.icc\n")},
         "Exception: ICC profile file not found",
         "out.jpg"},
        {{"in.jpg", "out.jpg", config("int.ini", "[ColorCorrection]\nintensity=abc\n")}, integerError, "out.jpg"},
        {{"in.jpg", "out.jpg", config("empty.ini", "[ColorCorrection]\nintensity=\n")},
         "EConvertError: '''' is not a valid integer value",
         "out.jpg"},
        {{"in.jpg", "out.jpg", config("bool.ini", "[ColorCorrection]\nautoWB=maybe\n")},
         "EConvertError: 'maybe' is not a valid boolean value",
         "out.jpg"},
        // A NUL byte in a value shows in the line, which goes on to its end.
        {{"in.jpg", "out.jpg", config("nulint.ini", std::string("[ColorCorrection]\nintensity=2\0x\n", 32))},
         "EConvertError: ''2\\0x'' is not a valid integer value",
         "out.jpg"},
        {{"in.jpg", "out.jpg", config("nulbool.ini", std::string("[ColorCorrection]\nautoWB=TR\0UE\n", 31))},
         "EConvertError: 'TR\\0UE' is not a valid boolean value",
         "out.jpg"},
        // A resize beyond the largest picture names the limit.
        {{"in.jpg", "out.jpg", config("huge.ini", "[Resize]\nscale=100000\n")},
         "EInOutError: Cannot resize the picture to 400000 x 300000 pixels: a picture may have at most "
         "268435456 pixels and 1000000 a side",
         "out.jpg"},
        {{"in.jpg", "out.jpg", config("crop.ini", "[Crop]\ncropx=1\ncropy=00\n")},
         "EZeroDivide: Floating point division by zero",
         "out.jpg"},
        {{"broken.jpg", "out.jpg", "AUTOMATIC"}, "", "out.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args[0] + " " + c.args[1] + " " + c.args[2] : c.args[0]);
        RunResult r = kalvex(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << r.out;
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        if (!c.errorLine.empty())
            EXPECT_EQ(lines.back(), c.errorLine);
        else
            EXPECT_NE(lines.back().find(": "), std::string::npos) << lines.back();
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.output));
        }
        // Only our own fixtures are left: no partial or temporary files.
        for (const std::string& name : entries(dir.path())) EXPECT_NE(name.front(), '.') << name;
    }
}

TEST_F(KalvexCli, ErrorsBeforeAndAfterTheFileLines) {
    // Status 3 with two arguments: the three file lines, then the error.
    RunResult r = kalvex({"in.jpg", "out.jpg"}, dir.path());
    EXPECT_EQ(r.out, joinLines({"", "", title() + ":", "", "Input file: in.jpg", "", "Configuration file: ", "",
                                "Output file: out.jpg", "Exception: Not valid configuration file"}));
    // "-silent" as argument 3 is the configuration argument and silences the run:
    // only the error line is printed. (Written with "/" it would name a file of
    // the root folder, which may exist.)
    r = kalvex({"in.jpg", "out.jpg", "-silent"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Exception: Not valid configuration file\n");
    r = kalvex({"in.jpg", "out.gif", "AUTOMATIC", "/silent"}, dir.path());
    EXPECT_EQ(r.out, "Exception: Output file extension should be: .jpg /.tif /.png /.psd /.bmp\n");
}

TEST_F(KalvexCli, ConversionErrorComesRightAfterTheEnabledLine) {
    writeFile(dir / "cfg.ini", "[ColorCorrection]\nintensity=\n");
    RunResult r = kalvex({"in.jpg", "out.jpg", "cfg.ini"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const auto lines = testsupport::splitLines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Automatic color correction : Enabled");
}

// Input and output paths are taken from the caller's folder; the log prints
// them as given; a bare output name means the caller's folder.
TEST_F(KalvexCli, RelativeAndAbsolutePaths) {
    TempDir elsewhere;
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "pics");
    makePhoto(dir / "pics" / "a.jpg", 64, 48);
    const std::string absIn = (dir / "pics" / "a.jpg").string();
    struct Case {
        std::vector<std::string> args;
        fs::path expectedOutput;
    };
    const Case cases[] = {
        // Relative input, output in another folder.
        {{"in.jpg", (elsewhere / "photo.jpg").string(), "AUTOMATIC"}, elsewhere / "photo.jpg"},
        // Absolute input, relative output in a subfolder: written once, into sub/.
        {{absIn, "sub/a.png", "AUTOMATIC"}, dir / "sub" / "a.png"},
        // Both absolute.
        {{absIn, (elsewhere / "b.tif").string(), "AUTOMATIC"}, elsewhere / "b.tif"},
        // A bare output name: the current folder.
        {{"pics/a.jpg", "bare.bmp", "AUTOMATIC"}, dir / "bare.bmp"},
        // A relative input with "..", and a relative output with a folder.
        {{"../" + dir.path().filename().string() + "/in.jpg", "sub/../sub/c.jpg", "AUTOMATIC"}, dir / "sub" / "c.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " -> " + c.args[1]);
        RunResult r = kalvex(c.args, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_GE(lines.size(), 9u);
        EXPECT_EQ(lines[4], "Input file: " + c.args[0]);
        EXPECT_EQ(lines[8], "Output file: " + c.args[1]);
        EXPECT_TRUE(fs::exists(c.expectedOutput)) << c.expectedOutput;
    }
    EXPECT_FALSE(fs::exists(dir / "sub" / "sub"));
}

// A relative configuration file is taken in the output folder.
TEST_F(KalvexCli, ConfigurationIsTakenInTheOutputFolder) {
    fs::create_directories(dir / "out");
    writeFile(dir / "out" / "cfg.ini", "[Rotate]\nangle=90\n");
    RunResult r = kalvex({"in.jpg", "out/r.jpg", "cfg.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Rotate : 90 degrees clockwise\n"), std::string::npos);
    EXPECT_EQ(sizeOf(dir / "out" / "r.jpg"), "300x400");
    // The same name beside the input only does not count.
    writeFile(dir / "only-here.ini", "[Rotate]\nangle=90\n");
    r = kalvex({"in.jpg", "out/r2.jpg", "only-here.ini"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testsupport::splitLines(r.out).back(), "Exception: Not valid configuration file");
}

TEST_F(KalvexCli, UpperCaseJpgExtensionWritesJpeg) {
    RunResult r = kalvex({"in.jpg", "OUT.JPG", "AUTOMATIC"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(identify(dir / "OUT.JPG", "%m"), "JPEG");
}

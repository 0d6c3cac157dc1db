// The configuration parser: its key table, the INI reader with its lookup by
// name, and the engine's parameter check with its status codes.

#include "shared/ConfigParser.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// ---------------------------------------------------------------- the table

TEST(ConfigTable, EngineTableHas51RowsIn18ContiguousSectionsInOrder) {
    // The table is taken straight from engineAdjustmentTable, with no parser around it, so only
    // the table's own content is checked here.
    const TAdjustmentTable table = engineAdjustmentTable();
    ASSERT_EQ(table.size(), 51u);

    // A group is pushed only when it differs from the previous row's, so a section split into two
    // runs would show up twice and fail the comparison below.
    std::vector<std::string> sections;
    std::set<std::string> names;
    for (const Tadjustment& row : table) {
        if (sections.empty() || sections.back() != row.group) sections.push_back(row.group);
        // Names are compared upper-cased because readvalue finds keys in any letter case, so
        // "autoWB" and "AUTOWB" would be one key; insert(...).second is false for such a repeat.
        EXPECT_TRUE(names.insert(platform::upperCase(row.name)).second) << "duplicate key " << row.name;
    }
    const std::vector<std::string> expected = {"ColorCorrection", "Resize",      "Resolution",  "Rotate",
                                               "Straighten",      "Flip",        "Crop",        "Sharpen",
                                               "Soften",          "DeNoise",     "UnSharpMask", "MotionBlur",
                                               "ColorManagement", "XMP",         "Folders",     "OutputFormat",
                                               "JpegSettings",    "TiffSettings"};
    // Each section comes once, so the list of changes equals the list of sections.
    EXPECT_EQ(sections, expected);
}

// One expected row of the table; index is 1-based, so {23, "dpi", ...} is checked against
// rows[22].
struct RowCase {
    int index; // 1-based position in the table
    const char* name;
    const char* group;
    const char* defaultValue;
    const char* initialValue;
};

// Every row whose initial value differs from its default, and a sample of the others.
const RowCase kRowCases[] = {
    {1, "autoWB", "ColorCorrection", "TRUE", "true"},
    {2, "autoExposure", "ColorCorrection", "TRUE", "true"},
    {3, "intensity", "ColorCorrection", "100", "100"},
    {13, "eq10", "ColorCorrection", "0", "0"},
    {15, "contrast", "ColorCorrection", "0", "0"},
    {16, "xsize", "Resize", "0", "0"},
    {22, "landscapeWidth", "Resize", "0", "0"},
    {23, "dpi", "Resolution", "0", "72"},
    {24, "angle", "Rotate", "0", "0"},
    {25, "autoRotate", "Rotate", "TRUE", "0"},
    {26, "strAngle", "Straighten", "0", "0"},
    {27, "horizontal", "Flip", "FALSE", "0"},
    {28, "vertical", "Flip", "FALSE", "0"},
    {29, "cropx", "Crop", "0", "0"},
    {30, "cropy", "Crop", "0", "0"},
    {31, "sharpness", "Sharpen", "0", "0"},
    {33, "deNoiseAmount", "DeNoise", "0", "0"},
    {35, "usmRadius", "UnSharpMask", "4", "0"},
    {36, "usmThreshold", "UnSharpMask", "5", "0"},
    {37, "mbEnabled", "MotionBlur", "FALSE", "FALSE"},
    {39, "mbDistance", "MotionBlur", "8", "0"},
    {40, "iccprofile", "ColorManagement", "", ""},
    {41, "renderingIntent", "ColorManagement", "PERCEPTUAL", "PERCEPTUAL"},
    {42, "useBlackPoint", "ColorManagement", "FALSE", "false"},
    {43, "xmpFileName", "XMP", "", ""},
    {44, "inputfolder", "Folders", "", ""},
    {46, "deleteinput", "Folders", "FALSE", ""},
    {47, "format", "OutputFormat", "JPG", ""},
    {48, "jpegquality", "JpegSettings", "95", ""},
    {49, "jpegoptimized", "JpegSettings", "FALSE", ""},
    {50, "jpegprogressive", "JpegSettings", "FALSE", ""},
    {51, "tiffcompression", "TiffSettings", "FALSE", ""},
};

TEST(ConfigTable, RowsHoldTheirSectionDefaultAndInitialValue) {
    TConfigParser parser;
    const auto& rows = parser.rows();
    ASSERT_EQ(rows.size(), 51u);
    for (const RowCase& c : kRowCases) {
        SCOPED_TRACE(c.name);
        // at() throws on an index past the end, which fails the test instead of reading outside
        // the table.
        const Tadjustment& row = rows.at(static_cast<std::size_t>(c.index - 1));
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.group, c.group);
        EXPECT_EQ(row.defaultValue, c.defaultValue);
        // value is the initial value before any readSettings, so dpi holds "72" here although its
        // default is "0".
        EXPECT_EQ(row.value, c.initialValue);
    }
    // The count compares strings case-sensitively: it takes in the 13 rows with other text (dpi,
    // autoRotate, the Flip pair, the three UnSharpMask and MotionBlur numbers, deleteinput and the
    // five output rows) plus 3 whose only difference is letter case ("TRUE" against "true" for
    // autoWB, autoExposure and useBlackPoint), 16 in all.
    int differing = 0;
    for (const Tadjustment& row : rows) differing += row.value != row.defaultValue;
    EXPECT_EQ(differing, 16);
}

// The help texts are compared exactly, so leading, trailing and doubled blanks are part of the
// expected strings.
TEST(ConfigTable, HelpTextsKeepTheirBlanks) {
    TConfigParser parser;
    const auto& rows = parser.rows();
    // rows[2] is intensity, rows[22] dpi, rows[50] tiffcompression and rows[40] renderingIntent.
    EXPECT_EQ(rows[2].whatis, " Color correction intensity. How much [%]  colors of  improved image are visible.");
    EXPECT_EQ(rows[22].whatvalues, " 1 - [dpi] : Default = (not used) ");
    EXPECT_EQ(rows[50].whatvalues, "FALSE / LZW / RLE ");
    EXPECT_EQ(rows[40].whatvalues,
              "PERCEPTUAL / RELATIVE COLORIMETRIC / ABSOLUTE COLORIMETRIC / SATURATION : Default = PERCEPTUAL");
}

// ---------------------------------------------------------------- reader

void expectListError(const TConfigParser& parser, const std::string& name) {
    // Any other exception type leaves this block and fails the test; FAIL() is reached only when
    // readvalue returns normally.
    try {
        parser.readvalue(name);
        FAIL() << "no error for " << name;
    } catch (const EListError& e) {
        EXPECT_STREQ(e.className(), "EListError");
        // The message is the same for every failing name, so it does not tell which name was
        // asked.
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
}

// Lookup works only after a read: before readSettings even a key of the table fails, and after it
// unknown names and the empty name still do.
TEST(ConfigReader, ReadvalueFailsBeforeTheFirstReadAndForUnknownNames) {
    TempDir dir;
    TConfigParser parser;
    expectListError(parser, "autoWB");
    // CRLF line endings; the test further down uses LF only, so both are accepted.
    writeFile(dir / "c.ini", "[ColorCorrection]\r\nautoWB=FALSE\r\n");
    parser.readSettings((dir / "c.ini").string());
    EXPECT_EQ(parser.readvalue("autoWB"), "FALSE");
    expectListError(parser, "automatic");
    expectListError(parser, "");
}

TEST(ConfigReader, ValuesDefaultsCaseAndSections) {
    TempDir dir;
    // Longer than the 2,047 characters a value keeps, to show the cut.
    const std::string longValue(3000, 'x');
    writeFile(dir / "c.ini",
              "; a comment\r\n"
              "[colorcorrection]\r\n"
              "AUTOWB = FALSE\r\n"
              "intensity=  55  \r\n"
              "[Flip]\r\n"
              "horizontal=\r\n"
              "vertical=\"TRUE\"\r\n"
              "[Resize]\r\n"
              "dpi=300\r\n" // dpi belongs to [Resolution]: not found here
              "[MOTIONBLUR]\r\n"
              "mbAngle=45\r\n"
              "[XMP]\r\n"
              "xmpFileName=" +
                  longValue + "\r\n");
    TConfigParser parser;
    // The rows are filled by this read, not by the constructor.
    parser.readSettings((dir / "c.ini").string());

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"autoWB", "FALSE"},                            // section and key in another letter case
        {"intensity", "55"},                            // blanks around the value removed
        {"horizontal", ""},                             // present without value: empty, not the default
        {"vertical", "TRUE"},                           // one pair of quotes dropped
        {"dpi", "0"},                                   // under the wrong section: default
        {"mbangle", "45"},                              // asked in another letter case
        {"MBANGLE", "45"},    {"autoExposure", "TRUE"}, // missing key: default
        {"usmRadius", "4"},   {"iccprofile", ""},
        {"format", "JPG"},    {"xmpFileName", std::string(2047, 'x')}, // cut to 2,047 characters
    };
    // Each name is printed on failure, since many cases share this one loop.
    for (const Case& c : cases) {
        EXPECT_EQ(parser.readvalue(c.name), c.expected) << c.name;
    }
}

// Without a file every key gets its default, not its initial value: dpi reads "0" here, not "72".
TEST(ConfigReader, MissingFileGivesEveryDefaultAndRereadReplacesValues) {
    TempDir dir;
    TConfigParser parser;
    parser.readSettings((dir / "missing.ini").string());
    for (const Tadjustment& row : parser.rows()) {
        EXPECT_EQ(parser.readvalue(row.name), row.defaultValue) << row.name;
    }

    writeFile(dir / "a.ini", "[Crop]\ncropx=16\ncropy=9\n");
    parser.readSettings((dir / "a.ini").string());
    EXPECT_EQ(parser.readvalue("cropx"), "16");
    writeFile(dir / "b.ini", "[Crop]\ncropx=4\n");
    // A second read replaces every value: cropy, absent from b.ini, falls back to its default "0"
    // instead of keeping the 9 from a.ini.
    parser.readSettings((dir / "b.ini").string());
    EXPECT_EQ(parser.readvalue("cropx"), "4");
    EXPECT_EQ(parser.readvalue("cropy"), "0");
}

// The table passed to the constructor replaces the engine table, and each row's group names the
// section it is read from.
TEST(ConfigReader, BuildsOverAnyKeyTable) {
    TempDir dir;
    const TAdjustmentTable table = {
        adjustmentRow("automatic", "TRUE", "", "", "ColorCorrection"),
        adjustmentRow("sharpness", "0", "", "", "Sharpness"),
        adjustmentRow("outputfolder", "", "", "", "Folders"),
        adjustmentRow("format", "JPG", "", "", "OutputFormat"),
    };
    TConfigParser parser(table);
    ASSERT_EQ(parser.rows().size(), 4u);
    writeFile(dir / "c.ini", "[Sharpen]\nsharpness=50\n[Folders]\noutputfolder=/data/out\n");
    parser.readSettings((dir / "c.ini").string());
    // The file writes [Sharpen], but this table puts sharpness under Sharpness, so the value 50 is
    // not found.
    EXPECT_EQ(parser.readvalue("sharpness"), "0"); // its section here is Sharpness
    EXPECT_EQ(parser.readvalue("OutputFolder"), "/data/out");
    EXPECT_EQ(parser.readvalue("format"), "JPG");
    // autoWB is a key of the engine table only, so this parser treats it as unknown.
    expectListError(parser, "autoWB"); // not in this table
}

// ---------------------------------------------------------------- parameter check

const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\0');

// checkParameters changes the current directory, so SetUp saves it and TearDown puts it back; each
// test starts in in/.
class CheckParameters : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = fs::current_path();
        // Canonical, so comparisons with fs::current_path, which gives the resolved path, hold
        // even when the temporary folder is reached through links.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "in");
        fs::create_directories(root_ / "out");
        writeFile(root_ / "in" / "photo.jpg", kJpegBytes);
        // doc.jpg and clip.jpg carry image names, but the check refuses their content: status 1 in
        // the cases below.
        writeFile(root_ / "in" / "doc.jpg", "%PDF-1.4\n%\xE2\xE3\n1 0 obj\n");
        writeFile(root_ / "in" / "clip.jpg", std::string("RIFF\x10\0\0\0AVI LIST", 16));
        // The configuration file lies in out/ only; the cases below show it is looked for relative
        // to the output folder.
        writeFile(root_ / "out" / "c.ini", "[Rotate]\nangle=90\n");
        fs::current_path(root_ / "in");
    }
    void TearDown() override { fs::current_path(saved_); }

    // Absolute path under the test root, so the output argument does not depend on the current
    // directory.
    std::string p(const std::string& relative) const { return (root_ / relative).string(); }

    TempDir dir_;
    fs::path saved_;
    fs::path root_;
};

TEST_F(CheckParameters, StatusCodesAndTheirPrecedence) {
    struct Case {
        const char* what;
        std::string input, output, config;
        int status;
        const char* outputext;
    };
    const std::string good = "photo.jpg"; // relative to the caller's folder (in/)
    // Statuses: 0 passed, 1 input, 2 output folder, 22 output extension, 3 configuration. The last
    // rows show the order when several fail: 3 before 22, 22 before 2, 2 before 1.
    const Case cases[] = {
        {"all good", good, p("out/x.JPG"), "AUTOMATIC", 0, ".jpg"},
        {"tif", good, p("out/x.tif"), "AUTOMATIC", 0, ".tif"},
        {"png psd bmp", good, p("out/x.Bmp"), "AUTOMATIC", 0, ".bmp"},
        {"psd", good, p("out/x.psd"), "AUTOMATIC", 0, ".psd"},
        {"png", good, p("out/x.png"), "AUTOMATIC", 0, ".png"},
        {"config relative to the output folder", good, p("out/x.jpg"), "c.ini", 0, ".jpg"},
        {"config absolute", good, p("out/x.jpg"), p("out/c.ini"), 0, ".jpg"},
        {"missing input", "nothere.jpg", p("out/x.jpg"), "AUTOMATIC", 1, ".jpg"},
        {"pdf input", "doc.jpg", p("out/x.jpg"), "AUTOMATIC", 1, ".jpg"},
        {"avi input", "clip.jpg", p("out/x.jpg"), "AUTOMATIC", 1, ".jpg"},
        {"missing output folder", good, p("nope/x.jpg"), "AUTOMATIC", 2, ".jpg"},
        {"jpeg extension", good, p("out/x.jpeg"), "AUTOMATIC", 22, ".jpeg"},
        {"tiff extension", good, p("out/x.TIFF"), "AUTOMATIC", 22, ".tiff"},
        {"gif extension", good, p("out/x.gif"), "AUTOMATIC", 22, ".gif"},
        {"no extension", good, p("out/x"), "AUTOMATIC", 22, ""},
        {"dot only in the folder", good, p("out/") + "../out/x", "AUTOMATIC", 22, ""},
        {"automatic in lower case", good, p("out/x.jpg"), "automatic", 3, ".jpg"},
        {"empty config", good, p("out/x.jpg"), "", 3, ".jpg"},
        {"config is a folder", good, p("out/x.jpg"), p("out"), 3, ".jpg"},
        {"2 over 1", "nothere.jpg", p("nope/x.jpg"), "AUTOMATIC", 2, ".jpg"},
        {"22 over 2 and 1", "nothere.jpg", p("nope/x.gif"), "AUTOMATIC", 22, ".gif"},
        {"3 over 22, 2 and 1", "nothere.jpg", p("nope/x.gif"), "none.ini", 3, ".gif"},
        {"3 over 1", "doc.jpg", p("out/x.jpg"), "none.ini", 3, ".jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A passed check leaves the current directory in out/, where the relative "photo.jpg"
        // would not be found, so each case starts in in/ again.
        fs::current_path(root_ / "in");
        // A new parser per case, so outputext cannot carry over from the case before.
        TConfigParser parser;
        EXPECT_EQ(parser.checkParameters(c.input, c.output, c.config), c.status);
        // outputext is set even when the status is not 0, lower-cased (".TIFF" gives ".tiff") and
        // empty without an extension; in "../out/x" the dots of ".." do not count as one.
        EXPECT_EQ(parser.outputext, c.outputext);
    }
}

TEST_F(CheckParameters, EntersTheOutputFolderAndGivesAbsolutePaths) {
    TConfigParser parser;
    // The output "../out/x.jpg" is read from in/, and "c.ini" is then found in out/.
    ASSERT_EQ(parser.checkParameters("photo.jpg", "../out/x.jpg", "c.ini"), 0);
    EXPECT_EQ(fs::current_path(), root_ / "out");
    // The input and output still name the files the caller meant.
    EXPECT_EQ(fs::path(parser.inputPath), root_ / "in" / "photo.jpg");
    EXPECT_TRUE(fs::exists(parser.inputPath));
    // weakly_canonical because outputPath may keep a ".." segment; it only has to be absolute and
    // lead to out/x.jpg.
    EXPECT_EQ(fs::weakly_canonical(parser.outputPath), root_ / "out" / "x.jpg");
    EXPECT_TRUE(fs::path(parser.outputPath).is_absolute());
    // A bare configuration name is then read from the output folder.
    parser.readSettings("c.ini");
    EXPECT_EQ(parser.readvalue("angle"), "90");
}

TEST_F(CheckParameters, BareOutputNameMeansTheCurrentFolder) {
    TConfigParser parser;
    // An empty configuration file passes: only its presence is checked.
    writeFile(root_ / "in" / "local.ini", "");
    EXPECT_EQ(parser.checkParameters("photo.jpg", "result.png", "local.ini"), 0);
    // With no folder in the output name the current directory stays in/, and outputPath is made
    // absolute from there.
    EXPECT_EQ(fs::current_path(), root_ / "in");
    EXPECT_EQ(fs::path(parser.outputPath), root_ / "in" / "result.png");
    EXPECT_EQ(parser.outputext, ".png");
}

TEST_F(CheckParameters, ConfigurationIsLookedForInTheOutputFolderOnly) {
    // A file of the configuration's name in the caller's folder does not count.
    writeFile(root_ / "in" / "only-here.ini", "");
    TConfigParser parser;
    // Only in/ holds only-here.ini; the output folder out/ does not, so status 3.
    EXPECT_EQ(parser.checkParameters("photo.jpg", p("out/x.jpg"), "only-here.ini"), 3);

    // "automatic" passes when a file of that name lies in the output folder.
    writeFile(root_ / "out" / "automatic", "");
    // Back to in/ so that "photo.jpg" is found there, whatever directory the first call left.
    fs::current_path(root_ / "in");
    // Lower-case "automatic" is taken as a file name, so it passes once out/ holds a file of that
    // name.
    EXPECT_EQ(parser.checkParameters("photo.jpg", p("out/x.jpg"), "automatic"), 0);
}

TEST_F(CheckParameters, FailedFolderChangeLeavesTheCurrentDirectory) {
    TConfigParser parser;
    // The output folder does not exist, so status 2, the current directory stays in/, and
    // outputext is still ".jpg".
    EXPECT_EQ(parser.checkParameters("photo.jpg", p("nope/x.jpg"), "AUTOMATIC"), 2);
    EXPECT_EQ(fs::current_path(), root_ / "in");
    EXPECT_EQ(parser.outputext, ".jpg");
}

} // namespace

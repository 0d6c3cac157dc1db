// The configuration template and the two other table listings, byte by byte.

#include "shared/ConfigParser.h"

#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::sourcePath;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Every line, the last included, ends with CR LF, matching the files debugsettings writes. An
// empty list gives an empty text.
std::string joinCrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Saving writes exactly the reference file's bytes and leaves no temporary or backup file beside
// it.
TEST(ConfigTemplate, SavedTemplateEqualsTheReferenceFileByteForByte) {
    TempDir dir;
    TConfigParser parser;
    parser.makeTemplate();
    ASSERT_EQ(parser.templateLines.size(), 245u);
    const fs::path file = dir / "PromazeConfig.ini";
    parser.saveTemplate(file.string());
    const std::string saved = readFile(file);
    const std::string reference = readFile(sourcePath("tests/data/PromazeConfig_template.ini"));
    EXPECT_EQ(saved, reference);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ConfigTemplate, ShapeOfTheTemplate) {
    TConfigParser parser;
    parser.makeTemplate();
    // makeTemplate replaces templateLines rather than appending to them.
    parser.makeTemplate(); // a second call gives the same lines, not twice as many
    const std::vector<std::string>& t = parser.templateLines;
    ASSERT_EQ(t.size(), 245u);
    EXPECT_EQ(t[2], ";Add value to each adjustment or remove it. ");
    const std::vector<std::string> firstSection = {
        " ",
        "[ColorCorrection]",
        "autoWB=TRUE",
        ";autoWB = Enable or disable Kalvex automatic white balance corrention",
        ";Values : TRUE / FALSE : Default = TRUE",
        " "};
    EXPECT_EQ(std::vector<std::string>(t.begin() + 5, t.begin() + 11), firstSection);
    int headers = 0;
    for (const std::string& line : t) {
        EXPECT_FALSE(line.empty());
        if (line.front() == '[') ++headers;
    }
    // No line is empty (blank lines hold a single space), and there are 18 headers in all.
    EXPECT_EQ(headers, 18);
    EXPECT_NE(std::find(t.begin(), t.end(), "iccprofile="), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "xmpFileName="), t.end());
    EXPECT_EQ(t.back(), " ");
    // The last row ends the list, so its name=default line sits four from the end, followed by two
    // comments and a blank.
    EXPECT_EQ(t[t.size() - 4], "tiffcompression=FALSE");
}

// A header is written whenever a row's group differs from the previous row's, so "One" returning
// after "Two" gets a second header. An empty table leaves only the 5 leading lines.
TEST(ConfigTemplate, HeadersFollowGroupChanges) {
    TConfigParser empty(TAdjustmentTable{});
    empty.makeTemplate();
    EXPECT_EQ(empty.templateLines.size(), 5u);

    const TAdjustmentTable table = {
        adjustmentRow("a", "1", "A", "va", "One"),
        adjustmentRow("b", "", "B", "vb", "Two"),
        adjustmentRow("c", "3", "C", "vc", "One"),
    };
    TConfigParser parser(table);
    parser.makeTemplate();
    const std::vector<std::string> tail(parser.templateLines.begin() + 5, parser.templateLines.end());
    // The third argument goes into the name comment, the fourth into the values line, and an empty
    // default gives "b=".
    const std::vector<std::string> expected = {" ", "[One]", "a=1", ";a = A", ";Values : va", " ",
                                               " ", "[Two]", "b=",  ";b = B", ";Values : vb", " ",
                                               " ", "[One]", "c=3", ";c = C", ";Values : vc", " "};
    EXPECT_EQ(tail, expected);
}

TEST(ConfigTemplate, CallTextListing) {
    TConfigParser parser;
    parser.makeTemplate();
    parser.makeTemplateNEW();
    const std::vector<std::string>& t = parser.templateLines;
    // makeTemplateNEW keeps the 5 leading lines and writes 7 lines for each of the 51 rows: 5 +
    // 357 = 362.
    ASSERT_EQ(t.size(), 5u + 7u * 51u);
    EXPECT_EQ(t[4], " ");
    const std::vector<std::string> first = {"self.addAdjustment(",
                                            "'autoWB',",
                                            "'TRUE',",
                                            "'ColorCorrection',",
                                            "'TRUE / FALSE : Default = TRUE',",
                                            "'Enable or disable Kalvex automatic white balance corrention');",
                                            " "};
    EXPECT_EQ(std::vector<std::string>(t.begin() + 5, t.begin() + 12), first);
    // Row 40, iccprofile: an empty default between the quotes.
    EXPECT_EQ(t[5 + 7 * 39 + 1], "'iccprofile',");
    EXPECT_EQ(t[5 + 7 * 39 + 2], "'',");
}

TEST(ConfigTemplate, DebugSettingsWritesTheCurrentValues) {
    TempDir dir;
    TConfigParser parser;
    const fs::path before = dir / "before.txt";
    parser.debugsettings(before.string());
    std::vector<std::string> initial;
    for (const Tadjustment& row : parser.rows()) initial.push_back(row.value);
    const std::string bytes = readFile(before);
    EXPECT_EQ(bytes, joinCrLf(initial));
    // Three initial values with CR LF: 6 + 6 + 5 = 17 bytes.
    EXPECT_EQ(bytes.substr(0, 17), "true\r\ntrue\r\n100\r\n");

    writeFile(dir / "c.ini", "[Resolution]\ndpi=300\n");
    // The file sets only dpi, the row at index 22; the rows it does not name read their defaults.
    parser.readSettings((dir / "c.ini").string());
    const fs::path after = dir / "after.txt";
    // The large filler would leave extra lines behind if the write did not truncate the file.
    writeFile(after, std::string(100000, 'z')); // an existing file is replaced
    parser.debugsettings(after.string());
    const std::vector<std::string> lines = testsupport::splitLines(readFile(after));
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[22], "300");
    EXPECT_EQ(lines[24], "TRUE"); // autoRotate: now its default
    EXPECT_EQ(lines[50], "FALSE");
}

TEST(ConfigTemplate, SaveIntoAMissingFolderRaisesCreateErrorNamingTheFile) {
    TempDir dir;
    TConfigParser parser;
    parser.makeTemplate();
    const std::string name = (dir / "nope" / "t.ini").string();
    try {
        parser.saveTemplate(name);
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.className(), "EFCreateError");
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    // A path naming a folder also fails to open for writing, and no file is created inside it.
    EXPECT_THROW(parser.debugsettings(dir.path().string()), EFCreateError); // a folder
    EXPECT_TRUE(fs::is_directory(dir.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(ConfigTemplate, DefaultNameIsInTheCurrentDirectory) {
    TempDir dir;
    const fs::path saved = fs::current_path();
    // The current directory is restored right after the call and before any check. The expected
    // name uses canonical because the temporary folder's path may pass through links.
    fs::current_path(dir.path());
    const std::string shown = defaultTemplateDisplayName();
    fs::current_path(saved);
    EXPECT_EQ(shown, fs::canonical(dir.path()).string() + "/PromazeConfig.ini");
    EXPECT_STREQ(kDefaultTemplateName, "PromazeConfig.ini");
}

} // namespace

/*
 * Unit tests for IniFile reading a profile: section and key names match in any letter case, only
 * the first section of a name is searched, blanks around keys and values are dropped, one pair of
 * matching quotes is removed, and values are cut to 2047 characters. Most cases read the shared
 * kFile text, written into a fresh TempDir; others write their own files. A missing path, a folder
 * or an empty path leaves loaded() false, and every read then returns its default.
 */
#include "platform/IniFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using platform::IniFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Passed as the default so a missing key can be told apart from a present but empty value.
const char* const kDefault = "<default>";

struct ReadCase {
    const char* section;
    const char* key;
    std::string expected; // kDefault: the default comes back
};

// CRLF line ends throughout. autoWB appears twice in the first section and the first value counts;
// the second section, [COLORCORRECTION], differs only in case, so none of its keys are reached.
const char* const kFile =
    "; a comment line\r\n"
    "orphan=before any section\r\n"
    "[ColorCorrection]\r\n"
    "autoWB=FALSE\r\n"
    "  intensity   =   80   \r\n"
    "exposure=\r\n"
    "contrast = \t\r\n"
    "eq1=\"quoted value\"\r\n"
    "eq2='single quoted'\r\n"
    "eq3=\"mismatched'\r\n"
    "eq4=\"\"\r\n"
    "eq5=\"\r\n"
    "eq6=\"\"inner\"\"\r\n"
    "eq7=  \" blanks kept inside \"  \r\n"
    "eq8=a=b\r\n"
    "eq9 has no equals sign\r\n"
    ";eq10=commented out\r\n"
    "autoWB=second occurrence\r\n"
    "\r\n"
    "[ flip ]\r\n"
    "HORIZONTAL=TRUE\r\n"
    "[Resize]\r\n"
    "vertical=TRUE\r\n"
    "[COLORCORRECTION]\r\n"
    "intensity=from the second section\r\n"
    "eq10=only in the second section\r\n";

} // namespace

// The quoting cases: mismatched quotes stay (eq3), a lone quote stays (eq5), only the outer pair
// goes (eq6), blanks inside quotes stay (eq7), and only the first equals sign splits (eq8). Lines
// without an equals sign or starting with a semicolon give no key, and a key before any section
// cannot be read even with an empty section name.
TEST(IniFile, ReadsValuesWithTheProfileRules) {
    TempDir dir;
    writeFile(dir / "c.ini", kFile);
    IniFile ini((dir / "c.ini").string());
    EXPECT_TRUE(ini.loaded());

    const ReadCase cases[] = {
        {"ColorCorrection", "autoWB", "FALSE"},
        {"colorcorrection", "AUTOWB", "FALSE"}, // names in any letter case
        {"ColorCorrection", "intensity", "80"}, // blanks around key and value
        {"ColorCorrection", "exposure", ""},    // present but empty: empty, not default
        {"ColorCorrection", "contrast", ""},    // only blanks and a tab
        {"ColorCorrection", "eq1", "quoted value"},
        {"ColorCorrection", "eq2", "single quoted"},
        {"ColorCorrection", "eq3", "\"mismatched'"},
        {"ColorCorrection", "eq4", ""},
        {"ColorCorrection", "eq5", "\""},
        {"ColorCorrection", "eq6", "\"inner\""}, // one pair only
        {"ColorCorrection", "eq7", " blanks kept inside "},
        {"ColorCorrection", "eq8", "a=b"},
        {"ColorCorrection", "eq9 has no equals sign", kDefault},
        {"ColorCorrection", "eq9", kDefault},
        {"ColorCorrection", ";eq10", kDefault},
        {"ColorCorrection", "eq10", kDefault}, // first section of a name only
        {"Flip", "horizontal", "TRUE"},        // blanks inside the brackets
        {"Flip", "vertical", kDefault},        // key of another section
        {"Resize", "vertical", "TRUE"},
        {"Resize", "horizontal", kDefault},
        {"Crop", "cropx", kDefault}, // missing section
        {"", "orphan", kDefault},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.readString(c.section, c.key, kDefault), c.expected);
    }
    // valueExists is true for a key with an empty value.
    EXPECT_TRUE(ini.valueExists("COLORCORRECTION", "exposure"));
    EXPECT_FALSE(ini.valueExists("Flip", "vertical"));
    EXPECT_TRUE(ini.sectionExists("resize"));
    EXPECT_FALSE(ini.sectionExists("Crop"));
}

// readSections gives names as written, blanks in brackets trimmed, each name once; readSection
// gives keys in file order, each once.
TEST(IniFile, ListsSectionsAndKeys) {
    TempDir dir;
    writeFile(dir / "c.ini", kFile);
    IniFile ini((dir / "c.ini").string());
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"ColorCorrection", "flip", "Resize"}));
    EXPECT_EQ(ini.readSection("flip"), (std::vector<std::string>{"HORIZONTAL"}));
    const auto keys = ini.readSection("colorcorrection");
    // The 12 are autoWB, intensity, exposure, contrast and eq1 to eq8.
    ASSERT_EQ(keys.size(), 12u); // autoWB once; eq9 and the comment are no keys
    EXPECT_EQ(keys.front(), "autoWB");
    EXPECT_EQ(keys.back(), "eq8");
    const auto values = ini.readSectionValues("ColorCorrection");
    // Pairs come in file order, so index 5 is eq2 after autoWB, intensity, exposure, contrast and
    // eq1.
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"autoWB", "FALSE"}));
    EXPECT_EQ(values[5], (std::pair<std::string, std::string>{"eq2", "single quoted"}));
    EXPECT_TRUE(ini.readSection("Crop").empty());
}

// LF, CRLF and lone CR line ends and a UTF-8 byte order mark are all read, and a last line without
// a line end still counts.
TEST(IniFile, EncodingsAndLineEnds) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"lf.ini", "[Folders]\ninputfolder=/in/\nformat=TIF\n"},
        {"crlf.ini", "[Folders]\r\ninputfolder=/in/\r\nformat=TIF\r\n"},
        {"bom.ini", "\xEF\xBB\xBF[Folders]\r\ninputfolder=/in/\r\nformat=TIF"},
        {"bomlf.ini", "\xEF\xBB\xBF[Folders]\ninputfolder=/in/\nformat=TIF\n"},
        {"cr.ini", "[Folders]\rinputfolder=/in/\rformat=TIF\r"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        writeFile(dir / f.name, f.bytes);
        IniFile ini((dir / f.name).string());
        EXPECT_EQ(ini.readString("Folders", "inputfolder", "x"), "/in/");
        EXPECT_EQ(ini.readString("Folders", "format", "x"), "TIF");
    }
    writeFile(dir / "utf8.ini", "[XMP]\nxmpFileName=/photos/\xC3\xA9t\xC3\xA9 2024/a.xmp\n");
    EXPECT_EQ(IniFile((dir / "utf8.ini").string()).readString("xmp", "XMPFILENAME", ""),
              "/photos/\xC3\xA9t\xC3\xA9 2024/a.xmp");
}

// A missing file, a folder and an empty path all read as no file: defaults for values and no
// sections.
TEST(IniFile, MissingOrUnreadableFileGivesDefaults) {
    TempDir dir;
    IniFile missing((dir / "none.ini").string());
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.readString("Folders", "format", "JPG"), "JPG");
    IniFile folder(dir.path().string());
    EXPECT_FALSE(folder.loaded());
    EXPECT_EQ(folder.readString("Folders", "format", "JPG"), "JPG");
    IniFile empty("");
    EXPECT_EQ(empty.readString("a", "b", ""), "");
    EXPECT_TRUE(missing.readSections().empty());
}

// The cut counts characters, not bytes: 2050 two-byte characters come back as 2047, 4094 bytes.
// Quotes are removed before cutting, and a default longer than the limit is cut too.
TEST(IniFile, ValuesAreCutTo2047Characters) {
    TempDir dir;
    const std::string exact(2047, 'a');
    const std::string longer = std::string(2047, 'b') + "cdef";
    std::string accented;
    for (int i = 0; i < 2050; ++i) accented += "\xC3\xA9";
    writeFile(dir / "long.ini", "[S]\nexact=" + exact + "\nlonger=" + longer + "\nquoted=\"" + longer +
                                    "\"\naccented=" + accented + "\n");
    IniFile ini((dir / "long.ini").string());
    EXPECT_EQ(ini.readString("S", "exact", ""), exact);
    EXPECT_EQ(ini.readString("S", "longer", ""), std::string(2047, 'b'));
    EXPECT_EQ(ini.readString("S", "quoted", ""), std::string(2047, 'b')); // quotes dropped first
    EXPECT_EQ(ini.readString("S", "accented", ""), accented.substr(0, 2047 * 2));
    EXPECT_EQ(ini.readString("S", "missing", longer), std::string(2047, 'b'));
}

// End-to-end tests of the engine's output: every format read back by an
// independent reader with its metadata, the JPEG and TIFF writer settings, an
// XMP file, and both ICC conversion roads through the outside tools.

#include "test_kalvex_support.h"

#include "support/TestImages.h"

using namespace kalvextest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const char* const kProfile = "/usr/share/color/icc/ghostscript/a98.icc";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Width and height of the EXIF thumbnail of a file, "" when it has none.
std::string thumbnailSize(const TempDir& dir, const fs::path& file) {
    RunResult r = testsupport::run({"exiftool", "-b", "-ThumbnailImage", file.string()});
    if (r.out.empty()) return "";
    const fs::path thumb = dir / "thumb.jpg";
    writeFile(thumb, r.out);
    return sizeOf(thumb);
}

class KalvexOutput : public ::testing::Test {
protected:
    void SetUp() override {
        makePhoto(dir / "in.jpg", 320, 200);
        fs::create_directory(tmp);
    }
    // Runs kalvex with its temporary files in a private folder, which must be
    // empty again afterwards.
    RunResult runClean(const std::vector<std::string>& args) {
        RunResult r = kalvex(args, dir.path(), {{"TMPDIR", tmp.string()}});
        EXPECT_TRUE(entries(tmp).empty()) << "temporary files left: " << entries(tmp).size();
        for (const std::string& name : entries(dir.path())) EXPECT_NE(name.front(), '.') << name;
        return r;
    }
    TempDir dir;
    fs::path tmp = dir / "tmp";
};

} // namespace

// Each format, read back: picture kind and size, the EXIF Software text and the
// input's metadata where the format holds it.
TEST_F(KalvexOutput, FormatsReadBackWithMetadata) {
    struct Case {
        std::string name;
        std::string kind;     // ImageMagick's format name
        bool exif, iptc, xmp; // metadata expected in the file
        bool thumbnail;       // EXIF thumbnail expected
    };
    const Case cases[] = {
        {"out.jpg", "JPEG", true, true, true, true},    {"out.tif", "TIFF", true, true, true, false},
        {"out.png", "PNG", false, false, false, false}, {"out.bmp", "BMP", false, false, false, false},
        {"out.psd", "PSD", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runClean({"in.jpg", c.name, "AUTOMATIC"});
        ASSERT_EQ(r.status, 0) << r.out;
        const fs::path out = dir / c.name;
        EXPECT_EQ(identify(out, "%m").rfind(c.kind, 0), 0u) << identify(out, "%m");
        EXPECT_EQ(sizeOf(out), "320x200");
        if (c.exif) {
            EXPECT_EQ(exifTag(out, "EXIF:Software"), "Kalvex Promaze");
            EXPECT_EQ(exifTag(out, "EXIF:Model"), "Kalvex Test Camera");
        }
        if (c.iptc) {
            EXPECT_EQ(exifTag(out, "IPTC:Keywords"), "kalvex-fixture");
            EXPECT_EQ(exifTag(out, "IPTC:City"), "Testville");
        }
        if (c.xmp) {
            EXPECT_EQ(exifTag(out, "XMP-dc:Title"), "Kalvex fixture title");
        }
        if (c.thumbnail) {
            EXPECT_EQ(thumbnailSize(dir, out), "160x100");
        }
    }
}

// A PSD keeps two named layers: the original (before the colour tables) and the
// improved picture, which is also the merged image.
TEST_F(KalvexOutput, PsdLayers) {
    ASSERT_EQ(runClean({"in.jpg", "out.psd", "AUTOMATIC"}).status, 0);
    ASSERT_EQ(runClean({"in.jpg", "out.png", "AUTOMATIC"}).status, 0);
    const fs::path psd = dir / "out.psd";
    RunResult r = testsupport::run({"identify", "-format", "%[label]|", psd.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "|Original Image|Improved Image|")) << r.out;

    auto diff = [&](const std::string& a, const std::string& b) {
        return testsupport::run({"compare", "-metric", "AE", a, b, "null:"}).err;
    };
    const std::string merged = psd.string() + "[0]";
    const std::string original = psd.string() + "[1]";
    const std::string improved = psd.string() + "[2]";
    EXPECT_EQ(diff(improved, (dir / "out.png").string()), "0");
    EXPECT_EQ(diff(merged, (dir / "out.png").string()), "0");
    EXPECT_NE(diff(original, improved), "0");

    // The embedded thumbnail is made from layer 0, the picture before the
    // colour tables: it is nearer to that layer than to the improved one.
    RunResult thumb = testsupport::run({"exiftool", "-b", "-PhotoshopThumbnail", psd.string()});
    ASSERT_FALSE(thumb.out.empty());
    writeFile(dir / "psdthumb.jpg", thumb.out);
    EXPECT_EQ(sizeOf(dir / "psdthumb.jpg"), "160x100");
    auto distance = [&](const std::string& layer) {
        const std::string scaled = (dir / "scaled.png").string();
        tool({"convert", layer, "-resize", "160x100!", scaled});
        RunResult r =
            testsupport::run({"compare", "-metric", "RMSE", (dir / "psdthumb.jpg").string(), scaled, "null:"});
        const std::size_t open = r.err.find('(');
        return open == std::string::npos ? 1.0 : std::stod(r.err.substr(open + 1));
    };
    EXPECT_LT(distance(original), distance(improved) / 4);
}

TEST_F(KalvexOutput, JpegQualityIsHeldTo10To100) {
    struct Case {
        std::string value;
        std::string quality;
    };
    const Case cases[] = {{"5", "10"}, {"10", "10"}, {"60", "60"}, {"100", "100"}, {"150", "100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeFile(dir / "q.ini", "[JpegSettings]\njpegquality=" + c.value + "\n");
        RunResult r = runClean({"in.jpg", "q.jpg", "q.ini"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\nJPEG Quality: " + c.value + "% \n"));
        EXPECT_EQ(identify(dir / "q.jpg", "%Q"), c.quality);
    }
}

TEST_F(KalvexOutput, TiffCompression) {
    struct Case {
        std::string value;
        std::string compression;
    };
    const Case cases[] = {
        {"FALSE", "Uncompressed"},
        {"LZW", "LZW"},
        {"RLE", "PackBits"},
        // Compared case-sensitively: anything else leaves the default.
        {"lzw", "Uncompressed"},
        {"ZIP", "Uncompressed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        writeFile(dir / "t.ini", "[TiffSettings]\ntiffcompression=" + c.value + "\n");
        RunResult r = runClean({"in.jpg", "t.tif", "t.ini"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\nTIFF Compression: " + c.value + "% \n"));
        EXPECT_EQ(exifTag(dir / "t.tif", "IFD0:Compression"), c.compression);
        EXPECT_EQ(sizeOf(dir / "t.tif"), "320x200");
    }
}

// An XMP file replaces the input's packet; its lines are joined with CR LF.
TEST_F(KalvexOutput, XmpFromFile) {
    writeFile(dir / "extra.xmp",
              "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
              "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\r\n"
              "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
              "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
              "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Title from file</rdf:li></rdf:Alt></dc:title>\n"
              "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>");
    std::string expectedPacket;
    for (const std::string& l : testsupport::splitLines(readFile(dir / "extra.xmp"))) expectedPacket += l + "\r\n";
    writeFile(dir / "x.ini", "[XMP]\nxmpFileName=extra.xmp\n");
    for (const std::string out : {"x.jpg", "x.tif", "x.psd"}) {
        SCOPED_TRACE(out);
        RunResult r = runClean({"in.jpg", out, "x.ini"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\nInclude XMP-metadata from file :  extra.xmp\n to output image\n"));
        EXPECT_EQ(exifTag(dir / out, "XMP-dc:Title"), "Title from file");
        // The packet as stored: every line, the last one included, ends with CR LF.
        const std::string packet = testsupport::run({"exiftool", "-b", "-XMP", (dir / out).string()}).out;
        EXPECT_EQ(packet, expectedPacket);
    }
}

// Both ICC roads with a real profile: the output carries the profile, the
// view's EXIF (Software, thumbnail) and IPTC, and no temporary file is left.
TEST_F(KalvexOutput, IccConversionRoads) {
    ASSERT_TRUE(fs::exists(kProfile)) << "package libgs-common";
    fs::create_directory(dir / "out");
    fs::copy_file(kProfile, dir / "out" / "print profile.icc");
    const std::string description = exifTag(kProfile, "ProfileDescription");
    ASSERT_FALSE(description.empty());

    struct Case {
        std::string output;
        std::string profile; // as written in the configuration
        std::string intent;
        std::string blackpoint;
        std::string blackpointLine;
    };
    const Case cases[] = {
        {"out/c.jpg", kProfile, "RELATIVE COLORIMETRIC", "TRUE", "ON"},
        // A relative profile with a blank, taken in the output folder.
        {"out/c2.jpg", "print profile.icc", "SATURATION", "false", "ON"},
        {"out/c.tif", kProfile, "PERCEPTUAL", "FALSE", "OFF"},
        {"out/c2.tif", "print profile.icc", "ABSOLUTE COLORIMETRIC", "FALSE", "OFF"},
        // Output names with blanks reach the tool as one argument each.
        {"out/with blank.jpg", kProfile, "PERCEPTUAL", "FALSE", "OFF"},
        {"out/with blank.tif", kProfile, "SATURATION", "TRUE", "ON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.profile);
        writeFile(dir / "icc.ini", "[ColorManagement]\niccprofile=" + c.profile + "\nrenderingIntent=" + c.intent +
                                       "\nuseBlackPoint=" + c.blackpoint + "\n");
        fs::copy_file(dir / "icc.ini", dir / "out" / "icc.ini", fs::copy_options::overwrite_existing);
        RunResult r = runClean({"in.jpg", c.output, "icc.ini"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\nColor management for output file : Enabled \nICC profile : " + c.profile +
                                        "\nRendering intent : " + c.intent +
                                        "\nBlack point compensation : " + c.blackpointLine + "\n"))
            << r.out;
        const fs::path out = dir / c.output;
        EXPECT_EQ(sizeOf(out), "320x200");
        EXPECT_EQ(exifTag(out, "ProfileDescription"), description);
        EXPECT_EQ(exifTag(out, "EXIF:Software"), "Kalvex Promaze");
        EXPECT_EQ(exifTag(out, "EXIF:Model"), "Kalvex Test Camera");
        EXPECT_EQ(exifTag(out, "IPTC:Keywords"), "kalvex-fixture");
        if (out.extension() == ".jpg") {
            EXPECT_EQ(thumbnailSize(dir, out), "160x100");
        }
        if (out.extension() == ".tif") {
            EXPECT_EQ(exifTag(out, "XMP-dc:Title"), "Kalvex fixture title");
        }
    }
}

// Entries of the input's first EXIF directory that no camera writes, with
// values that libtiff refuses or reads the samples by: neither the conversion
// tool nor the reading back of its TIFF stops at them, and no TIFF output
// carries them, so libtiff reads every output without an error.
TEST_F(KalvexOutput, NoInputTagStopsTheConversion) {
    struct Entry {
        unsigned tag;
        std::string type, value;
        std::string name; // as exiftool names it, "" for none
    };
    const Entry entries[] = {
        {0x0112, "Short", "9", ""},         // orientation beyond 8
        {0x011E, "SShort", "-1", ""},       // a page position before the page: the tool writes a broken file
        {0x80E3, "Short", "9", "Matteing"}, // SGI's matte, data type and depth: how libtiff reads the samples
        {0x80E4, "Short", "3", "DataType"},
        {0x80E5, "Short", "2", "ImageDepth"},
        {0x80E6, "Short", "0", "TileDepth"},
        {0x9286, "Undefined", "", ""}, // an entry without a value
    };
    writeFile(dir / "icc.ini", std::string("[ColorManagement]\niccprofile=") + kProfile + "\n");
    for (const Entry& e : entries) {
        const std::string input = "tag" + std::to_string(e.tag) + ".jpg";
        makePhoto(dir / input, 320, 200);
        testsupport::setExifEntry(dir / input, e.tag, e.type, e.value);
        for (const auto& [config, output] :
             {std::pair<std::string, std::string>{"icc.ini", "c.tif"}, {"icc.ini", "c.jpg"}, {"AUTOMATIC", "p.tif"}}) {
            SCOPED_TRACE(input + " " + config + " " + output);
            RunResult r = runClean({input, output, config, "/silent"});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(sizeOf(dir / output), "320x200");
            EXPECT_EQ(exifTag(dir / output, "EXIF:Model"), "Kalvex Test Camera");
            if (fs::path(output).extension() != ".tif") continue;
            RunResult info = testsupport::run({"tiffinfo", (dir / output).string()});
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(info.err, "");
            if (!e.name.empty()) {
                EXPECT_EQ(exifTag(dir / output, e.name), "");
            }
        }
    }
}

// A profile file that is no profile: the real tool refuses it, and the run
// ends with an error instead of an unconverted output.
TEST_F(KalvexOutput, InvalidProfileFailsTheRun) {
    writeFile(dir / "bad.icc", "this is no ICC profile");
    writeFile(dir / "icc.ini", "[ColorManagement]\niccprofile=bad.icc\n");
    for (const std::string out : {"bad.jpg", "bad.tif"}) {
        SCOPED_TRACE(out);
        RunResult r = runClean({"in.jpg", out, "icc.ini"});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(testsupport::splitLines(r.out).back().rfind("EInOutError: The ICC conversion tool failed", 0), 0u)
            << r.out;
        EXPECT_FALSE(fs::exists(dir / out));
    }
}

// A profile that the real tools read but cannot link to a picture's colours (a
// device link in place of an output profile): jpgicc fails, tificc leaves a
// TIFF without pictures and ends with status 0. Either way the one error line
// passes on the tool's own reason, and nothing is left.
TEST_F(KalvexOutput, RefusedProfileIsReportedWithTheToolsReason) {
    tool({"linkicc", "-o", (dir / "link.icc").string(), "/usr/share/color/icc/ghostscript/srgb.icc", kProfile});
    writeFile(dir / "icc.ini", "[ColorManagement]\niccprofile=link.icc\n");
    for (const std::string out : {"linked.jpg", "linked.tif"}) {
        SCOPED_TRACE(out);
        RunResult r = runClean({"in.jpg", out, "icc.ini", "/silent"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        const auto lines = testsupport::splitLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].rfind("EInOutError: The ICC conversion tool ", 0), 0u) << lines[0];
        EXPECT_TRUE(contains(lines[0], "/" + out + "\": ")) << lines[0];
        EXPECT_TRUE(contains(lines[0], "Couldn't link the profiles")) << lines[0];
        EXPECT_FALSE(fs::exists(dir / out));
    }
}

// A PNG output with a profile configured is not converted and the profile is
// not even looked for.
TEST_F(KalvexOutput, ProfileIgnoredForPng) {
    writeFile(dir / "icc.ini", "[ColorManagement]\niccprofile=does-not-exist.icc\n");
    RunResult r = runClean({"in.jpg", "p.png", "icc.ini"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Color management"));
}

// A conversion tool that is missing, writes nothing or writes a damaged file:
// both roads end with an error line and status 1, leave no output (an earlier
// file of that name stays as it was) and no temporary file.
TEST_F(KalvexOutput, FailingConversionToolLeavesNothing) {
    struct Tool {
        std::string name;
        std::string script;     // "" for no tool at all
        std::string errorStart; // how the error line begins
        std::string errorEnd;   // how it ends after the output's name
    };
    const std::string lastTwo = "#!/bin/sh\nfor a in \"$@\"; do prev=$last; last=$a; done\n";
    const Tool tools[] = {
        {"missing", "", "EFOpenError: Cannot open file \"", "\". No such file or directory"},
        {"writes nothing", "#!/bin/sh\nexit 0\n", "EFOpenError: Cannot open file \"", "\". No such file or directory"},
        {"writes junk", lastTwo + "echo junk > \"$last\"\n", "EInOutError: The ICC conversion tool wrote no valid ",
         "\""},
        // Copies its input over (a complete picture) but reports a failure,
        // and why, after a banner that is not passed on.
        {"fails",
         lastTwo + "cp \"$prev\" \"$last\"\necho 'A banner' >&2\necho '[tool]: ColorSpace mismatch' >&2\n" +
             "echo \"[tool fatal error]: Couldn't link the profiles\" >&2\nexit 3\n",
         "EInOutError: The ICC conversion tool failed with exit status 3 for \"",
         "\": ColorSpace mismatch; Couldn't link the profiles"},
        // Ends by a crash: named by its signal, not as the shell's 139.
        {"crashes", lastTwo + "cp \"$prev\" \"$last\"\necho '[tool]: about to fail' >&2\nkill -SEGV $$\n",
         "EInOutError: The ICC conversion tool failed with signal SIGSEGV (Segmentation fault) for \"",
         "\": about to fail"},
        // Says why and still ends with status 0, leaving a file that only
        // begins like a picture: its reason ends the run.
        {"looks right",
         lastTwo + "case \"$last\" in *.tif) printf 'II*\\000junk' ;; *) printf '\\377\\330junk' ;; esac" +
             " > \"$last\"\necho \"[tool]: Couldn't link the profiles\" >&2\n",
         "EInOutError: The ICC conversion tool wrote no valid ", "\": Couldn't link the profiles"},
        // A file that starts as its format does and breaks off.
        {"writes a damaged file",
         "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\ncase \"$0\" in\n*jpegprofile) printf "
         "'\\377\\330\\377\\341\\377' > \"$last\" ;;\n*) printf 'II*\\000\\010\\000\\000\\000junk' > \"$last\" ;;\nesac\n",
         "EInOutError: The ICC conversion tool wrote no valid ", "\""},
    };
    writeFile(dir / "icc.ini", std::string("[ColorManagement]\niccprofile=") + kProfile + "\n");
    for (const Tool& t : tools) {
        TempDir bin;
        fs::copy_file(kalvexPath(), bin / "kalvex");
        fs::permissions(bin / "kalvex", fs::perms::owner_all);
        if (!t.script.empty()) {
            for (const char* name : {"jpegprofile", "tiffprofile"}) {
                writeFile(bin / name, t.script);
                fs::permissions(bin / name, fs::perms::owner_all);
            }
        }
        for (const std::string out : {"c.jpg", "c.tif", "earlier.jpg"}) {
            SCOPED_TRACE(t.name + " -> " + out);
            if (out == "earlier.jpg") writeFile(dir / out, "earlier content");
            RunOptions options;
            options.cwd = dir.path();
            options.env = {{"TMPDIR", tmp.string()}};
            RunResult r = testsupport::run({(bin / "kalvex").string(), "in.jpg", out, "icc.ini"}, options);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_EQ(r.err, "");
            const auto lines = testsupport::splitLines(r.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().rfind(t.errorStart, 0), 0u) << lines.back();
            // The error names the output, not a hidden or temporary file.
            EXPECT_NE(lines.back().find("/" + out + t.errorEnd), std::string::npos) << lines.back();
            EXPECT_TRUE(lines.back().size() >= t.errorEnd.size() &&
                        lines.back().compare(lines.back().size() - t.errorEnd.size(), t.errorEnd.size(), t.errorEnd) ==
                            0)
                << lines.back();
            EXPECT_EQ(lines.back().find(tmp.string()), std::string::npos) << lines.back();
            if (out == "earlier.jpg") {
                EXPECT_EQ(readFile(dir / out), "earlier content");
            } else {
                EXPECT_FALSE(fs::exists(dir / out));
            }
            EXPECT_TRUE(entries(tmp).empty());
            for (const std::string& name : entries(dir.path())) EXPECT_NE(name.front(), '.') << name;
        }
    }
}

// A failing run leaves an earlier file of the output's name untouched.
TEST_F(KalvexOutput, FailedRunKeepsAnEarlierOutput) {
    writeFile(dir / "keep.jpg", "earlier content");
    writeFile(dir / "bad.ini", "[ColorCorrection]\ncontrast=x\n");
    RunResult r = runClean({"in.jpg", "keep.jpg", "bad.ini"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir / "keep.jpg"), "earlier content");
}

// The options each conversion tool is started with: the profile (a relative one
// taken in the output folder, which is the tool's working folder), the intent
// option of each rendering intent word (exact and case-sensitive, anything else
// "-t0"), "-b" only with black point compensation, "-q" with the held JPEG
// quality only for JPEG, then "-e" and the two files.
TEST_F(KalvexOutput, ConversionToolOptions) {
    TempDir bin;
    fs::copy_file(kalvexPath(), bin / "kalvex");
    fs::permissions(bin / "kalvex", fs::perms::owner_all);
    const fs::path log = dir / "tool-args.txt";
    // Records its working folder and arguments, one a line, and copies its input over.
    const std::string script = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + log.string() +
                               "'\nfor a in \"$@\"; do prev=$last; last=$a; done\ncp \"$prev\" \"$last\"\n";
    for (const char* name : {"jpegprofile", "tiffprofile"}) {
        writeFile(bin / name, script);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    fs::create_directory(dir / "out");
    fs::copy_file(kProfile, dir / "out" / "my profile.icc");

    struct Case {
        std::string output;
        std::string intent;
        std::string blackpoint;
        std::string quality;              // "" for no jpegquality key
        std::vector<std::string> options; // the arguments before the two files
    };
    const Case cases[] = {
        {"out/a.jpg", "PERCEPTUAL", "FALSE", "", {"-o", "my profile.icc", "-t0", "-q95", "-e"}},
        {"out/b.jpg", "RELATIVE COLORIMETRIC", "TRUE", "80", {"-o", "my profile.icc", "-t1", "-b", "-q80", "-e"}},
        {"out/c.jpg", "SATURATION", "1", "5", {"-o", "my profile.icc", "-t2", "-b", "-q10", "-e"}},
        // "false" in lower case is no black point compensation (the log still says ON).
        {"out/d.jpg", "ABSOLUTE COLORIMETRIC", "false", "150", {"-o", "my profile.icc", "-t3", "-q100", "-e"}},
        {"out/e.tif", "ABSOLUTE COLORIMETRIC", "FALSE", "", {"-o", "my profile.icc", "-t3", "-e"}},
        {"out/f.tif", "saturation", "TRUE", "", {"-o", "my profile.icc", "-t0", "-b", "-e"}},
        {"out/g.tif", "", "0", "", {"-o", "my profile.icc", "-t0", "-e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + c.intent);
        std::string ini = "[ColorManagement]\niccprofile=my profile.icc\nrenderingIntent=" + c.intent +
                          "\nuseBlackPoint=" + c.blackpoint + "\n";
        if (!c.quality.empty()) ini += "[JpegSettings]\njpegquality=" + c.quality + "\n";
        writeFile(dir / "out" / "icc.ini", ini);
        fs::remove(log);
        RunOptions options;
        options.cwd = dir.path();
        options.env = {{"TMPDIR", tmp.string()}};
        RunResult r = testsupport::run({(bin / "kalvex").string(), "in.jpg", c.output, "icc.ini"}, options);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<std::string> args = testsupport::splitLines(readFile(log));
        ASSERT_EQ(args.size(), c.options.size() + 3) << readFile(log);
        EXPECT_EQ(args.front(), fs::canonical(dir / "out").string());
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end() - 2), c.options);
        // The tool's input and output are temporary files (a TIFF of its own for
        // the TIFF road), so that nothing named stands in the output's folder
        // before the output is complete.
        auto folderOf = [](const std::string& file) { return fs::canonical(fs::path(file).parent_path()); };
        EXPECT_EQ(folderOf(args[args.size() - 2]), fs::canonical(tmp));
        EXPECT_EQ(folderOf(args.back()), fs::canonical(tmp));
        if (fs::path(c.output).extension() == ".tif") {
            EXPECT_EQ(fs::path(args.back()).extension(), ".tif");
        }
        EXPECT_TRUE(fs::exists(dir / c.output));
        EXPECT_TRUE(entries(tmp).empty());
    }
}

// The TIFF, PNG, GIF and colour-profile libraries are loaded by the runs that
// need them only, as the system's loader reports the libraries it opens.
TEST_F(KalvexOutput, FormatLibrariesLoadedOnlyByRunsThatNeedThem) {
    struct Case {
        std::string output;
        std::vector<std::string> loaded, notLoaded;
    };
    const std::vector<std::string> all = {"libtiff", "libpng", "libgif", "liblcms2"};
    const Case cases[] = {
        {"out.jpg", {}, all},
        {"out.bmp", {}, all},
        {"out.png", {"libpng"}, {"libtiff", "libgif", "liblcms2"}},
        {"out.tif", {"libtiff"}, {"libpng", "libgif", "liblcms2"}},
    };
    for (const Case& c : cases) {
        RunResult r = kalvex({"in.jpg", c.output, "AUTOMATIC"}, dir.path(), {{"LD_DEBUG", "files"}});
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.out;
        for (const std::string& lib : c.loaded) EXPECT_TRUE(contains(r.err, "file=" + lib)) << c.output << " " << lib;
        for (const std::string& lib : c.notLoaded)
            EXPECT_FALSE(contains(r.err, "file=" + lib)) << c.output << " " << lib;
    }
}

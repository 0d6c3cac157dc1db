// End-to-end tests of the libraries that the engine opens on first use (TIFF,
// PNG, GIF, Little CMS): the engine runs with the loader's search path pointed
// at the test's own folder, where a stand-in takes a real library's file name.

#include "test_kalvex_support.h"

#include <lcms2.h>
#include <png.h>
#include <tiffvers.h>

using namespace kalvextest;
using testsupport::TempDir;

namespace {

std::string version(unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

} // namespace

// A library that cannot be loaded, one older than the build's and one that
// lacks a function each end the run that first needs it with one error line
// naming the library (its file where it was found), status 1 and no output.
// The other libraries are not opened: a stand-in for one that the run does
// not need changes nothing.
TEST(KalvexLibraries, MissingOldAndIncompleteLibrariesAreRefusedByName) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 64, 48);
    tool({"convert", (dir / "in.jpg").string(), (dir / "in.tif").string()});
    tool({"convert", (dir / "in.jpg").string(), (dir / "in.png").string()});
    tool({"convert", (dir / "in.jpg").string(), (dir / "in.gif").string()});
    // A picture with its own colour profile, which is converted through Little CMS.
    tool({"convert", (dir / "in.jpg").string(), "-profile", "/usr/share/color/icc/ghostscript/a98.icc",
          (dir / "profiled.jpg").string()});
    const fs::path libs = dir / "libs";

    const std::string cannotOpen = ": libkx_standin_absent.so: cannot open shared object file: No such file or directory";
    const std::string builtTiff = version(TIFFLIB_MAJOR_VERSION, TIFFLIB_MINOR_VERSION, TIFFLIB_MICRO_VERSION);
    const std::string builtPng = version(PNG_LIBPNG_VER_MAJOR, PNG_LIBPNG_VER_MINOR, PNG_LIBPNG_VER_RELEASE);
    const std::string builtLcms = version(LCMS_VERSION / 1000, LCMS_VERSION / 10 % 100, LCMS_VERSION % 10);
    auto older = [&](const char* soname, const std::string& found, const std::string& built) {
        return "EInOutError: The library " + (libs / soname).string() + " is version " + found + ", older than " +
               built + ", which this program was built against";
    };
    auto missing = [&](const char* function, const char* soname) {
        return std::string("EInOutError: The library function ") + function + " is missing from " +
               (libs / soname).string();
    };
    struct Case {
        const char* soname;
        const char* standin;
        std::string input;
        std::string line; // the error line; "" for a run that succeeds
    };
    const Case cases[] = {
        {KX_SONAME_TIFF, KX_STANDIN_NEEDS_ABSENT, "in.tif",
         std::string("EInOutError: Cannot load the library ") + KX_SONAME_TIFF + cannotOpen},
        {KX_SONAME_TIFF, KX_STANDIN_OLD, "in.tif", older(KX_SONAME_TIFF, "4.0.0", builtTiff)},
        {KX_SONAME_TIFF, KX_STANDIN_NEWER, "in.tif", missing("TIFFOpenExt", KX_SONAME_TIFF)},
        {KX_SONAME_PNG, KX_STANDIN_OLD, "in.png", older(KX_SONAME_PNG, "1.2.0", builtPng)},
        {KX_SONAME_PNG, KX_STANDIN_NEWER, "in.png", missing("png_set_longjmp_fn", KX_SONAME_PNG)},
        {KX_SONAME_PNG, KX_STANDIN_NEWER, "in.tif", ""},
        // The library is refused when it is opened, not when the reader looks
        // for its error text after a failure.
        {KX_SONAME_GIF, KX_STANDIN_NEWER, "in.gif", missing("GifErrorString", KX_SONAME_GIF)},
        {KX_SONAME_GIF, KX_STANDIN_NEEDS_ABSENT, "in.gif",
         std::string("EInOutError: Cannot load the library ") + KX_SONAME_GIF + cannotOpen},
        {KX_SONAME_LCMS2, KX_STANDIN_OLD, "profiled.jpg", older(KX_SONAME_LCMS2, "2.0.0", builtLcms)},
        {KX_SONAME_LCMS2, KX_STANDIN_NEWER, "profiled.jpg", missing("cmsDoTransform", KX_SONAME_LCMS2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " from " + fs::path(c.standin).filename().string() + ", " + c.input);
        fs::remove_all(libs);
        fs::create_directory(libs);
        fs::copy_file(c.standin, libs / c.soname);
        fs::remove(dir / "out.jpg");
        RunResult r = kalvex({c.input, "out.jpg", "AUTOMATIC", "/silent"}, dir.path(),
                             {{"LD_LIBRARY_PATH", libs.string()}});
        if (c.line.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(fs::exists(dir / "out.jpg"));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.line + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(dir / "out.jpg"));
    }
}

// End-to-end tests of the engine's geometry: resize rules, crop to ratio,
// rotation, straightening and flips, seen in the output's size and pixels and
// in the adjustments lines of the log.

#include "test_kalvex_support.h"

using namespace kalvextest;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Number of differing pixels between two pictures (ImageMagick compare -metric AE).
std::string differingPixels(const std::string& a, const std::string& b) {
    RunResult r = testsupport::run({"compare", "-metric", "AE", a, b, "null:"});
    return r.err;
}

} // namespace

TEST(KalvexGeometry, OutputSizesAndLogLines) {
    struct Case {
        int width, height;
        std::string config;
        std::string expectedSize;
        std::string expectedLine; // a line the log holds ("" for none)
        std::string absentText;   // a text the log must not hold ("" for none)
    };
    const Case cases[] = {
        {400, 300, "[Rotate]\nangle=90\n", "300x400", "Rotate : 90 degrees clockwise", ""},
        {400, 300, "[Rotate]\nangle=-90\n", "300x400", "Rotate : -90 degrees counter clockwise", ""},
        {400, 300, "[Rotate]\nangle=180\n", "400x300", "Rotate : 180 degrees clockwise", ""},
        {400, 300, "[Rotate]\nangle=+90\n", "400x300", "", "Rotate"},
        {400, 300, "[Rotate]\nangle=45\n", "400x300", "", "Rotate"},
        {3000, 2000, "[Straighten]\nstrAngle=5\n", "2857x1757", "Straightening : 5 degrees clockwise", ""},
        {2000, 3000, "[Straighten]\nstrAngle=-3\n", "1850x2907", "Straightening : 3 degrees counter clockwise", ""},
        {400, 300, "[Straighten]\nstrAngle=25\n", "400x300", "", "Straightening"},
        {400, 300, "[Resize]\nlandscapeWidth=200\n", "200x150", "Resize : 400x300 -> 200x150 [pixels]", ""},
        // Rule 4 ran and did not apply: the size of rule 2 stays, without the line.
        {400, 300, "[Resize]\nlandscapeWidth=200\nmaxHeight=350\n", "200x150", "", "Resize :"},
        // A square runs rule 2 and then rule 3.
        {100, 100, "[Resize]\nlandscapeWidth=80\n", "80x80", "", "Resize :"},
        {300, 400, "[Resize]\nportraitHeight=200\n", "150x200", "Resize : 300x400 -> 150x200 [pixels]", ""},
        {400, 300, "[Resize]\nmaxWidth=100\n", "100x75", "Resize : 400x300 -> 100x75 [pixels]", ""},
        {400, 300, "[Resize]\nmaxWidth=1000\n", "400x300", "", "Resize :"},
        {1200, 800, "[Resize]\nxsize=600\n", "600x400", "", "Resize :"},
        {1001, 600, "[Resize]\nscale=50\n", "500x300", "", "Resize :"},
        {72, 48, "[Resolution]\ndpi=300\n", "300x200", "Resolution : 72dpi -> 300 dpi", "Resize :"},
        {400, 300, "[Crop]\ncropx=1\ncropy=1\n", "300x300", "Crop to ratio : 1/1", ""},
        {300, 300, "[Crop]\ncropx=16\ncropy=9\n", "300x169", "Crop to ratio : 16/9", ""},
        {400, 300, "[Resize]\nlandscapeWidth=200\n[Crop]\ncropx=3\ncropy=4\n", "112x150", "Crop to ratio : 3/4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.config);
        TempDir dir;
        makePhoto(dir / "in.jpg", c.width, c.height);
        writeFile(dir / "cfg.ini", c.config);
        RunResult r = kalvex({"in.jpg", "out.png", "cfg.ini"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(sizeOf(dir / "out.png"), c.expectedSize);
        if (!c.expectedLine.empty()) {
            EXPECT_TRUE(contains(r.out, "\n" + c.expectedLine + "\n")) << r.out;
        }
        if (!c.absentText.empty()) {
            EXPECT_FALSE(contains(r.out, c.absentText)) << r.out;
        }
    }
}

TEST(KalvexGeometry, ResolutionGoesWithTheResize) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 72, 48);
    writeFile(dir / "cfg.ini", "[Resolution]\ndpi=300\n");
    ASSERT_EQ(kalvex({"in.jpg", "out.jpg", "cfg.ini"}, dir.path()).status, 0);
    EXPECT_EQ(identify(dir / "out.jpg", "%x"), "300");
    EXPECT_EQ(identify(dir / "out.jpg", "%y"), "300");
}

// Flips come after the colour tables and act on every pixel: both flips equal a
// half turn of the automatic result; "true" in lower case is no flip.
TEST(KalvexGeometry, FlipsTurnTheCorrectedPicture) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 120, 80);
    ASSERT_EQ(kalvex({"in.jpg", "auto.png", "AUTOMATIC"}, dir.path()).status, 0);
    tool({"convert", (dir / "auto.png").string(), "-rotate", "180", (dir / "turned.png").string()});
    tool({"convert", (dir / "auto.png").string(), "-flop", (dir / "mirrored.png").string()});

    struct Case {
        std::string config;
        std::string reference;
        std::string line;
    };
    const Case cases[] = {
        {"[Flip]\nhorizontal=TRUE\nvertical=TRUE\n", "turned.png", "Flip Vertically : Enabled"},
        {"[Flip]\nhorizontal=TRUE\n", "mirrored.png", "Flip Horizontally : Enabled"},
        {"[Flip]\nhorizontal=true\nvertical=True\n", "auto.png", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const std::string cfg = std::string("cfg") + std::to_string(n) + ".ini";
        const std::string out = std::string("flip") + std::to_string(n++) + ".png";
        writeFile(dir / cfg, c.config);
        RunResult r = kalvex({"in.jpg", out, cfg}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(differingPixels((dir / out).string(), (dir / c.reference).string()), "0");
        if (!c.line.empty())
            EXPECT_TRUE(contains(r.out, "\n" + c.line + "\n"));
        else
            EXPECT_FALSE(contains(r.out, "Flip"));
    }
}

// Denoise, softening, sharpening, unsharp mask and motion blur work on the
// improved layer only: layer 0 of a two-layer output stays the picture as loaded.
TEST(KalvexFilters, ChangeOnlyTheImprovedLayer) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 160, 120);
    ASSERT_EQ(kalvex({"in.jpg", "auto.psd", "AUTOMATIC"}, dir.path()).status, 0);
    struct Case {
        std::string config;
        std::string line;
    };
    const Case cases[] = {
        {"[DeNoise]\ndeNoiseAmount=60\n", "Clean and Noise Remove : 60/100%"},
        {"[Soften]\nsoftness=8\n", "Softness : 8%"},
        {"[Sharpen]\nsharpness=80\n", "Sharpness : 80%"},
        {"[UnSharpMask]\nusmAmount=150\nusmRadius=3\n",
         "Unsharp masking: Amount: 150/100%     Radius: 3/250 pixels  Threshold: 5/255"},
        {"[MotionBlur]\nmbEnabled=TRUE\nmbAngle=45\n", "Motion Blur: Angle: 45/360 [degrees]  Distance: 8 pixels"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const std::string cfg = std::string("f") + std::to_string(n) + ".ini";
        const std::string out = std::string("f") + std::to_string(n++) + ".psd";
        writeFile(dir / cfg, c.config);
        RunResult r = kalvex({"in.jpg", out, cfg}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\n\n" + c.line + "\n")) << r.out;
        EXPECT_EQ(differingPixels((dir / out).string() + "[1]", (dir / "auto.psd").string() + "[1]"), "0");
        EXPECT_NE(differingPixels((dir / out).string() + "[2]", (dir / "auto.psd").string() + "[2]"), "0");
    }
}

// A one-layer output is the improved layer of the PSD to the pixel, and the
// PSD's original layer is the input after the geometry steps and flips alone,
// with and without them: the improved picture takes the original's pixels over
// only where no layer keeps them.
TEST(KalvexLayers, PsdKeepsBothLayersAndOneLayerOutputsItsImprovedOne) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 160, 120);
    tool({"convert", (dir / "in.jpg").string(), (dir / "in.png").string()});
    tool({"convert", (dir / "in.png").string(), "-rotate", "90", "-flop", (dir / "turned.png").string()});
    writeFile(dir / "turn.ini", "[Rotate]\nangle=90\n[Flip]\nhorizontal=TRUE\n[Sharpen]\nsharpness=40\n");
    struct Case {
        std::string config, original;
    };
    for (const Case& c : {Case{"AUTOMATIC", "in.png"}, Case{"turn.ini", "turned.png"}}) {
        SCOPED_TRACE(c.config);
        const std::string stem = c.config == "AUTOMATIC" ? "auto" : "turn";
        for (const std::string ext : {".psd", ".png", ".bmp", ".tif"})
            ASSERT_EQ(kalvex({"in.png", stem + ext, c.config}, dir.path()).status, 0) << ext;
        const std::string psd = (dir / (stem + ".psd")).string();
        EXPECT_EQ(differingPixels(psd + "[1]", (dir / c.original).string()), "0");
        EXPECT_NE(differingPixels(psd + "[1]", psd + "[2]"), "0");
        for (const std::string ext : {".png", ".bmp", ".tif"})
            EXPECT_EQ(differingPixels(psd + "[2]", (dir / (stem + ext)).string()), "0") << ext;
        EXPECT_EQ(differingPixels(psd + "[0]", (dir / (stem + ".png")).string()), "0");
    }
}

// The crop box is worked out for the picture before the rotation and applied
// after it: on a turned landscape picture it reaches past the right edge, and
// that part of the box is black, its size kept.
TEST(KalvexGeometry, CropBoxAfterRotationReachesPastTheEdge) {
    TempDir dir;
    makePhoto(dir / "in.jpg", 400, 300);
    writeFile(dir / "cfg.ini", "[Rotate]\nangle=90\n[Crop]\ncropx=1\ncropy=1\n");
    RunResult r = kalvex({"in.jpg", "out.png", "cfg.ini"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // Box: columns 50..349 and rows 0..299 of the 300 x 400 turned picture.
    EXPECT_EQ(sizeOf(dir / "out.png"), "300x300");
    EXPECT_EQ(identify(dir / "out.png", "%[fx:p{260,150}.r+p{260,150}.g+p{260,150}.b]"), "0");
    EXPECT_EQ(identify(dir / "out.png", "%[fx:p{299,10}.r+p{299,10}.g+p{299,10}.b]"), "0");
    EXPECT_NE(identify(dir / "out.png", "%[fx:p{240,150}.r+p{240,150}.g+p{240,150}.b]"), "0");
}

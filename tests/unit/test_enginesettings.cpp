// The engine settings object: the reset before each image. (What the defaults
// are shows in the runs: the engine's end-to-end tests.)

#include "engine/enginesettings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(EngineSettings, ResetForgetsEveryWrittenValueButNotTheSelections) {
    std::istringstream eye("selection");
    std::vector<std::istream*> selections = {&eye};

    TEngineSettings s;
    s.automaticWhiteBalance = s.automaticExposure = false;
    s.colorCorrectionLevel = 5;
    s.eq1 = s.eq5 = s.eq10 = -50;
    s.exposure = s.contrast = 7;
    s.cms = s.blackpoint = s.resize = s.saveRatio = s.flip = s.mirror = true;
    s.iccprofile = "p.icc";
    s.intent = "SATURATION";
    s.cmscommand = "tool";
    s.xsize = s.ysize = s.dpi = s.rotate = 90;
    s.cropxpos = s.cropypos = s.cropwidth = s.cropheight = 3;
    s.sharpening = s.softening = s.usmAmount = s.usmRadius = s.usmThreshold = 4;
    s.doUsm = s.domotionBlur = s.doRedeyeremove = true;
    s.motionBlurAngle = 12.5;
    s.motionBlurRadius = 8;
    s.motionBlurSigma = 7;
    s.straighten = -19;
    s.denoise = 60;
    s.RedeyeSelections = &selections;

    s.resetSettings();
    EXPECT_TRUE(s == TEngineSettings());
    // The list and its stream belong to their supplier and stay untouched.
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0], &eye);
    EXPECT_EQ(eye.rdbuf()->in_avail(), 9);
}

} // namespace

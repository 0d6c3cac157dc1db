// The engine settings object: its defaults and the reset before each image.

#include "engine/enginesettings.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

void expectDefaults(const TEngineSettings& s) {
    EXPECT_TRUE(s.automaticWhiteBalance);
    EXPECT_TRUE(s.automaticExposure);
    EXPECT_EQ(s.colorCorrectionLevel, 100);
    const int bands[] = {s.eq1, s.eq2, s.eq3, s.eq4, s.eq5, s.eq6, s.eq7, s.eq8, s.eq9, s.eq10};
    for (int band : bands) EXPECT_EQ(band, 0);
    EXPECT_EQ(s.exposure, 0);
    EXPECT_EQ(s.contrast, 0);
    EXPECT_FALSE(s.cms);
    EXPECT_EQ(s.iccprofile, "");
    EXPECT_EQ(s.intent, "PERCEPTUAL");
    EXPECT_FALSE(s.blackpoint);
    EXPECT_EQ(s.cmscommand, "");
    EXPECT_FALSE(s.resize);
    EXPECT_EQ(s.xsize, 0);
    EXPECT_EQ(s.ysize, 0);
    EXPECT_EQ(s.dpi, 0);
    EXPECT_FALSE(s.saveRatio);
    EXPECT_EQ(s.rotate, 0);
    EXPECT_FALSE(s.flip);
    EXPECT_FALSE(s.mirror);
    EXPECT_EQ(s.cropxpos, 0);
    EXPECT_EQ(s.cropypos, 0);
    EXPECT_EQ(s.cropwidth, 0);
    EXPECT_EQ(s.cropheight, 0);
    EXPECT_EQ(s.sharpening, 0);
    EXPECT_EQ(s.softening, 0);
    EXPECT_FALSE(s.doUsm);
    EXPECT_EQ(s.usmAmount, 0);
    EXPECT_EQ(s.usmRadius, 0);
    EXPECT_EQ(s.usmThreshold, 0);
    EXPECT_FALSE(s.domotionBlur);
    EXPECT_EQ(s.motionBlurAngle, 0.0);
    EXPECT_EQ(s.motionBlurRadius, 0);
    EXPECT_EQ(s.motionBlurSigma, 0);
    EXPECT_EQ(s.straighten, 0);
    EXPECT_EQ(s.denoise, 0);
    EXPECT_FALSE(s.doRedeyeremove);
    EXPECT_EQ(s.RedeyeSelections, nullptr);
}

TEST(EngineSettings, ConstructedWithDefaults) {
    TEngineSettings settings;
    expectDefaults(settings);
}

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
    expectDefaults(s);
    // The list and its stream belong to their supplier and stay untouched.
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0], &eye);
    EXPECT_EQ(eye.rdbuf()->in_avail(), 9);
}

} // namespace

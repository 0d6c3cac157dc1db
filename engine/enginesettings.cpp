#include "engine/enginesettings.h"

TEngineSettings::TEngineSettings() {
    resetSettings();
}

void TEngineSettings::resetSettings() {
    automaticWhiteBalance = true;
    automaticExposure = true;
    colorCorrectionLevel = 100;
    eq1 = eq2 = eq3 = eq4 = eq5 = eq6 = eq7 = eq8 = eq9 = eq10 = 0;
    exposure = 0;
    contrast = 0;
    cms = false;
    iccprofile.clear();
    intent = "PERCEPTUAL";
    blackpoint = false;
    cmscommand.clear();
    resize = false;
    xsize = 0;
    ysize = 0;
    dpi = 0;
    saveRatio = false;
    rotate = 0;
    flip = false;
    mirror = false;
    cropxpos = 0;
    cropypos = 0;
    cropwidth = 0;
    cropheight = 0;
    sharpening = 0;
    softening = 0;
    doUsm = false;
    usmAmount = 0;
    usmRadius = 0;
    usmThreshold = 0;
    domotionBlur = false;
    motionBlurAngle = 0.0;
    motionBlurRadius = 0;
    motionBlurSigma = 0;
    straighten = 0;
    denoise = 0;
    doRedeyeremove = false;
    RedeyeSelections = nullptr;
}

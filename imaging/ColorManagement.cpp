/*
 * Converts pixel colours with Little CMS: RGB pictures in place to sRGB through their ICC profile,
 * and CMYK rows to RGB through a CMYK profile or by a plain formula. Profiles are parsed from
 * memory into handles that a unique_ptr closes, and lcms error logging is switched off before the
 * first profile is opened. A CmykConverter builds its transform once in its constructor and frees
 * it in its destructor, so one object serves any number of rows.
 */
#include "imaging/ColorManagement.h"
#include "imaging/RowParallel.h"

#include <lcms2.h>

#include <algorithm>
#include <memory>

namespace imaging {

namespace {

// Lets unique_ptr close lcms profile handles on every return path, including failures after a
// profile has opened.
struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

ProfilePtr openProfile(const std::string& bytes) {
    // Fewer than 132 bytes cannot hold the header fields read here and in iccColorSpace, so lcms
    // is not asked to parse them.
    if (bytes.size() < 132) return nullptr;
    return ProfilePtr(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

void silenceLcms() {
    // The lambda runs once per process, even when first calls are concurrent, and installs a
    // handler that drops lcms error messages.
    static bool done = [] {
        cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {});
        return true;
    }();
    (void)done;
}

} // namespace

std::string iccColorSpace(const std::string& profile) {
    // Offsets 36 and 16 are the ICC header's signature and colour space fields; bytes without the
    // signature give an empty string.
    if (profile.size() < 132 || profile.compare(36, 4, "acsp") != 0) return "";
    return profile.substr(16, 4);
}

bool convertRgbToSrgb(Bitmap& bitmap, const std::string& profile) {
    if (iccColorSpace(profile) != "RGB " || bitmap.empty()) return false;
    silenceLcms();
    ProfilePtr source = openProfile(profile);
    if (!source) return false;
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM transform =
        cmsCreateTransform(source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform) return false;
    const int height = bitmap.height();
    const int width = bitmap.width();
    // The rows are contiguous, so a range of rows is one run of pixels.
    forEachRowRange(height, static_cast<std::size_t>(width) * height, [&](int begin, int end) {
        cmsDoTransform(transform, bitmap.row(begin), bitmap.row(begin),
                       static_cast<cmsUInt32Number>(width) * static_cast<cmsUInt32Number>(end - begin));
    });
    cmsDeleteTransform(transform);
    return true;
}

CmykConverter::CmykConverter(const std::string& profile, bool inverted) : inverted_(inverted) {
    if (iccColorSpace(profile) != "CMYK") return;
    silenceLcms();
    ProfilePtr source = openProfile(profile);
    if (!source) return;
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    // FLAVOR_SH(1) tells lcms the samples are stored inverted, matching the 255 - x flip of the
    // formula path.
    cmsUInt32Number format = inverted ? (TYPE_CMYK_8 | FLAVOR_SH(1)) : TYPE_CMYK_8;
    transform_ = cmsCreateTransform(source.get(), format, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
}

CmykConverter::~CmykConverter() {
    if (transform_) cmsDeleteTransform(transform_);
}

void CmykConverter::convertRow(const std::uint8_t* cmyk, std::uint8_t* rgb, int width) const {
    if (transform_) {
        cmsDoTransform(transform_, cmyk, rgb, static_cast<cmsUInt32Number>(width));
        return;
    }
    // Without a usable profile, each channel is (255 - ink) scaled by (255 - k) / 255; for example
    // c = 0, k = 128 gives 255 * 127 / 255 = 127.
    for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        int c = cmyk[0], m = cmyk[1], ye = cmyk[2], k = cmyk[3];
        if (inverted_) {
            c = 255 - c;
            m = 255 - m;
            ye = 255 - ye;
            k = 255 - k;
        }
        rgb[0] = static_cast<std::uint8_t>((255 - c) * (255 - k) / 255);
        rgb[1] = static_cast<std::uint8_t>((255 - m) * (255 - k) / 255);
        rgb[2] = static_cast<std::uint8_t>((255 - ye) * (255 - k) / 255);
    }
}

} // namespace imaging

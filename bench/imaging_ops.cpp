// Times the imaging layer's processing operations on one photograph.
// Usage: imaging_ops photo.jpg [runs] [operation ...]
// Prints one line per operation: its name and the best wall-clock seconds of `runs` runs
// (default 3). The picture is copied before every run; the copy is not timed.

#include "imaging/Bitmap.h"
#include "imaging/Blur.h"
#include "imaging/Crop.h"
#include "imaging/Flip.h"
#include "imaging/Histogram.h"
#include "imaging/JpegCodec.h"
#include "imaging/Median.h"
#include "imaging/MotionBlur.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Sharpen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <exception>
#include <string>
#include <vector>

namespace {

// Pairs the name matched against the command-line filter with the work to time; run changes the
// bitmap in place, or replaces it whole, as the thumbnail entry does.
struct Operation {
    std::string name;
    std::function<void(imaging::Bitmap&)> run;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: imaging_ops photo.jpg [runs] [operation ...]\n");
        return 2;
    }
    imaging::Bitmap photo;
    try {
        photo = imaging::readJpeg(argv[1], false).bitmap;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imaging_ops: %s\n", e.what());
        return 1;
    }
    // Non-numeric or zero counts give atoi 0, raised to one run; e.g. "imaging_ops p.jpg 0" times
    // each operation once.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Names from the fourth argument on; std::min keeps the start at or before the end, so with
    // only a photo given (argc 2) the range is argv+2 to argv+2, empty, and every operation runs.
    std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);

    const int w = photo.width(), h = photo.height();
    const imaging::Rgb black{0, 0, 0};
    imaging::LookupTable lut{};
    // Stretches 25..230 onto 0..255: i=25 gives 0, i=128 gives 103*255/205 = 128, i=230 gives 255;
    // values below 25 go negative and clamp to 0.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<std::uint8_t>(std::clamp((i - 25) * 255 / 205, 0, 255));
    // Storing the histogram result in a volatile keeps that computation from being dropped as
    // unused.
    volatile std::uint32_t sink = 0;

    // Operations run and print in this table's order whatever order the names were given in; names
    // matching no entry are ignored.
    const std::vector<Operation> operations = {
        {"histogram", [&](imaging::Bitmap& b) { sink = imaging::computeHistogram(b).gray[128]; }},
        {"lut", [&](imaging::Bitmap& b) { imaging::applyLookupTables(b, lut, lut, lut); }},
        {"median5", [](imaging::Bitmap& b) { imaging::medianFilter(b, 0); }},
        {"unsharp", [](imaging::Bitmap& b) { imaging::unsharpMask(b, 4, 1.0, 0.05); }},
        {"blur", [](imaging::Bitmap& b) { imaging::blur(b, 4); }},
        {"motionblur", [](imaging::Bitmap& b) { imaging::motionBlur(b, 30, 8, 7); }},
        {"autosharpen", [](imaging::Bitmap& b) { imaging::autoSharpen(b, 50, 0.035); }},
        {"resize_triangle_up",
         [=](imaging::Bitmap& b) { imaging::resample(b, w * 3 / 2, h * 3 / 2, imaging::ResampleFilter::Triangle); }},
        {"resize_catrom_down",
         [=](imaging::Bitmap& b) { imaging::resample(b, w / 2, h / 2, imaging::ResampleFilter::Bicubic); }},
        {"thumbnail", [](imaging::Bitmap& b) { b = imaging::exifThumbnail(b); }},
        {"rotate7", [&](imaging::Bitmap& b) { imaging::rotate(b, 7, black); }},
        {"rotate90", [&](imaging::Bitmap& b) { imaging::rotate(b, 90, black); }},
        {"rotatecrop5", [&](imaging::Bitmap& b) { imaging::rotateAndCrop(b, 5, black); }},
        {"crop", [&](imaging::Bitmap& b) { imaging::crop(b, 100, 100, w - 101, h - 101, black); }},
        {"flip", [](imaging::Bitmap& b) { imaging::flip(b); }},
        {"mirror", [](imaging::Bitmap& b) { imaging::mirror(b); }},
    };

    std::printf("# %dx%d\n", w, h);
    for (const Operation& op : operations) {
        // With a filter given, only the listed operations are timed.
        if (!only.empty() && std::find(only.begin(), only.end(), op.name) == only.end()) continue;
        double best = 1e30;
        for (int i = 0; i < runs; ++i) {
            // Every run starts from the unchanged photo, since several operations change the size
            // or content; the copy is made before the clock starts.
            imaging::Bitmap copy = photo;
            const auto start = std::chrono::steady_clock::now();
            op.run(copy);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::printf("%s %.4f\n", op.name.c_str(), best);
        // Each line appears as soon as its operation finishes, even when the output is piped.
        std::fflush(stdout);
    }
    return 0;
}

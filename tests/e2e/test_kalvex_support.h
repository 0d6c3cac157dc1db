#pragma once
// Helpers of the engine's end-to-end tests: fixtures made with ImageMagick and
// exiftool, runs of the built `kalvex`, and read-back through independent tools.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kalvextest {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;

inline std::string kalvexPath() {
    return testsupport::binPath("kalvex").string();
}

inline std::string title() {
    return std::string(20, ' ') + "Kalvex Promaze v.2.5.1";
}

// Runs a tool and fails the test when it does not end with status 0.
inline RunResult tool(const std::vector<std::string>& argv, const RunOptions& options = {}) {
    RunResult r = testsupport::run(argv, options);
    EXPECT_EQ(r.status, 0) << argv[0] << " failed: " << r.out << r.err;
    return r;
}

// Runs kalvex with the arguments in the folder `cwd`.
inline RunResult kalvex(const std::vector<std::string>& args, const fs::path& cwd,
                        std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{kalvexPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return testsupport::run(argv, options);
}

// A JPEG photograph stand-in: a colour-cast gradient with some structure,
// carrying EXIF (camera model, Software, orientation 1, resolution 72),
// IPTC keywords and an XMP title.
inline void makePhoto(const fs::path& path, int width, int height, const std::vector<std::string>& extraExif = {}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    tool({"convert", "-size", size, "gradient:#402818-#a08860", "-fill", "#203050", "-draw",
          "rectangle " + std::to_string(width / 4) + "," + std::to_string(height / 4) + " " +
              std::to_string(width / 2) + "," + std::to_string(height / 2),
          "-density", "72", "-units", "PixelsPerInch", "-quality", "92", path.string()});
    std::vector<std::string> argv{"exiftool",
                                  "-q",
                                  "-overwrite_original",
                                  "-EXIF:Model=Kalvex Test Camera",
                                  "-EXIF:Software=Camera Firmware 1.0",
                                  "-EXIF:Orientation#=1",
                                  "-IPTC:Keywords=kalvex-fixture",
                                  "-IPTC:City=Testville",
                                  "-XMP-dc:Title=Kalvex fixture title"};
    argv.insert(argv.end(), extraExif.begin(), extraExif.end());
    argv.push_back(path.string());
    tool(argv);
}

// One tag's value as exiftool prints it (-s3), or "" when the file lacks it.
inline std::string exifTag(const fs::path& file, const std::string& tag) {
    RunResult r = testsupport::run({"exiftool", "-s3", "-" + tag, file.string()});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// ImageMagick identify with a format string on the first frame.
inline std::string identify(const fs::path& file, const std::string& format) {
    RunResult r = testsupport::run({"identify", "-format", format, file.string() + "[0]"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

inline std::string sizeOf(const fs::path& file) {
    return identify(file, "%wx%h");
}

// The expected output: lines each followed by "\n".
inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Every entry of a folder (names only).
inline std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace kalvextest

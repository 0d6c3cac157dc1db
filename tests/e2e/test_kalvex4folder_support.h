#pragma once
// Fixtures of the batch runner's end-to-end tests: small real photographs
// (support/TestImages.h), configuration files, and the log lines that the
// runner prints around the images.

#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace k4f {

namespace fs = std::filesystem;

using testsupport::identifyImage;
using testsupport::writeCorruptJpeg;
using testsupport::writeJpeg;
using testsupport::writeTiff;

// The batch runner as the tests run it: the program's body, which takes its
// settle time from KALVEX_SETTLE_MS; the shipped program ignores it.
inline fs::path batchProgram() {
    return KALVEX_TEST_BATCH;
}

inline void writeConfig(const fs::path& path, const std::string& inputFolder, const std::string& outputFolder,
                        const std::string& deleteInput = "FALSE", const std::string& format = "JPG") {
    testsupport::writeFile(path, "[Folders]\r\ninputfolder=" + inputFolder + "\r\noutputfolder=" + outputFolder +
                                     "\r\ndeleteinput=" + deleteInput + "\r\n[OutputFormat]\r\nformat=" + format +
                                     "\r\n");
}

inline const std::string& title() {
    static const std::string t = "                Kalvex Promaze - Folder to folder processing:";
    return t;
}

// The lines up to and including the echo lines.
inline std::vector<std::string> headLines(const std::string& config, const std::string& in, const std::string& out,
                                          const std::string& extension, bool deleting) {
    std::vector<std::string> lines = {"", "", title(), "", "Configuration file: " + config, "", "Input folder: " + in};
    if (deleting) lines.push_back(" - Input files will be deleted after processing - ");
    for (const std::string& l :
         {std::string(), "Output folder: " + out, std::string(), "Output file format: " + extension, std::string()})
        lines.push_back(l);
    return lines;
}

inline std::vector<std::string> countLines(size_t count) {
    return {"", std::to_string(count) + " images to process in input folder",
            "", "START ",
            "", "-- Processing " + std::string(65, '-'),
            ""};
}

inline std::vector<std::string> closingLines() {
    return {"", std::string(79, '-'), "", "READY "};
}

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace k4f

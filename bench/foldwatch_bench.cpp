// CPU cost of the hot-folder server's idle scan: one checkInputDirectory (the
// listing of the input folder and the target test of every listed image) on
// a folder of 10,000 files whose targets all exist and are newer, so that
// nothing is queued. Two folders: all files images, and 1,000 images among
// 9,000 other files.
//
// Usage: foldwatch_bench [files] [rounds]   (defaults 10000 9)

#include "apps/foldwatch/FoldwatchContoller.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A small real JPEG image: 16 x 16 mid grey.
std::string smallJpeg() {
    return testsupport::jpegBytes(std::vector<unsigned char>(16 * 16 * 3, 128), 16, 16);
}

using testsupport::writeFile;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Fills in/ with `files` files, `images` of them JPEG images, and out/ with a
// newer target for every image. Returns false when a scan queued anything.
bool measure(const fs::path& root, int files, int images, int rounds) {
    const fs::path in = root / "in";
    const fs::path out = root / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    const std::string jpeg = smallJpeg();
    const std::string text(400, 'x');
    const std::string pdf = "%PDF-1.4\n" + std::string(300, ' ');
    const int step = std::max(1, files / std::max(1, images));
    for (int i = 0; i < files; ++i) {
        char name[32];
        if (i % step == 0 && i / step < images) {
            std::snprintf(name, sizeof name, "img%05d.jpg", i);
            writeFile(in / name, jpeg);
        } else if (i % 3 == 0) {
            std::snprintf(name, sizeof name, "doc%05d.pdf", i);
            writeFile(in / name, pdf);
        } else {
            std::snprintf(name, sizeof name, "note%05d.txt", i);
            writeFile(in / name, text);
        }
    }
    sleep(1); // the targets come plainly later
    for (const auto& entry : fs::directory_iterator(in))
        if (entry.path().extension() == ".jpg") writeFile(out / entry.path().filename(), jpeg);

    const fs::path config = root / "config.ini";
    writeFile(config, "[Folders]\ninputfolder=" + in.string() + "\noutputfolder=" + out.string() +
                          "\ndeleteinput=TRUE\n[OutputFormat]\nformat=JPG\n");
    std::ostringstream errors;
    FoldwatchTuning tuning;
    tuning.timing.settle = std::chrono::milliseconds(0);
    tuning.runtimeFolder = (root.parent_path() / "run" / "kalvex").string();
    TFoldwatchController controller({config.string(), "run"}, "/nonexistent/", errors, tuning);
    controller.FormCreate();
    if (controller.markedToEnd()) return false;
    // A server idles on files that have long been there: wait until the lister
    // trusts what it has seen, as it does between the scans of a real day.
    std::this_thread::sleep_for(std::chrono::milliseconds(TDirectoryBrowser::kindSettleMilliseconds + 500));

    std::vector<double> cpu, wall;
    bool idle = true;
    for (int r = 0; r < rounds; ++r) {
        const double c0 = cpuMs();
        const auto w0 = std::chrono::steady_clock::now();
        controller.checkInputDirectory();
        const auto w1 = std::chrono::steady_clock::now();
        cpu.push_back(cpuMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(w1 - w0).count());
        idle = idle && controller.filesToProcess.empty() &&
               controller.filesToCheck.size() == static_cast<std::size_t>(images);
    }
    // The share of the folder listing alone.
    std::vector<double> listing;
    std::vector<std::string> list;
    for (int r = 0; r < rounds; ++r) {
        list.clear(); // its memory kept, as the server's list keeps it
        const double c0 = cpuMs();
        controller.browseFiles->setPath(in.string());
        controller.browseFiles->BrowseFilesFromDirectory();
        controller.browseFiles->listFilesFromDirectory(list);
        listing.push_back(cpuMs() - c0);
    }
    std::sort(listing.begin(), listing.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    std::printf(
        "idle scan, %d files (%d images, all with newer targets): CPU best %.3f ms, median %.3f ms; "
        "wall median %.3f ms; the listing alone CPU median %.1f ms; %d rounds%s\n",
        files, images, cpu.front(), cpu[cpu.size() / 2], wall[wall.size() / 2], listing[listing.size() / 2], rounds,
        idle ? "" : " (SOMETHING WAS QUEUED)");
    return idle;
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;

    std::string templ = (fs::temp_directory_path() / "foldwatchbench.XXXXXX").string();
    if (!mkdtemp(templ.data())) return 1;
    const fs::path dir = templ;
    fs::create_directories(dir / "run");
    const fs::path start = fs::current_path();

    bool ok = measure(dir / "all-images", files, files, rounds);
    ok = measure(dir / "mixed", files, files / 10, rounds) && ok;

    fs::current_path(start);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}

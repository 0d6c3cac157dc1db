// Lists a folder of 10,000 files, most of them not images, with the folder
// lister, and prints the time of one listing (setPath, BrowseFilesFromDirectory,
// listFilesFromDirectory) as the best and the median of several rounds, wall
// clock and CPU: once by a new lister per round (what the first listing of a
// program costs, every file opened for its kind), and once by one lister that
// lists the unchanged folder again and again, as the hot-folder server does
// (the kinds remembered). The second part waits until the files' change times
// lie far enough back for the lister to trust what it remembers.
//
// Usage: lister_bench [files] [images] [rounds]   (defaults 10000 1000 7)
// (bench/lister.sh builds and runs it)

#include "shared/DirectoryBrowserTool.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

struct Timing {
    std::vector<double> wall, cpu;
    void print(const char* what, int files, int images, std::size_t listed, int rounds) {
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf(
            "lister, %s: %d files (%d images), %zu listed: wall best %.1f ms, median %.1f ms; "
            "CPU best %.1f ms, median %.1f ms over %d rounds\n",
            what, files, images, listed, wall.front(), wall[wall.size() / 2], cpu.front(), cpu[cpu.size() / 2], rounds);
    }
};

// One listing; returns the number of paths handed back.
std::size_t listOnce(TDirectoryBrowser& browser, const fs::path& dir, Timing& timing) {
    std::vector<std::string> list;
    const double c0 = cpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    browser.setPath(dir.string());
    browser.BrowseFilesFromDirectory();
    browser.listFilesFromDirectory(list);
    const auto t1 = std::chrono::steady_clock::now();
    timing.cpu.push_back(cpuMs() - c0);
    timing.wall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    return list.size();
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int images = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;

    std::string templ = (fs::temp_directory_path() / "listerbench.XXXXXX").string();
    if (!mkdtemp(templ.data())) return 1;
    const fs::path dir = templ;

    // Images spread among the other files; the others are texts, documents and
    // data files of a few hundred bytes, as a working folder holds them.
    const std::string jpeg = smallJpeg();
    const std::string text(400, 'x');
    const std::string pdf = "%PDF-1.4\n" + std::string(300, ' ');
    const int step = images > 0 ? files / images : files + 1;
    for (int i = 0; i < files; ++i) {
        char name[32];
        if (images > 0 && i % step == 0 && i / step < images) {
            std::snprintf(name, sizeof name, "img%05d.jpg", i);
            writeFile(dir / name, jpeg);
        } else if (i % 3 == 0) {
            std::snprintf(name, sizeof name, "doc%05d.pdf", i);
            writeFile(dir / name, pdf);
        } else {
            std::snprintf(name, sizeof name, "note%05d.txt", i);
            writeFile(dir / name, text);
        }
    }

    const auto written = std::chrono::steady_clock::now();
    const fs::path start = fs::current_path();
    bool ok = true;

    Timing fresh;
    std::size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
        listed = listOnce(browser, dir, fresh);
        ok = ok && listed == static_cast<std::size_t>(images);
        fs::current_path(start);
    }
    fresh.print("new lister per listing", files, images, listed, rounds);

    // Recently changed files are looked at again at every listing; wait until
    // the folder is plainly settled.
    std::this_thread::sleep_until(written + std::chrono::milliseconds(TDirectoryBrowser::kindSettleMilliseconds + 500));
    TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
    Timing first, again;
    listed = listOnce(browser, dir, first);
    ok = ok && listed == static_cast<std::size_t>(images);
    for (int r = 0; r < rounds; ++r) {
        listed = listOnce(browser, dir, again);
        ok = ok && listed == static_cast<std::size_t>(images);
    }
    fs::current_path(start);
    again.print("one lister, unchanged folder listed again", files, images, listed, rounds);

    fs::remove_all(dir);
    return ok ? 0 : 1;
}

// Lists a folder of 10,000 files, most of them not images, with the folder
// lister, and prints the time of one listing (setPath, BrowseFilesFromDirectory,
// listFilesFromDirectory) as the best and the median of several rounds.
//
// Usage: lister_bench [files] [images] [rounds]   (defaults 10000 1000 7)
// (bench/lister.sh builds and runs it)

#include "shared/DirectoryBrowserTool.h"

#include <jpeglib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string smallJpeg() {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(16 * 3, 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

    const fs::path start = fs::current_path();
    std::vector<double> times;
    std::size_t listed = 0;
    for (int r = 0; r < rounds; ++r) {
        TDirectoryBrowser browser(TDirectoryBrowser::RawPlugin::None);
        std::vector<std::string> list;
        auto t0 = std::chrono::steady_clock::now();
        browser.setPath(dir.string());
        browser.BrowseFilesFromDirectory();
        browser.listFilesFromDirectory(list);
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        listed = list.size();
        fs::current_path(start);
    }
    std::sort(times.begin(), times.end());
    std::printf("lister: %d files (%d images), %zu listed: best %.1f ms, median %.1f ms over %d rounds\n",
                files, images, listed, times.front(), times[times.size() / 2], rounds);
    fs::remove_all(dir);
    return listed == static_cast<std::size_t>(images) ? 0 : 1;
}

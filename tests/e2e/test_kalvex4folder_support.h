#pragma once
// Fixtures of the batch runner's end-to-end tests: small real photographs
// written with libjpeg and libtiff, configuration files, and the log lines
// that the runner prints around the images.

#include "support/TestSupport.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace k4f {

namespace fs = std::filesystem;

// A colour-cast gradient, so that the engine has something to correct.
inline std::vector<unsigned char> photoPixels(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(90 + x * 120 / width);
            p[1] = static_cast<unsigned char>(60 + y * 100 / height);
            p[2] = static_cast<unsigned char>(40 + (x + y) * 50 / (width + height));
        }
    return rgb;
}

inline void writeJpeg(const fs::path& path, int width = 64, int height = 48) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const auto rgb = photoPixels(width, height);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

inline void writeTiff(const fs::path& path, int width = 40, int height = 30) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    auto rgb = photoPixels(width, height);
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tif, &rgb[static_cast<size_t>(y) * width * 3], y, 0);
    TIFFClose(tif);
}

// A file that starts like a JPEG and breaks off: listed, but no engine can read it.
inline void writeCorruptJpeg(const fs::path& path) {
    writeJpeg(path);
    std::string bytes = testsupport::readFile(path);
    testsupport::writeFile(path, bytes.substr(0, 40));
}

inline void writeConfig(const fs::path& path, const std::string& inputFolder, const std::string& outputFolder,
                        const std::string& deleteInput = "FALSE", const std::string& format = "JPG") {
    testsupport::writeFile(path, "[Folders]\r\ninputfolder=" + inputFolder + "\r\noutputfolder=" + outputFolder +
                                     "\r\ndeleteinput=" + deleteInput + "\r\n[OutputFormat]\r\nformat=" + format + "\r\n");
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
    for (const std::string& l : {std::string(), "Output folder: " + out, std::string(),
                                 "Output file format: " + extension, std::string()})
        lines.push_back(l);
    return lines;
}

inline std::vector<std::string> countLines(size_t count) {
    return {"", std::to_string(count) + " images to process in input folder", "", "START ", "",
            "-- Processing " + std::string(65, '-'), ""};
}

inline std::vector<std::string> closingLines() {
    return {"", std::string(79, '-'), "", "READY "};
}

inline std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// "identify"'s format and size of an image ("JPEG 64x48"), or "" when it cannot read it.
inline std::string identifyImage(const fs::path& path) {
    auto r = testsupport::run({"identify", "-format", "%m %wx%h", path.string()});
    return r.status == 0 ? r.out : std::string();
}

} // namespace k4f

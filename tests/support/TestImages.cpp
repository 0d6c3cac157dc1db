/*
 * Writes small reference images with libjpeg, libtiff and Exiv2 rather than with the code under
 * test, and inspects results through outside tools started with run. gradientPixels feeds
 * jpegBytes, and through it writeJpeg and writeCorruptJpeg, as well as writeTiff; writeDng writes
 * its own mosaic. TIFF handles sit in a unique_ptr whose deleter calls TIFFClose, so a file is
 * finished when its handle leaves scope, on an exception too.
 */
#include "support/TestImages.h"

#include "support/TestSupport.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testsupport {

// Integer ramps: red 90 + x*120/width + shade, green 60 + y*100/height, blue 40 +
// (x+y)*50/(width+height). The cast wraps modulo 256, so x = 63 of a 64-wide picture with shade 50
// gives 90 + 118 + 50 = 258, a red of 2.
std::vector<unsigned char> gradientPixels(int width, int height, int shade) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(90 + x * 120 / width + shade);
            p[1] = static_cast<unsigned char>(60 + y * 100 / height);
            p[2] = static_cast<unsigned char>(40 + (x + y) * 50 / (width + height));
        }
    return rgb;
}

// Throws unless rgb holds exactly width*height*3 bytes. Past that check, the standard libjpeg
// error manager ends the program on a fatal error instead of throwing.
std::string jpegBytes(const std::vector<unsigned char>& rgb, int width, int height, int quality) {
    if (rgb.size() != static_cast<std::size_t>(width) * height * 3)
        throw std::invalid_argument("jpegBytes: pixel count");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the buffer itself. It holds the whole file only after
    // jpeg_finish_compress, and is released with free after copying.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantisation tables baseline-compatible.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The const_cast is needed only because JSAMPROW is not const; libjpeg reads these input
        // rows.
        JSAMPROW row = const_cast<unsigned char*>(&rgb[static_cast<std::size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

void writeJpeg(const fs::path& path, int width, int height, int shade) {
    writeFile(path, jpegBytes(gradientPixels(width, height, shade), width, height, 90));
}

// Keeps the first 40 bytes of a 64 x 48 gradient JPEG. It still starts like a JPEG, but its
// picture data never arrives.
void writeCorruptJpeg(const fs::path& path) {
    writeJpeg(path);
    writeFile(path, readFile(path).substr(0, 40));
}

namespace {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// Throws when libtiff cannot open the path for writing.
TiffFile createTiff(const fs::path& path) {
    TiffFile tif(TIFFOpen(path.c_str(), "w"));
    if (!tif) throw std::runtime_error("cannot write " + path.string());
    return tif;
}

} // namespace

// One strip covering the whole height, three interleaved 8-bit samples per pixel, with compression
// left at libtiff's default.
void writeTiff(const fs::path& path, int width, int height) {
    TiffFile tif = createTiff(path);
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, height);
    auto rgb = gradientPixels(width, height);
    for (int y = 0; y < height; ++y)
        if (TIFFWriteScanline(tif.get(), &rgb[static_cast<std::size_t>(y) * width * 3], static_cast<std::uint32_t>(y),
                              0) < 0)
            throw std::runtime_error("cannot write " + path.string());
}

// One 16-bit CFA plane with a 2 x 2 pattern {0, 1, 1, 2}, so red sits at even rows and columns.
// The colour matrix is the identity. neutral must point to three floats and becomes the as-shot
// white balance.
void writeDng(const fs::path& path, const float neutral[3]) {
    const int w = 64, h = 48;
    TiffFile file = createTiff(path);
    TIFF* tif = file.get();
    const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
    const std::uint8_t backward[4] = {1, 1, 0, 0};
    const std::uint16_t repeat[2] = {2, 2};
    const std::uint8_t cfa[4] = {0, 1, 1, 2};
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_MAKE, "Kalvex");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Camera");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Kalvex Test Camera");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> row(w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The same pattern table picks each site's colour. x = 33, y = 2 gives cfa[0], red,
            // and 50000; x = 33, y = 3 gives cfa[3] and 3000. Every site left of x = 32 holds
            // 20000.
            const int colour = cfa[(y & 1) * 2 + (x & 1)];
            row[static_cast<std::size_t>(x)] = x >= w / 2 ? (colour == 0 ? 50000 : 3000) : 20000;
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw std::runtime_error("cannot write " + path.string());
    }
}

// A missing file gives "" without starting identify. Otherwise the "%m %wx%h" output is returned
// only when identify exits with 0.
std::string identifyImage(const fs::path& path) {
    if (!fs::exists(path)) return {};
    auto r = run({"identify", "-format", "%m %wx%h", path.string()});
    return r.status == 0 ? r.out : std::string();
}

// EXPECT_EQ records the failure without stopping the test, so the output is returned even then.
std::string toolOutput(const std::vector<std::string>& argv) {
    auto r = run(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// Only newlines, carriage returns and spaces are stripped, and only at the end; tabs stay.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Opens the file through Exiv2 and removes the first entry with this tag in the "Image" group
// (IFD0). It then adds a value of the named type and writes the metadata back into the file. The
// text is parsed only when not empty, so "" leaves the value empty.
void setExifEntry(const fs::path& path, unsigned tag, const std::string& type, const std::string& text) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& data = image->exifData();
    const Exiv2::ExifKey key(static_cast<std::uint16_t>(tag), "Image");
    if (auto it = data.findKey(key); it != data.end()) data.erase(it);
    auto value = Exiv2::Value::create(Exiv2::TypeInfo::typeId(type));
    if (!text.empty()) value->read(text);
    data.add(key, value.get());
    image->writeMetadata();
}

// Only width and height are compared. The sum runs over a's sizeBytes() bytes as absolute byte
// differences, so pictures differing by 1 in half their bytes give 0.5.
double meanDifference(const imaging::Bitmap& a, const imaging::Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.sizeBytes(); ++i) sum += std::abs(int(a.data()[i]) - int(b.data()[i]));
    return sum / static_cast<double>(a.sizeBytes());
}

} // namespace testsupport

#pragma once
// Small real image files for the tests and benchmarks, written with libjpeg and
// libtiff (not with the code under test), and read back with independent tools.

#include "imaging/Bitmap.h"

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A colour-cast gradient (8-bit RGB, rows contiguous), so that the engine has
// something to correct; `shade` is added to the red channel (wrapping).
std::vector<unsigned char> gradientPixels(int width, int height, int shade = 0);

// The bytes of a baseline JPEG of 8-bit RGB pixels (libjpeg's default quality is 75).
std::string jpegBytes(const std::vector<unsigned char>& rgb, int width, int height, int quality = 75);

// The gradient as a JPEG file of quality 90.
void writeJpeg(const fs::path& path, int width = 64, int height = 48, int shade = 0);

// A file that starts like a JPEG and breaks off: listed, but no reader can decode it.
void writeCorruptJpeg(const fs::path& path);

// The gradient as an uncompressed 8-bit RGB TIFF file.
void writeTiff(const fs::path& path, int width = 40, int height = 30);

// A 64 x 48 Bayer (RGGB) digital negative: the left half is a neutral grey,
// the right half strongly red. `neutral` is the camera's as-shot white balance.
void writeDng(const fs::path& path, const float neutral[3]);

// Stores the entry `tag` of a file's first EXIF directory with a value of the
// Exiv2 type `type` ("Short", "Ascii", "Rational", "Undefined", ...) read from
// `text` ("" gives an entry without a value), replacing one of that tag: what
// no camera should write, and exiftool refuses to.
void setExifEntry(const fs::path& path, unsigned tag, const std::string& type, const std::string& text);

// ImageMagick identify's format and size of an image ("JPEG 64x48"), or "" when
// the file is missing or identify cannot read it.
std::string identifyImage(const fs::path& path);

// Runs an independent tool (argument vector, no shell) and returns its standard
// output; a status other than 0 fails the current test, with the tool's errors.
std::string toolOutput(const std::vector<std::string>& argv);

// The text without line ends and blanks at its end.
std::string trimmed(std::string s);

// The mean absolute difference of two pictures' samples (1e9 when their sizes differ).
double meanDifference(const imaging::Bitmap& a, const imaging::Bitmap& b);

} // namespace testsupport

/*
 * Holds a program's configuration keys as rows of text and serves them by name. Construction
 * copies a key table. readSettings fills each row's value from an INI file and builds an
 * upper-case name index that runs parallel to the rows; readvalue searches that index, so it works
 * only after readSettings. checkParameters tests the engine's input, output and configuration
 * arguments and, as it goes, enters the output folder. makeTemplate or makeTemplateNEW fill
 * templateLines from the rows, and saveTemplate writes them out through saveLinesToFile.
 */
#include "shared/ConfigParser.h"

#include "imaging/FormatSet.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Convert.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// `path` made absolute against the current directory, by text: a relative path
// gets the current directory and '/' put before it. The empty text stays empty.
std::string absoluteFromCurrentDirectory(const std::string& path) {
    // For example, "/data/in.jpg" is returned as it is, while "in.jpg" with current directory
    // /home/u becomes "/home/u/in.jpg".
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // When the current directory cannot be found, the relative text comes back unchanged.
    if (ec) return path;
    std::string base = cwd.string();
    // The root directory already ends in '/', so "/" with "a.jpg" gives "/a.jpg" and not
    // "//a.jpg".
    if (base.empty() || base.back() != '/') base += '/';
    return base + path;
}

// Shorthand for adjustmentRow with C strings, which keeps the table below short; each argument
// becomes a std::string.
Tadjustment row(const char* name, const char* defaultValue, const char* whatis, const char* whatvalues,
                const char* group) {
    return adjustmentRow(name, defaultValue, whatis, whatvalues, group);
}

// The opening lines of both template kinds. Each is written as it stands and ended by CR LF on
// save; the last one is a single space that serves as a spacer line.
const char* const kTemplateHeader[] = {
    ";Template for Kalvex Promaze configuration file",
    ";This template contains all adjustments for color correction, image processing and color management",
    ";Add value to each adjustment or remove it. ",
    ";If adjustment removed then default value is used or adjustment is disabled",
    " ",
};

} // namespace

// The six texts come in by value and are moved into the fields, so temporaries passed in are not
// copied a second time.
Tadjustment::Tadjustment(std::string name_, std::string value_, std::string defaultValue_, std::string whatis_,
                         std::string whatvalues_, std::string group_)
    : name(std::move(name_)),
      value(std::move(value_)),
      defaultValue(std::move(defaultValue_)),
      whatis(std::move(whatis_)),
      whatvalues(std::move(whatvalues_)),
      group(std::move(group_)) {}

Tadjustment adjustmentRow(const std::string& name, const std::string& defaultValue, const std::string& whatis,
                          const std::string& whatvalues, const std::string& group) {
    // The default is passed twice, as the initial value and as the default, so until readSettings
    // runs the row reads as its default.
    return Tadjustment(name, defaultValue, defaultValue, whatis, whatvalues, group);
}

// This row order is the order in which keys are read, indexed for readvalue and written to
// templates. Brace rows may start with a value unlike their default. For example, dpi starts as
// "72", but a file without dpi sets it to "0"; autoWB starts as "true" and falls back to "TRUE".
TAdjustmentTable engineAdjustmentTable() {
    // Fields of the explicit rows: name, initial value, default, whatis,
    // whatvalues, group. row(...) starts with the default as its value.
    // clang-format off
    return {
        {"autoWB", "true", "TRUE",
         "Enable or disable Kalvex automatic white balance corrention",
         "TRUE / FALSE : Default = TRUE",
         "ColorCorrection"},
        {"autoExposure", "true", "TRUE",
         "Enable or disable Kalvex automatic exposure and contrast correction ",
         "TRUE / FALSE : Default = TRUE",
         "ColorCorrection"},
        row("intensity", "100",
            " Color correction intensity. How much [%]  colors of  improved image are visible.",
            "0-100 : Default = 100",
            "ColorCorrection"),
        row("eq1", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq2", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq3", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq4", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq5", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq6", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq7", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq8", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq9", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("eq10", "0",
            "Adjust color tones in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("exposure", "0",
            "Adjust exposure in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("contrast", "0",
            "Adjust contrast in improved image",
            "-50-0-50 : Default = 0",
            "ColorCorrection"),
        row("xsize", "0",
            "Width to improved image. If ysize not defined then new height will be calculated automatilly (aspect ratio saved)",
            "1 - [pixels] : Default = 0 (not used)",
            "Resize"),
        row("ysize", "0",
            "Height to improved image. If xsize not defined then new width will be calculated automatilly (aspect ratio saved)",
            "1 -  [pixels] : Default = 0 (not used)",
            "Resize"),
        row("scale", "0",
            "Scales down or up image size (aspect ratio saved)",
            "1 - 500 [%] : Default = 0 (not used)",
            "Resize"),
        row("maxHeight", "0",
            "Maximum height for image. (aspect ratio saved)",
            "1 -  [pixels] : Default = 0 (not used)",
            "Resize"),
        row("maxWidth", "0",
            "Maximum width for image. (aspect ratio saved)",
            "1 -  [pixels] : Default = 0 (not used)",
            "Resize"),
        row("portraitHeight", "0",
            "Maximum height for portrait image  [height > width]. (aspect ratio saved)",
            "1 -  [pixels] : Default = 0 (not used)",
            "Resize"),
        row("landscapeWidth", "0",
            "Maximum width for landscape image  [width > height]. (aspect ratio saved)",
            "1 -  [pixels] : Default = 0 (not used)",
            "Resize"),
        {"dpi", "72", "0",
         "Resolution of improved image ",
         " 1 - [dpi] : Default = (not used) ",
         "Resolution"},
        row("angle", "0",
            "Rotate improved image. Positive values rotates clockwise. Negative values rotates counter clockwise.   ",
            "-90,-180,-270,0,90,180,270 [degrees]  : Default = 0",
            "Rotate"),
        {"autoRotate", "0", "TRUE",
         "Disable automatic orientation adjustment. Image rotated automatically by EXIF orientation TAG",
         "TRUE / FALSE : Default = TRUE",
         "Rotate"},
        row("strAngle", "0",
            "Straighten and Crop improved image. Positive values rotates clockwise. Negative values rotates counter clockwise.   ",
            "-19 - 0 - +19 [degrees]  : Default = 0",
            "Straighten"),
        {"horizontal", "0", "FALSE",
         "Flip improved image across the horizontal axis",
         " TRUE / FALSE : Default = FALSE",
         "Flip"},
        {"vertical", "0", "FALSE",
         "Flip  improved image across the vertical axis",
         " TRUE / FALSE : Default = FALSE",
         "Flip"},
        row("cropx", "0",
            "Cropping width ratio  [width / height]   ",
            " 0 - 100 %  : Default = 0  (not used)",
            "Crop"),
        row("cropy", "0",
            "Cropping height ratio  [width / height]  ",
            " 0 - 100 % : Default = 0  (not used)",
            "Crop"),
        row("sharpness", "0",
            "Sharpen Improved Image Automatically",
            "0-100%  : Default = 0  (not used)",
            "Sharpen"),
        row("softness", "0",
            "Soften Improved Image",
            "0-100%  : Default = 0  (not used)",
            "Soften"),
        row("deNoiseAmount", "0",
            "DeNoise and Clean Improved Image",
            "0-100%  : Default = 0  (not used)",
            "DeNoise"),
        row("usmAmount", "0",
            "Unsharp masking amout  ",
            "1-500% : Default = 0  (not used)",
            "UnSharpMask"),
        {"usmRadius", "0", "4",
         "Unsharp masking radius  ",
         "1 - 250 [pixels] : Default = 4 ",
         "UnSharpMask"},
        {"usmThreshold", "0", "5",
         "Unsharp masking Threshold  ",
         "0 - 255  : Default = 5 ",
         "UnSharpMask"},
        row("mbEnabled", "FALSE",
            "Is Motion Blur used",
            "TRUE/FALSE  : Default = FALSE  (not used).",
            "MotionBlur"),
        row("mbAngle", "0",
            "Motion blur angle  ",
            "0-360 [degrees] : Default = 0  (not used)",
            "MotionBlur"),
        {"mbDistance", "0", "8",
         "Motion blur distance  ",
         "0 - [pixels] : Default = 8  (not used).",
         "MotionBlur"},
        row("iccprofile", "",
            "Convert improved image to ICC profile",
            "ICC profile path + filename : Default =  (not used) ",
            "ColorManagement"),
        row("renderingIntent", "PERCEPTUAL",
            "Rendering Intent for ICC profile conversion",
            "PERCEPTUAL / RELATIVE COLORIMETRIC / ABSOLUTE COLORIMETRIC / SATURATION : Default = PERCEPTUAL",
            "ColorManagement"),
        {"useBlackPoint", "false", "FALSE",
         "Is black point compensation used with ICC profile conversion",
         "TRUE/FALSE : Default = false",
         "ColorManagement"},
        row("xmpFileName", "",
            "Include XMP-metadata file to processed image [JPEG / TIFF / PSD]",
            "XMP file filename + path : Default = (not used) ",
            "XMP"),
        row("inputfolder", "",
            "Input folder for kalvex4Folder.exe or Foldwatch.exe",
            "Folder path : Default = (not used)",
            "Folders"),
        row("outputfolder", "",
            "Output folder for kalvex4Folder.exe or Foldwatch.exe",
            "Folder path : Default = (not used)",
            "Folders"),
        {"deleteinput", "", "FALSE",
         "Delete input files after processing. [kalvex4Folder.exe or Foldwatch.exe]",
         "TRUE / FALSE : Default = FALSE",
         "Folders"},
        {"format", "", "JPG",
         "Output format for kalvex4Folder.exe or Foldwatch.exe",
         "JPG/TIF/PNG/PSD/BMP : Default = JPG",
         "OutputFormat"},
        {"jpegquality", "", "95",
         "Quality factor, from 1 to 100. High values produce better image quality but require more disk space.",
         "1-100",
         "JpegSettings"},
        {"jpegoptimized", "", "FALSE",
         "Baseline Optimization. If enabled, specifies the Jpeg compressor to use an optimal Huffman table.",
         "TRUE / FALSE",
         "JpegSettings"},
        {"jpegprogressive", "", "FALSE",
         "Interlaced progressive JPEG format, in which data is compressed in multiple passes of progressively higher detail.",
         "TRUE / FALSE",
         "JpegSettings"},
        {"tiffcompression", "", "FALSE",
         "TIFF Compression: FALSE = Uncompressed TIFF. LZW = LZW compression. RLE = RLE compression.",
         "FALSE / LZW / RLE ",
         "TiffSettings"},
    };
    // clang-format on
}

// Uses the current directory at the time of the call, and checkParameters changes that directory,
// so the printed name depends on whether the check ran first.
std::string defaultTemplateDisplayName() {
    return platform::getCurrentDir() + "/" + kDefaultTemplateName;
}

// The only place rows are added; afterwards adjustments never changes size, which keeps positions
// in findindex matched to rows.
TConfigParser::TConfigParser(const TAdjustmentTable& table) {
    addAdjustments(table);
}

void TConfigParser::addAdjustments(const TAdjustmentTable& table) {
    // Sized once for the whole table, so the copies below do not reallocate.
    adjustments.reserve(table.size());
    for (const Tadjustment& row : table) adjustments.push_back(row);
}

void TConfigParser::readSettings(const std::string& filename) {
    // Cleared first so that findindex keeps exactly one entry per row when settings are read
    // again; otherwise a second read would append a second set of names.
    findindex.clear();
    platform::IniFile ini(filename);
    for (Tadjustment& row : adjustments) {
        // Each key is looked up in the section named by its own group, so the same name in two
        // groups is read as two separate keys.
        row.value = ini.readString(row.group, row.name, row.defaultValue);
        // Pushed in the same pass that reads the row, so findindex[i] always names adjustments[i];
        // readvalue relies on this pairing.
        findindex.push_back(platform::upperCase(row.name));
    }
}

std::string TConfigParser::readvalue(const std::string& name) const {
    // Both sides are upper-cased, so "AutoWB", "autowb" and "AUTOWB" all find the autoWB row.
    const std::string wanted = platform::upperCase(name);
    // A linear search in table order, so with duplicate names the earliest row wins. Before any
    // readSettings, findindex is empty, the loop never runs and the call throws.
    for (std::size_t i = 0; i < findindex.size(); ++i) {
        if (findindex[i] == wanted) return adjustments.at(i).value;
    }
    // The message is the same for every name that is not found.
    throw EListError("List index out of bounds (-1)");
}

int TConfigParser::checkParameters(const std::string& input, const std::string& output, const std::string& config,
                                   const imaging::FormatSet& formats) {
    // Each failing test overwrites result, so the later test's code is the one returned. An
    // unsupported input together with a bad extension gives 22, not 1.
    int result = kParametersGood;

    // Both paths are fixed against the caller's current directory before it
    // changes, so the probe, the load and the write all mean the named files.
    inputPath = absoluteFromCurrentDirectory(input);
    outputPath = absoluteFromCurrentDirectory(output);

    // 1. Input kind, told by content.
    if (!imaging::isPictureKind(formats.detectFileKind(inputPath).kind)) result = kInputFormatNotSupported;

    // 2. The output file's folder becomes the current directory. A bare file
    //    name has no folder part and means the current folder.
    const std::string folder = platform::extractFilePath(output);
    // The folder is taken from the `output` argument, not from outputPath. The current directory
    // has not moved yet, so a relative folder part resolves against the same place that outputPath
    // was built from.
    if (!folder.empty() && !platform::setCurrentDir(folder)) result = kOutputFolderMissing;

    // 3. Output extension: from the last '.' after the folder part.
    const std::string ext = platform::upperCase(platform::extractFileExt(output));
    // outputext keeps the dot and is set even when the extension is then refused; "photo.Jpg"
    // gives ".jpg".
    outputext = platform::lowerCase(ext);
    // Letter case is ignored, since the text was upper-cased: ".jpg" and ".JPG" pass, while
    // ".jpeg" or ".tiff" give 22.
    if (ext != ".JPG" && ext != ".TIF" && ext != ".PNG" && ext != ".PSD" && ext != ".BMP")
        result = kOutputExtensionNotAccepted;

    // 4. Configuration: a regular file of a plausible size (taken in the folder
    //    just entered) or exactly "AUTOMATIC". A FIFO would hold the run up and
    //    a device or a huge file would be read until memory runs out.
    if (config != "AUTOMATIC" && !platform::IniFile::isUsableFile(config)) result = kConfigurationNotValid;

    return result;
}

// For each row the template writes its default, never its current value. autoWB gives
// "autoWB=TRUE", ";autoWB = Enable or disable ...", ";Values : TRUE / FALSE : Default = TRUE",
// then a spacer line.
void TConfigParser::makeTemplate() {
    // Cleared so that a second call replaces the template instead of appending to it, and so the
    // two template kinds never mix.
    templateLines.clear();
    for (const char* line : kTemplateHeader) templateLines.emplace_back(line);
    // Starts empty, so the first row always opens a section unless its own group is empty text.
    std::string previousGroup;
    for (const Tadjustment& row : adjustments) {
        // Only neighbouring rows are compared, so a group that comes back after another group gets
        // a second header of the same name.
        if (row.group != previousGroup) {
            templateLines.emplace_back(" ");
            templateLines.push_back("[" + row.group + "]");
        }
        previousGroup = row.group;
        templateLines.push_back(row.name + "=" + row.defaultValue);
        templateLines.push_back(";" + row.name + " = " + row.whatis);
        templateLines.push_back(";Values : " + row.whatvalues);
        templateLines.emplace_back(" ");
    }
}

// After the header, each row becomes a six-line addAdjustment call, grouped by nothing. Its quoted
// texts come in the order name, default, group, whatvalues, whatis, which is not the order of
// Tadjustment's constructor.
void TConfigParser::makeTemplateNEW() {
    templateLines.clear();
    for (const char* line : kTemplateHeader) templateLines.emplace_back(line);
    for (const Tadjustment& row : adjustments) {
        templateLines.emplace_back("self.addAdjustment(");
        templateLines.push_back("'" + row.name + "',");
        templateLines.push_back("'" + row.defaultValue + "',");
        templateLines.push_back("'" + row.group + "',");
        templateLines.push_back("'" + row.whatvalues + "',");
        templateLines.push_back("'" + row.whatis + "');");
        templateLines.emplace_back(" ");
    }
}

void TConfigParser::debugsettings(const std::string& filename) const {
    std::vector<std::string> lines;
    lines.reserve(adjustments.size());
    // Values only, without names or sections, in table order, so line n belongs to the nth row of
    // rows().
    for (const Tadjustment& row : adjustments) lines.push_back(row.value);
    saveLinesToFile(lines, filename);
}

void TConfigParser::saveTemplate(const std::string& filename) const {
    // Writes whatever templateLines holds; before any makeTemplate or makeTemplateNEW that is no
    // lines, so the bytes written are empty.
    saveLinesToFile(templateLines, filename);
}

void saveLinesToFile(const std::vector<std::string>& lines, const std::string& filename) {
    // The whole text is built in memory and handed over in a single write call. The lines {"a",
    // "b"} become "a\r\nb\r\n", six bytes.
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    // Written beside the final name and renamed over it when complete, so a
    // failed save never leaves a half-written file under that name; a device,
    // a FIFO or a linked file is written as the file that it is.
    platform::writeFileAtomically(filename, bytes);
}

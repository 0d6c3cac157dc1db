#include "engine/kalvexEngineV4.h"

#include "engine/ColorCorrectionV4.h"
#include "engine/enginesettings.h"
#include "engine/lutTools.h"
#include "imaging/Blur.h"
#include "imaging/Codec.h"
#include "imaging/Crop.h"
#include "imaging/Flip.h"
#include "imaging/ImageFileIO.h"
#include "imaging/ImageView.h"
#include "imaging/Median.h"
#include "imaging/MetadataIO.h"
#include "imaging/MotionBlur.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Sharpen.h"
#include "platform/AtomicFile.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/UnfinishedFiles.h"
#include "shared/HelperFunctions.h"
#include "shared/WinExecAndWaitU.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

namespace {

// Layer indices of the main view.
constexpr int kOriginalLayer = 0;
constexpr int kImprovedLayer = 1;

// The correction tables' share in the result per percent of the configured
// level: even at 100 % the picture keeps 30 % of its own tones.
constexpr long double kIntensityPerLevel = 0.7L;

// The least local contrast that the automatic sharpening takes for detail:
// about 9 of 255 levels, so that flat areas and faint noise stay as they are.
constexpr double kSharpenRate = 0.035;

} // namespace

TKalvexEngine::TKalvexEngine(bool ispromaze) {
    // Pictures with an embedded ICC profile are converted to sRGB on load.
    loadOptions_.iccToSrgb = true;
    // Camera raw files are read by the outside plug-in, not by a built-in reader;
    // a missing or unusable plug-in is silently skipped.
    formats_.removeFormat(imaging::kindCameraRaw);
    formats_.addPlugin("dcrawlib.so");

    imageToProcess = std::make_unique<imaging::ImageView>();
    backupImage = std::make_unique<imaging::ImageView>();
    imageToProcess->background = imaging::Rgb{0, 0, 0};

    inputImageFilename.clear();
    outputImageFilename.clear();
    outputformat = ".jpg";
    jpegquality = 95;
    promazeEngine = ispromaze;

    imageToProcess->addLayer();
    imageToProcess->setCurrentLayer(kOriginalLayer);

    imageToProcess->params.rawCameraWhiteBalance = true;
    imageToProcess->params.enableAdjustOrientation = true;

    kalvexsoftware = "Kalvex Engine";
    kalvexColorCorrection = std::make_unique<TColorCorrection>();
    loadOptions_.cmykThroughProfile = true;
    settings = std::make_unique<TEngineSettings>();
}

TKalvexEngine::~TKalvexEngine() {
    imageToProcess.reset();
    backupImage.reset();
    kalvexColorCorrection.reset();
    settings.reset();
}

void TKalvexEngine::setAdjustOrientation(bool enabled) {
    imageToProcess->params.enableAdjustOrientation = enabled;
}

bool TKalvexEngine::checkimagefile(const std::string& filename) const {
    return imaging::isPictureKind(formats_.detectFileKind(filename).kind);
}

void TKalvexEngine::openInputImage() {
    settings->resetSettings();
    needFreshImage = false;

    imaging::ImageView& view = *imageToProcess;
    if (view.layerCount() > 2) view.removeLayer(2);
    view.setCurrentLayer(kOriginalLayer);

    view.loadFromFile(inputImageFilename, formats_, loadOptions_);

    // The backup is read only when the geometry restarts from the loaded picture
    // (an engine made with ispromaze false); otherwise it would be a third full
    // copy of the picture that nothing reads.
    backupImage->setCurrentLayer(0);
    if (!promazeEngine)
        backupImage->layer(0).bitmap = view.layer(kOriginalLayer).bitmap;
    else
        backupImage->layer(0).bitmap = imaging::Bitmap();

    // The analysis sees the picture exactly as loaded, before geometry or filters.
    kalvexColorCorrection->CalculateColorCorrection(view.bitmap());

    orgXsize = view.width();
    orgYsize = view.height();
    orgDPI = view.params.dpiX;
}

void TKalvexEngine::removeRedEyes() {
    // Red-eye selections are never supplied in this suite; without a list
    // there is nothing to do.
    if (settings->RedeyeSelections == nullptr) return;
    imageToProcess->setCurrentLayer(kImprovedLayer);
}

void TKalvexEngine::setJpegQuality(int qualityvalue, bool optimize, bool progressive) {
    jpegquality = qualityvalue < 10 ? 10 : (qualityvalue > 100 ? 100 : qualityvalue);
    imageToProcess->params.jpegOptimalHuffman = optimize;
    imageToProcess->params.jpegProgressive = progressive;
}

void TKalvexEngine::setTiffCompression(const std::string& tiffcompression) {
    if (tiffcompression == "FALSE")
        imageToProcess->params.tiffCompression = imaging::TiffCompression::None;
    else if (tiffcompression == "LZW")
        imageToProcess->params.tiffCompression = imaging::TiffCompression::Lzw;
    else if (tiffcompression == "RLE")
        imageToProcess->params.tiffCompression = imaging::TiffCompression::PackBits;
}

namespace {

std::string openErrorText(const std::string& path, int error) {
    return "Cannot open file \"" + path + "\". " + std::strerror(error);
}

} // namespace

void TKalvexEngine::setXMPmetadataFromFile(const std::string& xmpfilename) {
    std::ifstream in(xmpfilename, std::ios::binary);
    if (!in) throw EFOpenError(openErrorText(xmpfilename, errno ? errno : ENOENT));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::string content;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content = bytes.substr(3);
    else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0)
        content = platform::utf16ToUtf8(std::string_view(bytes).substr(2), false);
    else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0)
        content = platform::utf16ToUtf8(std::string_view(bytes).substr(2), true);
    else
        content = bytes;

    // Lines end at CR LF, LF or CR; each line, the last one included, is
    // joined with CR LF after it. An empty file gives the empty packet.
    std::string packet;
    std::size_t i = 0;
    while (i < content.size()) {
        std::size_t end = content.find_first_of("\r\n", i);
        if (end == std::string::npos) {
            packet += content.substr(i);
            packet += "\r\n";
            break;
        }
        packet += content.substr(i, end - i);
        packet += "\r\n";
        i = end + 1;
        if (content[end] == '\r' && i < content.size() && content[i] == '\n') ++i;
    }
    imageToProcess->params.xmp = packet;
}

// ---------------------------------------------------------------------------
// Output writer

namespace {

// Removes the files it holds when it goes out of scope (temporary files of the
// conversion roads, also when a road fails, and when a signal ends the program).
class FileRemover {
public:
    FileRemover() = default;
    ~FileRemover() {
        for (const std::string& path : paths_) {
            platform::deleteFile(path);
            platform::forgetUnfinishedFile(path.c_str());
        }
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    void add(const std::string& path) {
        paths_.push_back(path);
        platform::rememberUnfinishedFile(paths_.back().c_str());
    }

private:
    std::deque<std::string> paths_; // its elements stay in place as it grows
};

bool nonEmptyFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The first bytes of a file ("" when it cannot be read).
std::string fileStart(const std::string& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Why the conversion tool failed, in its own words: the texts of its message
// lines on standard error ("[jpgicc]: Couldn't link the profiles", "[jpgicc
// fatal error]: ..."), joined by "; " into one line; its banner is left out.
// Empty when it said nothing.
std::string toolReason(const std::string& errorOutput) {
    std::string reason;
    for (std::size_t start = 0; start < errorOutput.size();) {
        std::size_t end = errorOutput.find('\n', start);
        if (end == std::string::npos) end = errorOutput.size();
        const std::string line = errorOutput.substr(start, end - start);
        start = end + 1;
        const std::size_t mark = line.find("]: ");
        if (line.empty() || line.front() != '[' || mark == std::string::npos) continue;
        std::string text = line.substr(mark + 3);
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        if (!reason.empty()) reason += "; ";
        reason += text;
    }
    return reason;
}

std::string noValidFileText(const std::string& output, bool jpeg, const std::string& reason) {
    return std::string("The ICC conversion tool wrote no valid ") + (jpeg ? "JPEG" : "TIFF") + " file for \"" + output +
           "\"" + (reason.empty() ? "" : ": " + reason);
}

// What the conversion tool left for `output`: a tool that failed, a missing or
// empty file (an open error) and a file of another kind each end the run with
// an error naming the output, so that no hidden or temporary name shows, and
// with the tool's own reason where it gave one.
void checkToolResult(bool started, const ProgramEnd& end, const std::string& toolOutput, const std::string& output,
                     bool jpeg) {
    const std::string reason = toolReason(end.errorOutput);
    if (started && !end.status.success())
        throw EInOutError("The ICC conversion tool failed with " + end.status.describe() + " for \"" + output + "\"" +
                          (reason.empty() ? "" : ": " + reason));
    if (!nonEmptyFile(toolOutput)) throw EFOpenError(openErrorText(output, ENOENT));
    const std::string start = fileStart(toolOutput, 4);
    const bool valid = jpeg ? start.compare(0, 2, "\xFF\xD8") == 0 && start.size() >= 2
                            : start == std::string("II*\0", 4) || start == std::string("MM\0*", 4);
    if (!valid) throw EInOutError(noValidFileText(output, jpeg, reason));
    // The metadata steps that follow read a JPEG's segments, and would name
    // the temporary file of a damaged one.
    if (jpeg) {
        try {
            imaging::readJpegExifBlock(toolOutput);
        } catch (const EInOutError&) {
            throw EInOutError(noValidFileText(output, jpeg, reason));
        }
    }
}

// Takes up the tool's output (`takeUp` reads and changes it). A tool may say
// why it failed and still end with status 0, leaving a file that only looks
// right (tificc writes a TIFF without pictures when it cannot link the
// profiles): when the file then cannot be taken up, the tool's reason ends the
// run, not a message about a temporary file.
template <class TakeUp>
void takeUpToolOutput(const ProgramEnd& end, const std::string& output, bool jpeg, TakeUp&& takeUp) {
    try {
        takeUp();
    } catch (const Exception&) {
        const std::string reason = toolReason(end.errorOutput);
        if (reason.empty()) throw;
        throw EInOutError(noValidFileText(output, jpeg, reason));
    }
}

// The parameters without EXIF data (nor its Software text and thumbnail).
imaging::IOParams withoutExif(const imaging::IOParams& params) {
    imaging::IOParams stripped = params;
    stripped.exif.clear();
    stripped.exifParsed.reset();
    stripped.exifSoftware.clear();
    stripped.exifThumbnail.clear();
    return stripped;
}

const char* intentOption(const std::string& intent) {
    if (intent == "PERCEPTUAL") return "-t0";
    if (intent == "RELATIVE COLORIMETRIC") return "-t1";
    if (intent == "ABSOLUTE COLORIMETRIC") return "-t3";
    if (intent == "SATURATION") return "-t2";
    return "-t0";
}

} // namespace

std::vector<std::string> TKalvexEngine::makeCmsCommand(const std::string& toolInput, const std::string& toolOutput,
                                                       const std::string& formatWord) {
    const std::string tool = utilsfolder + formatWord + "profile";
    const std::string intent = intentOption(settings->intent);
    const std::string blackpoint = settings->blackpoint ? "-b" : "";
    const std::string quality = formatWord == "jpeg" ? "-q" + std::to_string(jpegquality) : "";

    // The command as the suite shows it; empty options keep their blanks.
    std::string text = quoteIfSpace(tool) + " -o " + quoteIfSpace(settings->iccprofile) + " " + intent + " " +
                       blackpoint + " " + quality + " -e " + quoteIfSpace(toolInput) + " " + quoteIfSpace(toolOutput);
    if (text.size() > kMaxCommandLineLength) text.resize(kMaxCommandLineLength);
    settings->cmscommand = text;

    // What is started: one argument per option and per file name.
    std::vector<std::string> argv{tool, "-o", settings->iccprofile, intent};
    if (!blackpoint.empty()) argv.push_back(blackpoint);
    if (!quality.empty()) argv.push_back(quality);
    argv.insert(argv.end(), {"-e", toolInput, toolOutput});
    return argv;
}

void TKalvexEngine::saveOutputImage() {
    imaging::ImageView& view = *imageToProcess;
    view.layer(kOriginalLayer).name = "Original Image";
    view.layer(kImprovedLayer).name = "Improved Image";
    view.params.exifSoftware = kalvexsoftware;

    const std::string& output = outputImageFilename;
    // Only JPEG and PSD files store the EXIF thumbnail (a PNG's EXIF block and a
    // TIFF's EXIF directory go without it, a BMP has none), so only their writers
    // have it made.

    if (outputformat == ".jpg") {
        view.params.jpegQuality = jpegquality;
        view.setCurrentLayer(kImprovedLayer);
        view.refreshExifThumbnail();
        if (!settings->cms) {
            // The JPEG writer stores the view's EXIF data (Software text, new
            // thumbnail), IPTC data and XMP packet with the picture, and the file
            // takes its name only when complete.
            view.saveToFile(output, imaging::FileFormat::Jpeg);
        } else {
            // The tool writes into the temporary folder; the output takes the
            // result only when its metadata is back in place.
            FileRemover cleanup;
            const std::string toolInput = getTempName();
            cleanup.add(toolInput);
            const std::string converted = getTempName();
            cleanup.add(converted);
            view.saveToFile(toolInput, imaging::FileFormat::Jpeg);
            const std::string exifBlock = imaging::readJpegExifBlock(toolInput);
            std::vector<std::string> argv = makeCmsCommand(toolInput, output, "jpeg");
            argv.back() = converted;
            ProgramEnd toolEnd;
            const bool started = WinExecAndWait(argv, SW_HIDE, toolEnd);
            checkToolResult(started, toolEnd, converted, output, true);
            takeUpToolOutput(toolEnd, output, true, [&] {
                imaging::injectJpegExif(converted, view.params);
                imaging::injectJpegIptc(converted, view.params);
                // Last, the EXIF block of the tool's input goes back in.
                imaging::writeJpegExifBlock(converted, exifBlock);
            });
            platform::writeFileAtomically(output, platform::readWholeFile(converted));
        }
    } else if (outputformat == ".png") {
        view.setCurrentLayer(kImprovedLayer);
        view.saveToFile(output, imaging::FileFormat::Png);
    } else if (outputformat == ".tif") {
        view.setCurrentLayer(kImprovedLayer);
        if (!settings->cms) {
            view.saveToFile(output, imaging::FileFormat::Tiff);
        } else {
            FileRemover cleanup;
            const std::string toolInput = getTempName();
            cleanup.add(toolInput);
            const std::string converted = getTempTiffName();
            const std::string placeholder = removeExtension4(converted);
            cleanup.add(placeholder);
            cleanup.add(converted);

            // The tool is given the pixels without the input's EXIF data: libtiff
            // in the tool refuses some of its values and writes a broken file
            // for others. The EXIF data goes into the converted file below.
            imaging::writeImageFile(toolInput, imaging::FileFormat::Tiff, view.bitmap(), withoutExif(view.params));
            ProgramEnd toolEnd;
            const bool started = WinExecAndWait(makeCmsCommand(toolInput, converted, "tiff"), SW_HIDE, toolEnd);
            checkToolResult(started, toolEnd, converted, output, false);

            // The converted pixels are read before the EXIF data goes in, so
            // that no value of the input's tags can stop the strict reader, and
            // taken as they are, not converted back from the profile that the
            // tool embedded.
            imaging::ImageView result;
            takeUpToolOutput(toolEnd, output, false, [&] {
                imaging::LoadOptions asConverted = loadOptions_;
                asConverted.iccToSrgb = false;
                asConverted.cmykThroughProfile = false;
                try {
                    result.loadFromFile(converted, formats_, asConverted);
                } catch (const EInOutError&) {
                    throw EInOutError(noValidFileText(output, false, {}));
                }
                imaging::injectTiffExif(converted, 0, view.params, output);
                imaging::takeExif(result.params, imaging::readFileMetadata(converted));
            });
            result.params.iptc = view.params.iptc;
            result.params.xmp = view.params.xmp;
            // Written with the parameters that loading the converted file gave,
            // among them its compression.
            result.saveToFile(output, imaging::FileFormat::Tiff);
        }
    } else if (outputformat == ".psd") {
        // The thumbnail shows the current layer, which processing left at layer 0.
        view.refreshExifThumbnail();
        view.saveToFile(output, imaging::FileFormat::Psd);
    } else if (outputformat == ".bmp") {
        view.setCurrentLayer(kImprovedLayer);
        view.saveToFile(output, imaging::FileFormat::Bmp);
    }

    view.setCurrentLayer(kOriginalLayer);
}

// ---------------------------------------------------------------------------
// Processing

namespace {

// A resize beyond the largest picture that the readers take would end the run
// for want of memory; it is refused with the limit named, before any memory is
// set aside for it.
void checkResizeTarget(const imaging::Bitmap& picture, const TEngineSettings& s) {
    if (picture.empty()) return;
    const long long width = s.xsize > 0 ? s.xsize : picture.width();
    long long height = s.ysize > 0 ? s.ysize : picture.height();
    if (s.saveRatio)
        height = std::max(1LL, std::llround(static_cast<double>(picture.height()) * width / picture.width()));
    if (imaging::pictureSizeAllowed(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) return;
    throw EInOutError("Cannot resize the picture to " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels: a picture may have at most " + std::to_string(imaging::kMaxPicturePixels) +
                      " pixels and " + std::to_string(imaging::kMaxPictureSide) + " a side");
}

// Straighten, resize, rotate and crop, in this order, on the current layer.
void applyGeometry(imaging::ImageView& view, const TEngineSettings& s, int loadedWidth) {
    imaging::Bitmap& picture = view.bitmap();
    if (s.straighten != 0) imaging::rotateAndCrop(picture, s.straighten, view.background);
    if (s.resize) {
        checkResizeTarget(picture, s);
        // Enlarging uses the triangle filter, shrinking the bicubic one; only the
        // target width is compared with the loaded width.
        const imaging::ResampleFilter filter =
            s.xsize < loadedWidth ? imaging::ResampleFilter::Bicubic : imaging::ResampleFilter::Triangle;
        imaging::resample(picture, s.xsize, s.ysize, filter, s.saveRatio);
        if (s.dpi != 0) {
            view.params.dpiX = s.dpi;
            view.params.dpiY = s.dpi;
        }
    }
    if (s.rotate != 0) imaging::rotate(picture, s.rotate, view.background);
    // The box is inclusive: cropwidth and cropheight are its right column and bottom row.
    if (s.cropwidth != 0 && s.cropheight != 0)
        imaging::crop(picture, s.cropxpos, s.cropypos, s.cropwidth, s.cropheight, view.background);
}

// Noise removal on the current layer (layer 1): a 5 x 5 median whose strength
// is 100 - denoise, so a larger amount replaces more pixels.
void applyDenoise(imaging::ImageView& view, const TEngineSettings& s) {
    if (s.denoise != 0) imaging::medianFilter(view.bitmap(), 100 - s.denoise);
}

// Flips on both layers, then sharpen, soften, unsharp mask and motion blur on layer 1.
void applyFlipsAndFilters(imaging::ImageView& view, const TEngineSettings& s) {
    if (s.flip) {
        imaging::flip(view.layer(kImprovedLayer).bitmap);
        imaging::flip(view.layer(kOriginalLayer).bitmap);
        view.setCurrentLayer(kImprovedLayer);
    }
    if (s.mirror) {
        imaging::mirror(view.layer(kImprovedLayer).bitmap);
        imaging::mirror(view.layer(kOriginalLayer).bitmap);
        view.setCurrentLayer(kImprovedLayer);
    }
    imaging::Bitmap& improved = view.layer(kImprovedLayer).bitmap;
    if (s.sharpening > 0) imaging::autoSharpen(improved, s.sharpening, kSharpenRate);
    if (s.softening > 0) {
        // Radius r + 1 with r = softening / 4 rounded, halves to even.
        const long long r = roundToEven(static_cast<long double>(s.softening) / 4.0L);
        imaging::blur(improved, static_cast<double>(r + 1));
    }
    if (s.doUsm)
        imaging::unsharpMask(improved, s.usmRadius, static_cast<double>(s.usmAmount) / 100.0,
                             static_cast<double>(s.usmThreshold) / 100.0);
    if (s.domotionBlur) imaging::motionBlur(improved, s.motionBlurAngle, s.motionBlurRadius, s.motionBlurSigma);
}

} // namespace

void TKalvexEngine::processInputImage() {
    imaging::ImageView& view = *imageToProcess;
    if (view.layerCount() < 2) return;
    const TEngineSettings& s = *settings;

    if (needFreshImage) {
        if (!promazeEngine) {
            view.layer(kOriginalLayer).bitmap = backupImage->layer(0).bitmap;
            view.setCurrentLayer(kOriginalLayer);
        }
        applyGeometry(view, s, orgXsize);
    }

    // Only the two-layer PSD shows the picture before correction beside the
    // corrected one; every other output writes layer 1 alone, so layer 1 takes
    // layer 0's pixels over instead of a second copy of the whole picture.
    if (outputformat == ".psd")
        view.copyLayer(kOriginalLayer, kImprovedLayer);
    else
        view.moveLayer(kOriginalLayer, kImprovedLayer);
    view.setCurrentLayer(kImprovedLayer);

    applyDenoise(view, s);

    TColorCorrection& cc = *kalvexColorCorrection;
    cc.setAutomaticCorrection(s.automaticWhiteBalance, s.automaticExposure);
    cc.setContrastValue(s.contrast);
    cc.setExposureValue(s.exposure);
    cc.setEQvalues(s.eq1, s.eq2, s.eq3, s.eq4, s.eq5, s.eq6, s.eq7, s.eq8, s.eq9, s.eq10);
    const int intensity =
        static_cast<int>(roundToEven(static_cast<long double>(s.colorCorrectionLevel) * kIntensityPerLevel));
    cc.updateColorCorrectionLUTs(intensity);
    applyLUTs(view.bitmap(), cc.colorCorrection_LUT_Red, cc.colorCorrection_LUT_Green, cc.colorCorrection_LUT_Blue);

    // The view never holds a third layer here; nothing to merge.
    if (s.doRedeyeremove) removeRedEyes();

    applyFlipsAndFilters(view, s);
    view.setCurrentLayer(kOriginalLayer);
}

#pragma once
// TKalvexEngine: the engine object of one run. It keeps the picture in a layered
// image view (layer 0 "Original Image": the input after the geometry steps;
// layer 1 "Improved Image": the corrected picture) and a second view holding the
// input as it was loaded. It loads and analyses the input (openInputImage), runs
// the processing pipeline (processInputImage) and writes the output
// (saveOutputImage) in the format chosen by `outputformat`.
//
// Calling order in a run: construct, set utilsfolder, kalvexsoftware,
// inputImageFilename, outputImageFilename and outputformat, then openInputImage,
// the adjustments (which fill `settings` and call the three setters),
// processInputImage, saveOutputImage.

#include "imaging/FormatSet.h"
#include "imaging/LoadOptions.h"

#include <memory>
#include <string>
#include <vector>

class TColorCorrection;
class TEngineSettings;
namespace imaging {
class ImageView;
}

// Ten equaliser display values; nothing in the suite reads or writes them.
struct TeqDisplayValues {
    int eq1 = 0, eq2 = 0, eq3 = 0, eq4 = 0, eq5 = 0;
    int eq6 = 0, eq7 = 0, eq8 = 0, eq9 = 0, eq10 = 0;
};

class TKalvexEngine {
public:
    // Switches on colour management on load, names the raw-reader plug-in in
    // place of the camera-raw format (loaded when a file first needs it),
    // creates both views (the main one with two layers, layer 0 current, black
    // background, EXIF orientation and camera white balance on), the
    // colour-correction object and the settings with their defaults.
    explicit TKalvexEngine(bool ispromaze);
    virtual ~TKalvexEngine();
    TKalvexEngine(const TKalvexEngine&) = delete;
    TKalvexEngine& operator=(const TKalvexEngine&) = delete;

private:
    std::unique_ptr<imaging::ImageView> backupImage; // layer 0: the input as loaded
    int jpegquality = 95;                            // 10..100
    bool promazeEngine = true;                       // false: geometry restarts from the backup
    imaging::FormatSet formats_;                     // what this engine reads, with the raw plug-in
    imaging::LoadOptions loadOptions_;               // colour management of its loads

public:
    std::unique_ptr<TColorCorrection> kalvexColorCorrection;
    std::string inputImageFilename;                     // the path that is loaded
    std::string outputImageFilename;                    // the path that is written
    bool needFreshImage = false;                        // the geometry steps are to run
    std::unique_ptr<imaging::ImageView> imageToProcess; // layers 0 and 1, shared load/save parameters
    int processingMeterValue = 0;                       // not used by the suite
    std::string utilsfolder;                            // folder of the ICC conversion tools, with a trailing '/'
    std::string outputformat = ".jpg";                  // output extension, lower case, with its dot
    std::string kalvexsoftware = "Kalvex Engine";       // EXIF Software text of the output
    int orgXsize = 0;                                   // width of the image as loaded
    int orgYsize = 0;                                   // height of the image as loaded
    int orgDPI = 0;                                     // horizontal resolution the load reported
    std::unique_ptr<TEngineSettings> settings;
    TeqDisplayValues ColorCorrectionSpectrumValues;

    // Resets the settings, loads inputImageFilename into layer 0, keeps the
    // backup, analyses the histograms and records orgXsize, orgYsize, orgDPI.
    void openInputImage();
    // Geometry on layer 0 (when needFreshImage), layer 1 := layer 0, denoise,
    // colour tables, flips, sharpen, soften, unsharp mask, motion blur. Only
    // for a PSD output (set outputformat first) does layer 0 keep its picture;
    // for the one-layer outputs layer 1 takes it over and layer 0 is left empty.
    void processInputImage();
    // Writes outputImageFilename by outputformat (.jpg .png .tif .psd .bmp),
    // converting a JPEG or TIFF to the ICC profile when settings->cms is on.
    // The file appears under its final name only when it is complete.
    void saveOutputImage();

    // Quality held to 10..100; optimal Huffman tables and progressive mode.
    void setJpegQuality(int qualityvalue, bool optimize, bool progressive);
    // "FALSE": none, "LZW": LZW, "RLE": PackBits (exact, case-sensitive);
    // any other text leaves the compression unchanged.
    void setTiffCompression(const std::string& tiffcompression);
    // Replaces the XMP packet by the text of the file (lines joined with CR LF).
    // A file that cannot be opened raises EFOpenError.
    void setXMPmetadataFromFile(const std::string& xmpfilename);

    // Switches the turning of the image upright by its EXIF orientation on load
    // on or off (on after construction).
    void setAdjustOrientation(bool enabled);

    // False for a file whose kind is not recognised, or a video or document kind.
    bool checkimagefile(const std::string& filename) const;

    // The formats that the engine reads, for the input check before the load.
    const imaging::FormatSet& formats() const { return formats_; }

    // The JPEG quality that the writer and the conversion tool use.
    int jpegQuality() const { return jpegquality; }

private:
    // Builds settings->cmscommand for the tool "jpeg"/"tiff" + "profile" in
    // utilsfolder (the display text, cut at 20000 characters) and returns the
    // argument vector that is started; no file name is re-split from the text.
    std::vector<std::string> makeCmsCommand(const std::string& toolInput, const std::string& toolOutput,
                                            const std::string& formatWord);
    void removeRedEyes();
};

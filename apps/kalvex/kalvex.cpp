// kalvex: the colour-correction engine. One image in, corrected automatically
// ("AUTOMATIC") or by a configuration file, written as JPEG, TIFF, PNG, BMP or
// two-layer PSD; or the configuration template; or the usage text.
//
//   kalvex input.file output.file config.ini|AUTOMATIC [/silent]
//   kalvex /MakeTemplate [filename]
//
// Every error ends the run with one line "ClassName: message" on standard
// output (also in silent mode) and exit status 1; success ends with 0.

#include "engine/ColorCorrectionV4.h"
#include "engine/enginesettings.h"
#include "engine/kalvexAdjustments.h"
#include "engine/kalvexEngineV4.h"
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/UnfinishedFiles.h"
#include "shared/ConfigParser.h"
#include "shared/utils.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

const std::string programTitle = std::string(20, ' ') + "Kalvex Promaze v.2.5.1";

// Argument n (1-based) or the empty text when there are fewer.
std::string argument(const std::vector<std::string>& args, std::size_t n) {
    return n >= 1 && n <= args.size() ? args[n - 1] : std::string();
}

void usageMode(TConsoleLog& log) {
    log.silentMode = false;
    static const char* const usage[] = {
        nullptr, // the title
        "How to use: ",
        " ",
        " kalvex.exe input.file  output.file config.ini | AUTOMATIC",
        " ",
        "How to use in silent mode [Does not print output to screen]:",
        " ",
        " kalvex.exe input.file  output.file config.ini | AUTOMATIC /silent",
        " ",
        "How to generate template configuration file: ",
        " ",
        " kalvex.exe /MakeTemplate filename",
        " ",
        "Supported output formats: ",
        "JPEG [.jpg]   TIFF [.tif]  PNG [.png]  BMP [.bmp] PSD [.psd]",
        "PSD  files are saved with two layers:  Improved image / Original image  ",
    };
    for (const char* l : usage) log.writeText(l ? std::string(l) : programTitle);
}

void templateMode(const TConsoleLog& log, TConfigParser& configParser, const std::vector<std::string>& args) {
    configParser.makeTemplate();
    log.writeText(programTitle + ":");
    log.writeText("");
    log.writeText("Configuration template saved to:");
    const std::string name = argument(args, 2);
    if (!name.empty()) {
        log.writeText(name);
        configParser.saveTemplate(name);
    } else {
        log.writeText(defaultTemplateDisplayName());
        configParser.saveTemplate(kDefaultTemplateName);
    }
}

[[noreturn]] void failCheck(int status) {
    switch (status) {
        case kInputFormatNotSupported:
            throw Exception("Input image format not supported");
        case kOutputFolderMissing:
            throw Exception("Folder for output file does not exists");
        case kConfigurationNotValid:
            throw Exception("Not valid configuration file");
        case kOutputExtensionNotAccepted:
            throw Exception("Output file extension should be: .jpg /.tif /.png /.psd /.bmp");
        default:
            throw Exception("Parameter check failed (" + std::to_string(status) + ")");
    }
}

void processingMode(const TConsoleLog& log, TKalvexEngine& engine, TConfigParser& configParser,
                    const std::vector<std::string>& args) {
    log.writeEmptyLine();
    log.writeText(programTitle + ":");
    log.writeEmptyLine();

    const std::string inputFile = argument(args, 1);
    const std::string outputFile = argument(args, 2);
    const std::string configFile = argument(args, 3);

    // The log shows the arguments as given.
    log.writeText("Input file: ", false);
    log.writeText(inputFile);
    log.writeEmptyLine();
    log.writeText("Configuration file: ", false);
    log.writeText(configFile);
    log.writeEmptyLine();
    log.writeText("Output file: ", false);
    log.writeText(outputFile);

    // The check makes the input and output paths absolute against the caller's
    // folder before it enters the output folder; the run loads and writes those.
    const int status = configParser.checkParameters(inputFile, outputFile, configFile, engine.formats());
    if (status != kParametersGood) failCheck(status);

    const bool automatic = configFile == "AUTOMATIC";
    if (!automatic) {
        // A bare or relative configuration name is read in the output folder,
        // where the check found it.
        configParser.readSettings(configFile);
        if (configParser.readvalue("autoRotate") == "FALSE") engine.setAdjustOrientation(false);
    }

    engine.inputImageFilename = configParser.inputPath;
    engine.outputImageFilename = configParser.outputPath;
    engine.outputformat = platform::lowerCase(platform::extractFileExt(outputFile));

    log.writeEmptyLine();
    log.writeText("- START -");
    log.writeEmptyLine();

    engine.openInputImage();
    log.writeText("1. Input image loaded");

    if (!automatic) applyAdjustments(engine, configParser, log);

    log.writeEmptyLine();
    log.writeText("2. Processing input image");
    log.writeEmptyLine();
    engine.processInputImage();

    log.writeText("3. Saving output image");
    log.writeEmptyLine();
    engine.saveOutputImage();

    log.writeText("- READY -");
    log.writeEmptyLine();
}

int run(const std::vector<std::string>& args) {
    auto engine = std::make_unique<TKalvexEngine>(true);
    engine->utilsfolder = platform::exeFolder();
    engine->kalvexsoftware = "Kalvex Promaze";
    auto configParser = std::make_unique<TConfigParser>();

    // The progress log of this run; the usage text speaks even with "/silent".
    TConsoleLog log(hasSwitch(args, "silent"));
    const bool templateModeOn = hasSwitch(args, "MakeTemplate");
    log.writeEmptyLine();

    if (templateModeOn)
        templateMode(log, *configParser, args);
    else if (args.size() >= 2)
        processingMode(log, *engine, *configParser, args);
    else
        usageMode(log);

    engine.reset();
    configParser.reset();
    return 0;
}

// The one error line, written directly so that it shows in silent mode too.
void printError(const std::string& errorText) {
    std::fflush(stdout);
    std::string out = errorText + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Ctrl+C, or a service manager stopping the folder programs with their engine run:
// the output being written goes with the run instead of staying under a hidden name.
// The program still ends by the signal, so a caller sees how it ended.
extern "C" void endBySignal(int signalNumber) {
    platform::removeUnfinishedFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

int main(int argc, char** argv) {
    // A log reader that goes away (a closed pipe) makes the next write fail
    // with an error, which ends the run in order, instead of killing it.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) std::signal(signalNumber, endBySignal);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return run(args);
    } catch (const Exception& e) {
        printError(errorLine(e));
    } catch (const std::bad_alloc&) {
        printError("EOutOfMemory: Out of memory");
    } catch (const std::exception& e) {
        printError(std::string("Exception: ") + e.what());
    }
    return 1;
}

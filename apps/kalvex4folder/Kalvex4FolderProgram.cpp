#include "apps/kalvex4folder/Kalvex4FolderProgram.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "shared/ConfigParser.h"
#include "shared/DirectoryBrowserTool.h"
#include "shared/WinExecAndWaitU.h"
#include "shared/utils.h"
#include "workflow/AfterRun.h"
#include "workflow/EngineOutput.h"
#include "workflow/FileStamp.h"
#include "workflow/FolderIdentity.h"
#include "workflow/InputRemoval.h"
#include "workflow/ListedInputs.h"
#include "workflow/OutputFolderLock.h"
#include "workflow/RunRules.h"
#include "workflow/SourceRecord.h"
#include "workflow/WorkflowSettings.h"
#include "workflow/WrittenTargets.h"

#include <fcntl.h>

#include <csignal>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string programTitle = "                Kalvex Promaze - Folder to folder processing";

// This program's own key table. Only the four keys of the sections Folders and
// OutputFormat are used; the others are read and left alone (the engine reads
// its adjustments from the same file itself).
TAdjustmentTable folderAdjustmentTable() {
    struct Key {
        const char* group;
        const char* name;
        const char* defaultValue;
    };
    static const Key keys[] = {
        {"ColorCorrection", "automatic", "TRUE"},
        {"ColorCorrection", "intensity", "100"},
        {"ColorCorrection", "eq1", "0"},
        {"ColorCorrection", "eq2", "0"},
        {"ColorCorrection", "eq3", "0"},
        {"ColorCorrection", "eq4", "0"},
        {"ColorCorrection", "eq5", "0"},
        {"ColorCorrection", "eq6", "0"},
        {"ColorCorrection", "eq7", "0"},
        {"ColorCorrection", "eq8", "0"},
        {"ColorCorrection", "eq9", "0"},
        {"ColorCorrection", "eq10", "0"},
        {"ColorCorrection", "exposure", "0"},
        {"ColorCorrection", "contrast", "0"},
        {"Resize", "xsize", "0"},
        {"Resize", "ysize", "0"},
        {"Resolution", "dpi", "0"},
        {"Rotate", "angle", "0"},
        {"Flip", "horizontal", "FALSE"},
        {"Flip", "vertical", "FALSE"},
        {"Crop", "cropx", "0"},
        {"Crop", "cropy", "0"},
        {"Sharpness", "sharpness", "0"},
        {"UnSharpMask", "usmAmount", "0"},
        {"UnSharpMask", "usmRadius", "0"},
        {"ColorManagement", "iccprofile", ""},
        {"ColorManagement", "renderingIntent", "PERCEPTUAL"},
        {"ColorManagement", "useBlackPoint", "FALSE"},
        {"Folders", "inputfolder", ""},
        {"Folders", "outputfolder", ""},
        {"Folders", "deleteinput", "FALSE"},
        {"OutputFormat", "format", "JPG"},
    };
    TAdjustmentTable table;
    for (const Key& key : keys) table.push_back(adjustmentRow(key.name, key.defaultValue, "", "", key.group));
    return table;
}

void printUsage(TConsoleLog& log) {
    log.silentMode = false;
    log.writeText(programTitle + ":");
    log.writeEmptyLine();
    log.writeText("kalvex4folder.exe : Process all images from input folder to output folder. ");
    log.writeEmptyLine();
    log.writeText("How to use: ");
    log.writeText(" ");
    log.writeText(" kalvex4folder.exe config.ini ");
    log.writeText(" ");
    log.writeText("How to use in silent mode:  ");
    log.writeText(" ");
    log.writeText(" kalvex4folder.exe config.ini /silent");
    log.writeText(" ");
}

// One engine run and what became of it. Outputs never go into the folder of
// their input: such a run is not started.
workflow::RunFacts runEngine(const std::string& enginePath, const std::string& sourceFile,
                             const std::string& targetFile, const std::string& configFile,
                             const workflow::OutputFolderLock& lock, const workflow::EngineOutput& output) {
    workflow::RunFacts facts;
    const std::string sourceFolder = platform::extractFilePath(sourceFile);
    const std::string targetFolder = platform::extractFilePath(targetFile);
    if (workflow::sameFolder(sourceFolder.empty() ? "." : sourceFolder, targetFolder.empty() ? "." : targetFolder))
        return facts;
    facts.inputAtStart = workflow::stampOf(sourceFile);
    facts.targetAtStart = workflow::stampOf(targetFile, workflow::Links::NotFollowed);

    const std::vector<std::string> argv = {enginePath, sourceFile, targetFile, configFile, "/silent"};
    facts.start = workflow::coarseNow();
    // The engine's console is hidden: its streams go nowhere but for its
    // output, which is kept for its error line. It starts in the current
    // directory (the input folder). It holds the output folder's lock with
    // this program, also should this program end before it.
    facts.started = WinExecAndWait(argv, SW_HIDE, &facts.exitCode, lock.fd(), output.fd());
    facts.inputAtEnd = workflow::stampOf(sourceFile);
    facts.targetAtEnd = workflow::stampOf(targetFile, workflow::Links::NotFollowed);
    return facts;
}

// The error line goes straight to standard output, also in silent mode.
void printErrorLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A line on standard error, after the log written so far.
void printErrorOutput(const std::string& line) {
    std::fflush(stdout);
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// A failed image, or an input kept that the operator expects gone, is a line
// printed also in silent mode.
void printFailure(const TConsoleLog& log, const std::string& line) {
    if (log.silentMode) {
        printErrorLine(line);
    } else {
        log.writeText(line);
        log.writeEmptyLine();
    }
}

// Processing of a configuration file; the exit status.
int processFolder(const TConsoleLog& log, const std::vector<std::string>& args, const workflow::WorkflowTiming& timing,
                  TConfigParser& configParser, TDirectoryBrowser& directoryBrowser,
                  std::vector<std::string>& fileList) {
    log.writeEmptyLine();
    log.writeText(programTitle + ":");
    log.writeEmptyLine();

    const std::string configFile = args.front();
    if (!platform::fileExists(configFile)) throw Exception("Not valid configuration file");
    configParser.readSettings(configFile);

    const std::string inputFolder = platform::includeTrailingPathDelimiter(configParser.readvalue("inputfolder"));
    const std::string outputFolder = platform::includeTrailingPathDelimiter(configParser.readvalue("outputfolder"));
    const bool deleteAfterProcessing = platform::strToBool(configParser.readvalue("deleteinput"));
    const std::string outputExtension = "." + platform::lowerCase(configParser.readvalue("format"));

    log.writeText("Configuration file: ", false);
    log.writeText(configFile);
    log.writeEmptyLine();
    log.writeText("Input folder: ", false);
    log.writeText(inputFolder);
    if (deleteAfterProcessing) log.writeText(" - Input files will be deleted after processing - ");
    log.writeEmptyLine();
    log.writeText("Output folder: ", false);
    log.writeText(outputFolder);
    log.writeEmptyLine();
    log.writeText("Output file format: ", false);
    log.writeText(outputExtension);
    log.writeEmptyLine();

    if (!platform::setCurrentDir(inputFolder)) throw Exception("Input folder does not exists");
    const auto inputId = workflow::folderIdentityOf(".");
    if (!platform::setCurrentDir(outputFolder)) throw Exception("Output folder does not exists");
    const auto outputId = workflow::folderIdentityOf(".");
    // The same folder may be written in several ways (a trailing slash, "..",
    // a link): what counts is the folder itself.
    if (inputFolder == outputFolder || (inputId && outputId && *inputId == *outputId))
        throw Exception("Input and output folders are same");

    // An input left under a private name by a removal that was cut short goes
    // back to its name first (the folder as the lister will enter it). Such
    // names are never inputs themselves.
    for (const workflow::PutRight& left : workflow::putRightRemovals(inputFolder))
        printFailure(log, workflow::batchLine(
                              {workflow::Outcome::KeptAfterInterruptedRemoval, left.path, {}, left.why, left.movedTo}));
    directoryBrowser.setPath(inputFolder);
    directoryBrowser.BrowseFilesFromDirectory();
    directoryBrowser.listFilesFromDirectory(fileList);
    std::erase_if(fileList,
                  [](const std::string& file) { return workflow::isRemovalName(platform::extractFileName(file)); });
    log.writeEmptyLine();

    bool anyFailed = false;
    if (fileList.empty()) {
        log.writeText("No images to process in input folder");
    } else {
        const std::string imageCount = std::to_string(fileList.size());
        log.writeText(imageCount + " images to process in input folder");
        log.writeEmptyLine();
        log.writeText("START ");
        log.writeEmptyLine();
        log.writeText("-- Processing " + std::string(65, '-'));
        log.writeEmptyLine();

        const std::string enginePath = platform::exeFolder() + "kalvex";
        const workflow::ListedInputs listed(fileList, workflow::folderIdentityOf("."), outputFolder, outputExtension);
        workflow::WrittenTargets writtenTargets;
        // Kept from one image to the next, so that a workflow that waits for
        // the output folder meanwhile has its turn before this run's next one.
        workflow::OutputFolderLock lock;
        for (std::size_t i = 0; i < fileList.size(); ++i) {
            const std::string& sourceFile = fileList[i];
            const std::string& targetFile = listed.targetOf(i);
            log.writeText(std::to_string(i + 1), false);
            log.writeText("/", false);
            log.writeText(imageCount, false);
            log.writeText("  ", false);
            log.writeText(platform::extractFileName(sourceFile), false);
            log.writeText(" ---> ", false);
            log.writeText(platform::extractFileName(targetFile), false);
            log.writeText(" ");

            // Other programs may write into the same output folder: the
            // target is looked at, written and its input deleted in one turn.
            lock.acquire(outputFolder, true);

            // An output is written only where nothing or a regular file
            // stands (never through a link, never into a FIFO, device, socket
            // or folder). It never replaces an original, and with deletion
            // on, an output that exists before the run and was not made for
            // an input that is still there may be the only copy of an input
            // deleted earlier: it is not overwritten either. An output that an
            // earlier run made from the input as it still is needs no run.
            const std::optional<workflow::FileStamp> targetStamp =
                workflow::stampOf(targetFile, workflow::Links::NotFollowed);
            const std::optional<workflow::FileStamp> input = workflow::stampOf(sourceFile);
            const std::optional<workflow::FileStamp> source = deleteAfterProcessing && targetStamp
                                                                  ? workflow::recordedSource(targetFile, *targetStamp)
                                                                  : std::nullopt;
            const workflow::MadeFrom madeFrom =
                input ? workflow::madeFrom(source, *input) : workflow::MadeFrom::Unknown;
            const std::optional<std::string> original = listed.originalAt(targetFile);
            workflow::TargetFacts targetFacts;
            targetFacts.targetNotRegular = workflow::isNonRegularAt(AT_FDCWD, targetFile);
            targetFacts.targetIsOriginal = original.has_value();
            targetFacts.deleteInputs = deleteAfterProcessing;
            targetFacts.targetExists = targetStamp.has_value();
            targetFacts.targetFromKeptInput =
                madeFrom != workflow::MadeFrom::Unknown || writtenTargets.fromKeptInput(targetFile, targetStamp);
            targetFacts.targetMadeFromInput = madeFrom == workflow::MadeFrom::InputUnchanged;
            targetFacts.inputSettled =
                input && workflow::changedLongEnoughAgo(*input, workflow::coarseNow(), timing.settle);
            targetFacts.targetShared = listed.shared(targetFile);
            const workflow::TargetDecision decision = workflow::decideTarget(targetFacts);
            workflow::InputReport report;
            std::string engineError;
            if (decision == workflow::TargetDecision::Finish) {
                report = workflow::finishEarlierRun(sourceFile, targetFile, *input, *targetStamp);
            } else if (decision != workflow::TargetDecision::Run) {
                if (const auto refused = workflow::refusal(decision, sourceFile, targetFile, original.value_or("")))
                    printFailure(log, workflow::batchLine(*refused));
                anyFailed = true;
                continue;
            } else {
                const workflow::EngineOutput output;
                workflow::RunFacts facts = runEngine(enginePath, sourceFile, targetFile, configFile, lock, output);
                engineError = workflow::engineErrorLine(facts.exitCode, output);
                workflow::RunSettings settings;
                settings.deleteInputs = deleteAfterProcessing;
                settings.targetShared = targetFacts.targetShared;
                settings.settle = timing.settle;
                settings.engineError = engineError;
                report = workflow::afterRun(sourceFile, targetFile, facts, settings);
                if (workflow::writtenBetween(facts.targetAtStart, facts.targetAtEnd))
                    writtenTargets.note(targetFile, sourceFile, facts.inputAtEnd, *facts.targetAtEnd);
            }
            if (report.outcome == workflow::Outcome::Failed) anyFailed = true;
            if (report.outcome == workflow::Outcome::Removed) {
                log.writeText(workflow::batchLine(report));
                log.writeEmptyLine();
            } else if (workflow::isTold(report.outcome)) {
                printFailure(log, workflow::batchLine(report));
            }
            // The engine's own word on a failure goes on, beside the log.
            if (report.outcome == workflow::Outcome::Failed && !engineError.empty()) printErrorOutput(engineError);
        }
    }

    log.writeEmptyLine();
    log.writeText(std::string(79, '-'));
    log.writeEmptyLine();
    log.writeText("READY ");
    return anyFailed ? 1 : 0;
}

} // namespace

int runKalvex4Folder(const std::vector<std::string>& args, const workflow::WorkflowTiming& timing) {
    // A log reader that goes away (a closed pipe) makes the next write fail
    // with an error, which ends the run in order, instead of killing it.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        TDirectoryBrowser directoryBrowser(TDirectoryBrowser::RawPlugin::None);
        std::vector<std::string> fileList;
        TConfigParser configParser(folderAdjustmentTable());
        TConsoleLog log(hasSwitch(args, "silent"));
        log.writeEmptyLine();
        if (args.empty()) {
            printUsage(log);
            return 0;
        }
        return processFolder(log, args, timing, configParser, directoryBrowser, fileList);
    } catch (const Exception& e) {
        printErrorLine(errorLine(e));
    } catch (const std::exception& e) {
        printErrorLine(std::string("Exception: ") + e.what());
    }
    return 1;
}

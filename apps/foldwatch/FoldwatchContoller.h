#pragma once
// TFoldwatchController: the hot-folder server. Started with a workflow
// configuration file and a second word, it either serves that configuration
// (lists the input folder at once and then one second after each scan, and
// runs the engine `kalvex` from its own folder, one input at a time, for every
// image whose output is missing or older than the image), or, when the second
// word is "stop", ends the server of the same configuration path.
//
// All work happens in one thread: a poll loop waits for the next tick, for
// the end of the running engine (pidfd), for stop messages on the server's
// socket, and for SIGTERM and SIGINT, which end the server like a stop.
//
// Errors that the server meets while it serves are one line on standard
// error: the application title, ": ", the text.

#include "apps/foldwatch/ServerEndpoint.h"
#include "platform/FolderWatch.h"
#include "platform/Process.h"
#include "shared/DirectoryBrowserTool.h"
#include "workflow/AfterRun.h"
#include "workflow/EngineOutput.h"
#include "workflow/FailedInputs.h"
#include "workflow/FileStamp.h"
#include "workflow/ListedInputs.h"
#include "workflow/OutputFolderLock.h"
#include "workflow/RunRules.h"
#include "workflow/UnrecognisedPictures.h"
#include "workflow/WorkflowSettings.h"
#include "workflow/WrittenTargets.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The application title, which leads every error line.
inline constexpr const char* kFoldwatchTitle = "Kalvex Promaze Directory Helper Server";
// The fixed word before the configuration path in a server's identity.
inline constexpr const char* kFoldwatchIdentityWord = "FoldwatchController";

// The stop message. On the socket it is 16 bytes: four zero bytes in place of
// the text `s` (a reference that means nothing to another process), `i` as a
// little-endian signed 32-bit integer, `d` as a little-endian IEEE double.
struct TMessageRecord {
    std::string s;      // "MessageFromOtherApp"
    std::int32_t i = 0; // 10011
    double d = 0;       // the sender's local time, days since 30 December 1899

    foldwatch::StopRecordBytes toBytes() const;
    static TMessageRecord fromBytes(const foldwatch::StopRecordBytes& bytes);
};

// The error line for a text: the title, ": ", the text on one line (line
// breaks become blanks), and a full stop unless the text's last character
// is a full stop or comes before it in the character table.
std::string foldwatchErrorLine(const std::string& text);

// What a server takes from the build that runs it rather than from its
// command line: the settle and retry times, and the one folder for its lock
// file and socket (empty: the user's own, foldwatch::runtimeFolders()). The
// program keeps the defaults whatever its environment holds, so that no
// setting of a session can weaken a guard; only the tests' build shortens
// the times and gives each test a folder of its own.
struct FoldwatchTuning {
    workflow::WorkflowTiming timing;
    std::string runtimeFolder;
};

class TFoldwatchController {
public:
    // arguments: the command-line arguments after the program's own path.
    // programFolder: the folder of the engine `kalvex`, with a trailing '/'
    // (the server's own folder). errors: where error lines go.
    TFoldwatchController(std::vector<std::string> arguments, std::string programFolder, std::ostream& errors,
                         FoldwatchTuning tuning = {});
    ~TFoldwatchController();
    TFoldwatchController(const TFoldwatchController&) = delete;
    TFoldwatchController& operator=(const TFoldwatchController&) = delete;

    // Start-up: reads the settings, creates the lister, checks the
    // arguments, sends the stop record when asked, and takes the server's
    // lock and socket in an instance that goes on serving. Raises Exception
    // when the runtime folder, lock or socket cannot be set up.
    void FormCreate();
    // True when start-up decided that this instance ends without serving.
    bool markedToEnd() const { return markedToEnd_; }
    // The exit status of the program: 0, or 1 after a wrong argument count,
    // a missing configuration file, or a stop that could not be delivered.
    int exitStatus() const { return exitStatus_; }

    // The poll loop of a serving instance: the first tick at once, each next
    // one 1000 ms after the previous tick's handler returned; returns when a
    // stop message, SIGTERM or SIGINT has requested the end.
    void serve();
    // Clean-up: drops the lister and lists, gives up the socket and the lock,
    // then tells waiting stopping instances that the server has ended.
    // A running engine goes on to its own end. Runs once (also from the
    // destructor).
    void FormDestroy();

    // The first command-line argument (iniName is not used).
    std::string getConfigurationid(const std::string& iniName) const;
    // Fills workFlowSettings from the first command-line argument (filename
    // is not used), with this program's own defaults.
    void readSettingsFromINIFile(const std::string& filename);
    // Builds the stop record and hands it to SendData.
    void SendRecord();
    // Delivers the record to the server of configurationID and waits until
    // it has handled it; nothing happens when no such server runs.
    void SendData(const TMessageRecord& record);
    // A stop record has arrived: the end is requested.
    void HandleCopyDataRecord(const TMessageRecord& record);

    // One tick: a scan, unless an engine run of the current queue is in progress.
    void JvTimer1Timer();
    // One scan: lists the input folder and queues every image whose target
    // is missing or older than it, once the image has settled, unless a
    // failed run of it waits for its retry or its target must not be
    // written (a link or a special file, an original of the input folder,
    // or, with deletion on, the only copy of a deleted input's picture);
    // queues as well an input whose target an earlier run made from it as
    // it still is, to be deleted without a run; starts the first run. A
    // file named as a picture that holds none is reported once it has
    // settled.
    void checkInputDirectory();
    // Starts the engine for filesToProcess[currentFile], once this server
    // holds the output folder's lock (while another program holds it or has
    // its turn first, the start is tried again shortly) and finds the target as the scan saw it
    // (otherwise the file is left to the next scan). A start that fails is
    // reported and counts as a failed run; the queue goes on.
    void runKalvexExeForFiles();
    // One engine run has ended: the input is deleted when asked, the run was
    // good, and the input is still the file the run read; the next queued
    // file is started.
    void JvCreateProcess1Terminate(const platform::ExitStatus& exitStatus);

    // The settle time and retry waits (defaults, or the tests' own).
    void setTiming(const workflow::WorkflowTiming& timing);

    // The target of an input: output folder + the input's file name with its
    // extension replaced by (or, without one, followed by) the output format.
    std::string targetOf(const std::string& inputFile) const;
    // The engine's command text of the latest start (quoteIfSpace on each item).
    const std::string& commandLine() const { return commandLine_; }
    // The server's identity text: the fixed word and configurationID.
    std::string identity() const;
    bool engineRunning() const { return kalvexExeRunning; }
    bool endRequested() const { return endRequested_; }
    // Blocks until the running engine has ended and handles its end (for
    // callers without the poll loop).
    void waitForEngine();

    TWorkFlowSettings workFlowSettings;
    std::unique_ptr<TDirectoryBrowser> browseFiles;
    std::vector<std::string> filesToProcess;
    std::vector<std::string> filesToCheck;

private:
    // A connection to the socket that has not yet delivered its record.
    struct PendingPeer {
        foldwatch::UniqueFd fd;
        std::array<unsigned char, foldwatch::kStopRecordSize> bytes{};
        std::size_t received = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    void report(const std::string& text);
    // Whether a listed input is to be queued now; `timeBound` is set when
    // the answer may change with time alone (still settling, waiting for a
    // retry).
    bool shouldQueue(const std::string& file, const std::string& name, bool& timeBound);
    // A run that failed (also one that could not start).
    void noteFailedRun(const std::string& file, const std::string& reason);
    // What became of a queued input (its run, or the finish of an earlier
    // one), with the input as that run read it and its target as it left
    // it: what is remembered of it, and what is said.
    void takeOutcome(const std::string& file, const workflow::InputReport& report,
                     const std::optional<workflow::FileStamp>& input, const std::optional<workflow::FileStamp>& target);
    // Says why an input is kept or not run, once while it and the reason stay the same.
    void reportOnce(const std::string& file, const std::optional<workflow::FileStamp>& input, const std::string& text);
    // Decides on each input of `files`, appending those to queue.
    void evaluate(const std::vector<std::string>& files, std::size_t folderLength);
    void acceptPeers();
    // False when the peer is done with (record handled, closed or failed).
    bool readPeer(PendingPeer& peer);

    std::vector<std::string> arguments_;
    std::string programFolder_;
    std::ostream& errors_;

    std::string configurationID;
    bool kalvexExeRunning = false;
    std::int32_t currentFile = 0;
    bool deleteinput = false;

    bool markedToEnd_ = false;
    bool endRequested_ = false;
    bool destroyed_ = false;
    int exitStatus_ = 0;

    std::optional<platform::ChildProcess> JvCreateProcess1;
    std::string commandLine_;
    workflow::WorkflowTiming timing_;
    // Where this server's lock file and socket may be, in the order tried.
    std::vector<std::string> runtimeFolders_;
    workflow::RunFacts run_; // the run in progress
    std::optional<workflow::EngineOutput> engineOutput_; // what it prints
    // The inputs of the latest full listing: which share a target (none of
    // those is deleted) and which targets lead to an original.
    workflow::ListedInputs listed_;
    // The target of each queued input as the scan saw it.
    std::map<std::string, std::optional<workflow::FileStamp>> queuedTargets_;
    // Queued inputs whose target an earlier run made from them as they still
    // are, with that state: only the deletion is left to do.
    std::map<std::string, workflow::FileStamp> finishing_;
    // Held from a run's start to its input's deletion: other programs that
    // write into the output folder take turns with this one.
    workflow::OutputFolderLock runLock_;
    // When to try again to start a run that found the lock taken.
    std::optional<std::chrono::steady_clock::time_point> lockRetry_;
    // Sees changes of the output folder between scans.
    platform::FolderWatch outputWatch_;
    // True when filesToCheck holds the rows of the lister's table.
    bool filesToCheckListed_ = false;
    // True when the latest scan looked at every listed input; then a scan
    // that finds neither folder changed needs to look again only at the
    // inputs whose answer may change with time (timeBound_).
    bool scanComplete_ = false;
    std::vector<std::string> timeBound_;
    // What the scan is working with: the names listed in the input folder,
    // the output folder, and whether both are one folder.
    std::set<std::string> listedNames_;
    int outputFolderFd_ = -1;
    bool sameFolder_ = false;
    // Each listed input as the previous scan saw it: a file counts as
    // arrived only once it is seen unchanged (and old enough).
    std::map<std::string, workflow::FileStamp> seen_;
    workflow::FailedInputs failedInputs_{timing_};
    workflow::UnrecognisedPictures unrecognised_{timing_};
    workflow::WrittenTargets writtenTargets_;
    // Inputs whose good run left them and their target as stamped: not run
    // again while both stay so, whatever their times say (an input dated
    // ahead of the clock is older than nothing).
    std::map<std::string, std::pair<workflow::FileStamp, std::optional<workflow::FileStamp>>> done_;
    // Inputs that changed while their engine ran: queued by the next scan
    // whatever the target's time.
    std::set<std::string> rerunInputs_;
    // Inputs not run to keep their target, with what was said about them:
    // reported once while they and the reason stay the same.
    std::map<std::string, std::pair<std::optional<workflow::FileStamp>, std::string>> refused_;
    std::string lastScanError_;

    // Made before the socket, so that a signal sent as soon as the server
    // can be found ends it like a stop; let go after the socket and lock.
    class TerminationSignals;
    std::unique_ptr<TerminationSignals> signals_;
    std::optional<foldwatch::ServerLock> lock_;
    std::optional<foldwatch::ListeningSocket> socket_;
    std::vector<PendingPeer> peers_;
    std::vector<foldwatch::UniqueFd> stoppers_; // peers whose record ended the server
};

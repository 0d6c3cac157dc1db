#include "apps/foldwatch/FoldwatchContoller.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "shared/HelperFunctions.h"
#include "shared/WinExecAndWaitU.h"
#include "workflow/AfterRun.h"
#include "workflow/FolderIdentity.h"
#include "workflow/InputRemoval.h"
#include "workflow/SourceRecord.h"
#include "workflow/TargetName.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTickInterval{1000};
constexpr std::chrono::hours kTouchInterval{1};
// How soon a run that found the output folder locked by another program, or
// owed another workflow of that folder its turn, is tried again.
constexpr std::chrono::milliseconds kLockRetry{50};
// A connection that has not sent its record by then is dropped.
constexpr std::chrono::milliseconds kPeerDeadline{10000};
// How long a stopping instance waits for each step of the server's answer.
constexpr int kStopTimeoutMs = 60000;

void putLittleEndian(unsigned char* out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out[k] = static_cast<unsigned char>((value >> (8 * k)) & 0xFF);
}

std::uint64_t getLittleEndian(const unsigned char* in, int bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= static_cast<std::uint64_t>(in[k]) << (8 * k);
    return value;
}

int msUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
}

} // namespace

// SIGTERM and SIGINT blocked and delivered through a descriptor from before
// the server can be found until its socket and lock are gone; the previous
// mask comes back then. Engine runs start with an empty mask of their own.
class TFoldwatchController::TerminationSignals {
public:
    TerminationSignals() {
        sigemptyset(&mask_);
        sigaddset(&mask_, SIGTERM);
        sigaddset(&mask_, SIGINT);
        ::sigprocmask(SIG_BLOCK, &mask_, &previous_);
        fd_.reset(::signalfd(-1, &mask_, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!fd_.valid()) {
            const int e = errno;
            ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
            throw Exception("Cannot watch for termination signals: " + platform::systemErrorMessage(e));
        }
    }
    ~TerminationSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int fd() const { return fd_.get(); }
    // True when a termination signal was waiting.
    bool take() {
        signalfd_siginfo info{};
        bool any = false;
        while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
        return any;
    }

private:
    sigset_t mask_{};
    sigset_t previous_{};
    foldwatch::UniqueFd fd_;
};

// ---------------------------------------------------------------- records

foldwatch::StopRecordBytes TMessageRecord::toBytes() const {
    foldwatch::StopRecordBytes bytes{};
    // Bytes 0-3 stay zero: the text itself never travels.
    putLittleEndian(&bytes[4], static_cast<std::uint32_t>(i), 4);
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    putLittleEndian(&bytes[8], bits, 8);
    return bytes;
}

TMessageRecord TMessageRecord::fromBytes(const foldwatch::StopRecordBytes& bytes) {
    TMessageRecord record;
    record.i = static_cast<std::int32_t>(static_cast<std::uint32_t>(getLittleEndian(&bytes[4], 4)));
    const std::uint64_t bits = getLittleEndian(&bytes[8], 8);
    std::memcpy(&record.d, &bits, sizeof bits);
    return record;
}

std::string foldwatchErrorLine(const std::string& text) {
    std::string line;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
        line.push_back(text[k] == '\n' || text[k] == '\r' ? ' ' : text[k]);
    }
    if (line.empty() || static_cast<unsigned char>(line.back()) > static_cast<unsigned char>('.')) line += '.';
    return std::string(kFoldwatchTitle) + ": " + line;
}

// ---------------------------------------------------------------- life

TFoldwatchController::TFoldwatchController(std::vector<std::string> arguments, std::string programFolder,
                                           std::ostream& errors, FoldwatchTuning tuning)
    : arguments_(std::move(arguments)),
      programFolder_(std::move(programFolder)),
      errors_(errors),
      timing_(tuning.timing),
      runtimeFolders_(foldwatch::runtimeFolders(tuning.runtimeFolder)) {}

void TFoldwatchController::setTiming(const workflow::WorkflowTiming& timing) {
    timing_ = timing;
    failedInputs_ = workflow::FailedInputs(timing_);
    unrecognised_ = workflow::UnrecognisedPictures(timing_);
}

TFoldwatchController::~TFoldwatchController() {
    FormDestroy();
}

void TFoldwatchController::report(const std::string& text) {
    errors_ << foldwatchErrorLine(text) << std::endl;
}

std::string TFoldwatchController::getConfigurationid(const std::string&) const {
    return arguments_.empty() ? std::string() : arguments_.front();
}

std::string TFoldwatchController::identity() const {
    return kFoldwatchIdentityWord + configurationID;
}

void TFoldwatchController::readSettingsFromINIFile(const std::string&) {
    deleteinput = false;
    const platform::IniFile ini(getConfigurationid(""));
    workFlowSettings.output = platform::includeTrailingPathDelimiter(ini.readString("Folders", "outputfolder", "/"));
    workFlowSettings.input = platform::includeTrailingPathDelimiter(ini.readString("Folders", "inputfolder", "/"));
    workFlowSettings.outputFormat =
        std::string(".").append(platform::lowerCase(ini.readString("OutputFormat", "format", "jpg")));
    if (ini.readString("Folders", "deleteinput", "FALSE") == "TRUE") workFlowSettings.clearInput = 1;
}

void TFoldwatchController::FormCreate() {
    currentFile = 0;
    filesToProcess.clear();
    filesToCheck.clear();
    filesToCheckListed_ = false;
    kalvexExeRunning = false;
    readSettingsFromINIFile(getConfigurationid(""));
    browseFiles = std::make_unique<TDirectoryBrowser>(TDirectoryBrowser::RawPlugin::Register);

    if (arguments_.size() != 2) {
        report("Usage: Foldwatch config.ini run | Foldwatch config.ini stop");
        markedToEnd_ = true;
        exitStatus_ = 1;
        return;
    }
    configurationID = getConfigurationid("");
    if (arguments_[1] == "stop") {
        // Also when the configuration file is gone: its server may still run.
        SendRecord();
        markedToEnd_ = true;
        return;
    }
    if (!platform::fileExists(configurationID)) {
        report("Configuration file not found: " + configurationID);
        markedToEnd_ = true;
        exitStatus_ = 1;
        return;
    }

    // The duplicate test: the lock is held by the serving instance for its
    // whole life, so of two starts for one identity exactly one serves. A
    // server may also run in the other candidate folder (chosen while the
    // first one was taken by another user).
    const std::vector<std::string>& candidates = runtimeFolders_;
    for (const std::string& folder : foldwatch::existingRuntimeFolders(candidates)) {
        if (foldwatch::ServerLock::isHeld(foldwatch::endpointPaths(identity(), folder).lockFile)) {
            markedToEnd_ = true;
            return;
        }
    }
    const foldwatch::EndpointPaths paths =
        foldwatch::endpointPaths(identity(), foldwatch::chooseRuntimeFolder(candidates));
    lock_ = foldwatch::ServerLock::tryAcquire(paths.lockFile);
    if (!lock_) {
        markedToEnd_ = true;
        return;
    }
    signals_ = std::make_unique<TerminationSignals>();
    socket_.emplace(paths.socketFile);
}

void TFoldwatchController::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    browseFiles.reset();
    filesToProcess.clear();
    filesToCheck.clear();
    // Stop watching a running engine; it goes on to its own end, holding
    // the output folder's lock until then.
    JvCreateProcess1.reset();
    runLock_.release();
    lockRetry_.reset();
    peers_.clear();
    socket_.reset();
    lock_.reset();
    // The socket and the lock are free now: a new server for the same
    // configuration can start as soon as a stopping instance returns.
    const unsigned char done = 1;
    for (const foldwatch::UniqueFd& stopper : stoppers_) ::send(stopper.get(), &done, 1, MSG_NOSIGNAL);
    stoppers_.clear();
}

// ---------------------------------------------------------------- stop

void TFoldwatchController::SendRecord() {
    TMessageRecord record;
    record.s = "MessageFromOtherApp";
    record.i = 10011;
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    record.d = platform::toLocalDateTime(now);
    SendData(record);
}

void TFoldwatchController::SendData(const TMessageRecord& record) {
    const foldwatch::StopOutcome outcome =
        foldwatch::sendStopRecord(identity(), record.toBytes(), runtimeFolders_, kStopTimeoutMs);
    if (outcome == foldwatch::StopOutcome::NoAnswer) {
        report("The server for " + configurationID + " did not answer the stop message");
        exitStatus_ = 1;
    }
}

void TFoldwatchController::HandleCopyDataRecord(const TMessageRecord&) {
    endRequested_ = true;
}

void TFoldwatchController::acceptPeers() {
    while (std::optional<foldwatch::UniqueFd> connection = socket_->acceptOne()) {
        const std::optional<uid_t> peer = foldwatch::peerUid(connection->get());
        if (!foldwatch::peerMayStop(peer, ::geteuid())) {
            report("Stop message refused from user " + (peer ? std::to_string(*peer) : std::string("unknown")));
            continue; // closed without an answer
        }
        const std::string hello = foldwatch::identityMessage(identity());
        const ssize_t sent = ::send(connection->get(), hello.data(), hello.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(hello.size())) continue;
        PendingPeer pending;
        pending.fd = std::move(*connection);
        pending.deadline = Clock::now() + kPeerDeadline;
        peers_.push_back(std::move(pending));
    }
}

bool TFoldwatchController::readPeer(PendingPeer& peer) {
    for (;;) {
        const ssize_t n =
            ::recv(peer.fd.get(), peer.bytes.data() + peer.received, peer.bytes.size() - peer.received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        peer.received += static_cast<std::size_t>(n);
        if (peer.received == peer.bytes.size()) {
            HandleCopyDataRecord(TMessageRecord::fromBytes(peer.bytes));
            stoppers_.push_back(std::move(peer.fd));
            return false;
        }
    }
}

// ---------------------------------------------------------------- loop

void TFoldwatchController::serve() {
    if (markedToEnd_ || !socket_) return;
    TerminationSignals& signals = *signals_;
    Clock::time_point nextTick = Clock::now();
    Clock::time_point nextTouch = Clock::now() + kTouchInterval;
    while (!endRequested_) {
        std::vector<pollfd> fds;
        fds.push_back({signals.fd(), POLLIN, 0});
        fds.push_back({socket_->fd(), POLLIN, 0});
        const int engineFd = JvCreateProcess1 ? JvCreateProcess1->endFd() : -1;
        fds.push_back({engineFd, POLLIN, 0}); // a negative descriptor is ignored
        for (const PendingPeer& peer : peers_) fds.push_back({peer.fd.get(), POLLIN, 0});

        int timeout = msUntil(nextTick);
        for (const PendingPeer& peer : peers_) timeout = std::min(timeout, msUntil(peer.deadline));
        // Without a pidfd the engine's end is looked for now and then.
        if (JvCreateProcess1 && engineFd < 0) timeout = std::min(timeout, 50);
        if (lockRetry_) timeout = std::min(timeout, msUntil(*lockRetry_));

        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            throw Exception("poll failed: " + platform::systemErrorMessage(errno));
        }

        if (fds[0].revents != 0 && signals.take()) endRequested_ = true;
        // The peers that were polled come first; then new connections.
        const std::size_t polledPeers = fds.size() - 3;
        std::vector<bool> keep(polledPeers, true);
        for (std::size_t k = 0; k < polledPeers; ++k) {
            if (fds[k + 3].revents != 0) keep[k] = readPeer(peers_[k]);
            if (keep[k] && Clock::now() >= peers_[k].deadline) keep[k] = false;
        }
        for (std::size_t k = polledPeers; k-- > 0;)
            if (!keep[k]) peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(k));
        if (fds[1].revents != 0) acceptPeers();
        if (endRequested_) break;

        if (JvCreateProcess1) {
            if (std::optional<platform::ExitStatus> status = JvCreateProcess1->poll())
                JvCreateProcess1Terminate(*status);
        }
        if (lockRetry_ && Clock::now() >= *lockRetry_) runKalvexExeForFiles();
        if (Clock::now() >= nextTick) {
            JvTimer1Timer();
            nextTick = Clock::now() + kTickInterval;
        }
        if (Clock::now() >= nextTouch) {
            // Cleaners of /tmp remove what has not changed for days; the lock
            // file and the socket of a server that runs for months stay.
            ::utimensat(AT_FDCWD, lock_->path().c_str(), nullptr, 0);
            ::utimensat(AT_FDCWD, socket_->path().c_str(), nullptr, 0);
            nextTouch = Clock::now() + kTouchInterval;
        }
    }
}

// ---------------------------------------------------------------- scans and runs

void TFoldwatchController::JvTimer1Timer() {
    if (kalvexExeRunning) return;
    try {
        checkInputDirectory();
        lastScanError_.clear();
    } catch (const std::exception& e) {
        // Reported once while it lasts; the next tick tries again.
        const auto* own = dynamic_cast<const Exception*>(&e);
        const std::string text = own ? errorLine(*own) : std::string("Exception: ") + e.what();
        if (text != lastScanError_) report(text);
        lastScanError_ = text;
    }
}

std::string TFoldwatchController::targetOf(const std::string& inputFile) const {
    return workflow::targetOf(workFlowSettings.output, workFlowSettings.outputFormat, inputFile);
}

void TFoldwatchController::checkInputDirectory() {
    currentFile = 0;
    browseFiles->setPath(workFlowSettings.input);
    browseFiles->BrowseFilesFromDirectory();
    filesToProcess.clear();
    queuedTargets_.clear();
    finishing_.clear();
    // A listing that found the folder unchanged keeps the table's rows: the
    // paths read from it at the previous scan stand, and reading back and
    // sorting every row again would be most of an idle scan's work.
    if (!browseFiles->listingRepeated() || !filesToCheckListed_) {
        filesToCheck.clear();
        filesToCheckListed_ = false;
        browseFiles->listFilesFromDirectory(filesToCheck);
        filesToCheckListed_ = true;
    }
    const std::size_t folderLength = browseFiles->getPath().size();
    // An input left under a private name by a removal that was cut short (a
    // crash, here or in another program) goes back to its name, which the
    // next scan lists. Such names are never inputs themselves.
    if (std::erase_if(filesToCheck, [&](const std::string& file) {
            return workflow::isRemovalName(file.substr(folderLength));
        }) > 0) {
        for (const workflow::PutRight& left : workflow::putRightRemovals("")) {
            // A name that cannot be moved is met again by every scan: said once.
            const std::string file = browseFiles->getPath() + platform::extractFileName(left.path);
            reportOnce(file, std::nullopt,
                       workflow::serverText({workflow::Outcome::KeptAfterInterruptedRemoval, file, {}, left.why,
                                             browseFiles->getPath() + platform::extractFileName(left.movedTo)}));
        }
    }

    // The listing has made the input folder the current directory; targets
    // are looked up in the output folder (or, without one, here as well).
    // The output folder is watched before its targets are looked at, so
    // that a change while they are shows in the next scan.
    bool outputChanged = false;
    if (!workFlowSettings.output.empty()) {
        outputWatch_.watch(workFlowSettings.output);
        outputChanged = outputWatch_.changed();
    }
    // Nothing changed in either folder since a scan that looked at every
    // input: only the answers that time alone can change are sought again.
    const bool idle = scanComplete_ && browseFiles->listingRepeated() && !outputChanged;
    scanComplete_ = false;

    if (!idle) {
        listed_ = workflow::ListedInputs(filesToCheck, workflow::folderIdentityOf("."), workFlowSettings.output,
                                         workFlowSettings.outputFormat);
        listedNames_.clear();
        for (const std::string& file : filesToCheck) listedNames_.insert(file.substr(folderLength));
        // What is remembered of earlier runs holds only for files still there.
        const auto listed = [&](const std::string& file) {
            return file.size() > folderLength && listedNames_.contains(file.substr(folderLength));
        };
        failedInputs_.keepOnly(listed);
        std::erase_if(rerunInputs_, [&](const std::string& file) { return !listed(file); });
        std::erase_if(done_, [&](const auto& entry) { return !listed(entry.first); });
        std::erase_if(refused_, [&](const auto& entry) { return !listed(entry.first); });
        std::erase_if(seen_, [&](const auto& entry) { return !listed(entry.first); });
        writtenTargets_.keepInputs(listed);
    }

    // Names relative to open folders spare a walk of the whole path per file.
    const foldwatch::UniqueFd outputFolder(
        workFlowSettings.output.empty() ? -1
                                        : ::open(workFlowSettings.output.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    outputFolderFd_ = workFlowSettings.output.empty() ? AT_FDCWD : outputFolder.get();
    sameFolder_ = workFlowSettings.output.empty() || workflow::sameFolder(".", workFlowSettings.output);

    if (idle) {
        const std::vector<std::string> again = std::move(timeBound_);
        timeBound_.clear();
        evaluate(again, folderLength);
        // In name order, as a full scan queues them.
        std::sort(filesToProcess.begin(), filesToProcess.end());
    } else {
        timeBound_.clear();
        evaluate(filesToCheck, folderLength);
    }
    outputFolderFd_ = -1;
    // Files named as pictures that hold none: said once each, once settled.
    if (!idle || unrecognised_.settling()) {
        std::timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        for (const auto& [name, empty] : unrecognised_.toReport(AT_FDCWD, browseFiles->unrecognisedPictures(), now))
            report("Not run: " + browseFiles->getPath() + name +
                   (empty ? " is empty" : " is not a picture of any format the server reads"));
    }
    scanComplete_ = true;

    if (!filesToProcess.empty()) {
        currentFile = 0;
        runKalvexExeForFiles();
    }
}

void TFoldwatchController::evaluate(const std::vector<std::string>& files, std::size_t folderLength) {
    for (const std::string& file : files) {
        bool timeBound = false;
        if (shouldQueue(file, file.substr(folderLength), timeBound)) filesToProcess.push_back(file);
        if (timeBound) timeBound_.push_back(file);
    }
}

bool TFoldwatchController::shouldQueue(const std::string& file, const std::string& name, bool& timeBound) {
    const std::optional<workflow::FileStamp> input = workflow::stampAt(AT_FDCWD, name);
    if (!input) return false; // gone since the listing
    std::optional<workflow::FileStamp> previous;
    if (const auto found = seen_.find(file); found != seen_.end()) previous = found->second;
    seen_[file] = *input;

    const std::string target = targetOf(file);
    const std::string targetName =
        workFlowSettings.output.empty() ? target : target.substr(workFlowSettings.output.size());
    // Links are not followed: the engine never writes through one.
    const std::optional<workflow::FileStamp> targetStamp =
        outputFolderFd_ == -1 ? std::nullopt
                              : workflow::stampAt(outputFolderFd_, targetName, workflow::Links::NotFollowed);

    // With deletion on, a target made from this very input (its record, also
    // one of an earlier server) is finished when the input is unchanged
    // since, and run again when it has changed, whatever their times say.
    const bool deleting = workFlowSettings.clearInput == 1;
    const std::optional<workflow::FileStamp> source =
        deleting && targetStamp ? workflow::recordedSource(target, *targetStamp) : std::nullopt;
    const workflow::MadeFrom madeFrom = workflow::madeFrom(source, *input);

    // The queue rule: no target, or one older than the input, or an input
    // that changed while it ran; not an input left as its last good run left it.
    bool wanted = !targetStamp || fileTimeIsNewerThan(input->modified, targetStamp->modified) ||
                  rerunInputs_.contains(file) || madeFrom != workflow::MadeFrom::Unknown;
    if (const auto done = done_.find(file); done != done_.end()) {
        if (done->second.first == *input && done->second.second.has_value() == targetStamp.has_value() &&
            (!targetStamp || *done->second.second == *targetStamp))
            wanted = rerunInputs_.contains(file);
        else
            done_.erase(done);
    }
    if (!wanted) {
        // With deletion on, an input stays because its output exists: the
        // operator, who expects it gone, hears of it once. Inputs as this
        // server's run left them have been spoken of then (a failure, or a
        // good run that kept its input).
        if (deleting && targetStamp && !done_.contains(file) && !failedInputs_.nextTry(file))
            reportOnce(file, input,
                       listed_.shared(target) ? workflow::serverText({workflow::Outcome::KeptShared, file, target})
                                              : "Kept " + file + ": its output " + target + " exists and is newer");
        return false;
    }

    // A file still being written is left for a later scan.
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (!workflow::hasSettled(previous, *input, now, timing_.settle)) {
        timeBound = true;
        return false;
    }
    if (!failedInputs_.mayRun(file, input, workflow::FailedInputs::Clock::now())) {
        timeBound = true;
        return false;
    }

    workflow::TargetFacts facts;
    facts.targetIsInput = sameFolder_ && targetName == name;
    facts.targetNotRegular = outputFolderFd_ != -1 && workflow::isNonRegularAt(outputFolderFd_, targetName);
    const std::optional<std::string> original = facts.targetIsInput ? std::nullopt : listed_.originalAt(target);
    facts.targetIsOriginal = original && !writtenTargets_.wrote(target, targetStamp);
    facts.targetExists = targetStamp.has_value();
    facts.deleteInputs = deleting;
    facts.targetFromKeptInput =
        madeFrom != workflow::MadeFrom::Unknown || writtenTargets_.fromKeptInput(target, targetStamp);
    facts.targetMadeFromInput = madeFrom == workflow::MadeFrom::InputUnchanged;
    facts.inputSettled = true; // it has settled to be looked at here
    facts.targetShared = listed_.shared(target);
    const workflow::TargetDecision decision = workflow::decideTarget(facts);
    if (decision == workflow::TargetDecision::Run || decision == workflow::TargetDecision::Finish) {
        refused_.erase(file);
        rerunInputs_.erase(file);
        queuedTargets_[file] = targetStamp;
        if (decision == workflow::TargetDecision::Finish) finishing_[file] = *source;
        return true;
    }
    if (const auto report = workflow::refusal(decision, file, target, original.value_or("")))
        reportOnce(file, input, workflow::serverText(*report));
    return false;
}

void TFoldwatchController::reportOnce(const std::string& file, const std::optional<workflow::FileStamp>& input,
                                      const std::string& text) {
    const auto said = refused_.find(file);
    if (said == refused_.end() || said->second.first != input || said->second.second != text) {
        report(text);
        refused_[file] = {input, text};
    }
}

void TFoldwatchController::noteFailedRun(const std::string& file, const std::string& reason) {
    if (failedInputs_.noteFailure(file, run_.inputAtStart, reason, workflow::FailedInputs::Clock::now()))
        report(reason);
}

void TFoldwatchController::runKalvexExeForFiles() {
    kalvexExeRunning = true;
    // What a run leaves (a failure to wait out, a changed input) is looked
    // at by a full scan.
    scanComplete_ = false;
    lockRetry_.reset();
    // Moves on to the next queued file; false at the end of the queue.
    const auto next = [&] {
        runLock_.release();
        if (currentFile >= static_cast<std::int32_t>(filesToProcess.size()) - 1) {
            kalvexExeRunning = false;
            return false;
        }
        ++currentFile;
        return true;
    };
    for (;;) {
        const std::string& file = filesToProcess.at(static_cast<std::size_t>(currentFile));
        const std::string target = targetOf(file);
        // Another program that writes into the output folder may be in the
        // middle of its turn; this one waits without holding up the loop.
        if (!runLock_.held() &&
            runLock_.acquire(workFlowSettings.output, false) == workflow::OutputFolderLock::Outcome::Busy) {
            lockRetry_ = Clock::now() + kLockRetry;
            return;
        }
        // Someone else may have written the target since the scan looked at
        // it, or put a link or a special file there: then the next scan
        // decides anew.
        const std::optional<workflow::FileStamp> targetNow = workflow::stampOf(target, workflow::Links::NotFollowed);
        const auto seen = queuedTargets_.find(file);
        if (workflow::isNonRegularAt(AT_FDCWD, target) ||
            (seen != queuedTargets_.end() && seen->second != targetNow && !writtenTargets_.wrote(target, targetNow))) {
            if (!next()) return;
            continue;
        }
        if (const auto finish = finishing_.find(file); finish != finishing_.end()) {
            // What an earlier run left undone, on the target the scan saw; no
            // engine runs.
            if (targetNow && seen != queuedTargets_.end() && seen->second == targetNow)
                takeOutcome(file, workflow::finishEarlierRun(file, target, finish->second, *targetNow), finish->second,
                            targetNow);
            if (!next()) return;
            continue;
        }
        const std::vector<std::string> argv = {programFolder_ + "kalvex", file, target, configurationID};
        commandLine_ = commandLineText(argv);
        run_ = workflow::RunFacts{};
        run_.inputAtStart = workflow::stampOf(file);
        run_.targetAtStart = targetNow;
        run_.start = workflow::coarseNow();

        // The engine's console is hidden: its streams go nowhere but for its
        // output, which is kept for its error line. It starts in the current
        // directory, which the scan made the input folder.
        engineOutput_.emplace();
        platform::StartOptions options;
        options.stdinMode = platform::StdStream::Discard;
        options.stdoutMode = platform::StdStream::Discard;
        options.stdoutDescriptor = engineOutput_->fd();
        options.stderrMode = platform::StdStream::Discard;
        options.searchPath = false;
        options.passedDescriptor = runLock_.fd();
        int error = 0;
        std::optional<platform::ChildProcess> child = platform::ChildProcess::tryStart(argv, options, &error);
        if (child) {
            JvCreateProcess1 = std::move(child);
            run_.started = true;
            return;
        }
        workflow::RunSettings failedStart;
        failedStart.startError = error;
        noteFailedRun(file, workflow::serverText(workflow::afterRun(file, target, run_, failedStart)));
        if (!next()) return;
    }
}

void TFoldwatchController::JvCreateProcess1Terminate(const platform::ExitStatus& exitStatus) {
    JvCreateProcess1.reset();
    const std::string file = filesToProcess.at(static_cast<std::size_t>(currentFile));
    const std::string target = targetOf(file);
    run_.exitCode = exitStatus.code();
    run_.inputAtEnd = workflow::stampOf(file);
    run_.targetAtEnd = workflow::stampOf(target, workflow::Links::NotFollowed);
    const std::string engineError = engineOutput_ ? workflow::engineErrorLine(run_.exitCode, *engineOutput_) : "";
    engineOutput_.reset();
    workflow::RunSettings settings;
    settings.deleteInputs = workFlowSettings.clearInput == 1;
    settings.targetShared = listed_.shared(target);
    settings.settle = timing_.settle;
    settings.engineError = engineError;
    const workflow::InputReport report = workflow::afterRun(file, target, run_, settings);
    // Whatever became of the run, a target it wrote holds this input's picture.
    if (workflow::writtenBetween(run_.targetAtStart, run_.targetAtEnd))
        writtenTargets_.note(target, file, run_.inputAtEnd, *run_.targetAtEnd);
    takeOutcome(file, report, run_.inputAtEnd, run_.targetAtEnd);

    runLock_.release();
    if (currentFile < static_cast<std::int32_t>(filesToProcess.size()) - 1) {
        ++currentFile;
        runKalvexExeForFiles();
    } else {
        kalvexExeRunning = false;
    }
}

void TFoldwatchController::takeOutcome(const std::string& file, const workflow::InputReport& report,
                                       const std::optional<workflow::FileStamp>& input,
                                       const std::optional<workflow::FileStamp>& target) {
    switch (report.outcome) {
        case workflow::Outcome::Failed:
            noteFailedRun(file, workflow::serverText(report));
            break;
        case workflow::Outcome::InputGone: // nothing to delete or to retry
            failedInputs_.forget(file);
            break;
        case workflow::Outcome::InputChanged:
            // Changed while the engine read it (a copy still being written):
            // it runs again once it has settled.
            failedInputs_.forget(file);
            rerunInputs_.insert(file);
            break;
        default:
            failedInputs_.forget(file);
            if (report.outcome == workflow::Outcome::Removed || !input)
                done_.erase(file);
            else
                done_[file] = {*input, target};
            // Changed just before its run: run again once it has settled.
            if (report.outcome == workflow::Outcome::KeptUnsettled) rerunInputs_.insert(file);
            if (workflow::isTold(report.outcome)) reportOnce(file, input, workflow::serverText(report));
            break;
    }
}

void TFoldwatchController::waitForEngine() {
    if (!JvCreateProcess1) return;
    const platform::ExitStatus status = JvCreateProcess1->wait();
    JvCreateProcess1Terminate(status);
}

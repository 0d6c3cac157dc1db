#include "apps/runlever/CreateProcess.h"

#include "platform/Exceptions.h"
#include "platform/ProcessTitle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Hands bytes on to this program's own standard error. One that is closed or
// whose reader is gone loses them; it must not end the program (SIGPIPE is
// held back while writing, and one that this write caused is taken back).
void passOnToStandardError(const QByteArray& bytes) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    sigset_t pending;
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool broken = false;
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        data += n;
        left -= n;
    }
    if (broken && !alreadyPending) {
        const timespec now{};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {}
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Lets a pipe that a program still writes to outlive this program's hold on
// it: a small copy of this process, detached from it at once, reads the pipe
// to its end, handing the bytes on to standard error or dropping them. The
// program's further writes then neither fail nor end it by SIGPIPE, however
// long it runs after the panel has gone. The copy has a name of its own,
// with the command whose output it takes, so that it does not pass for the
// panel in a process list. Only async-signal-safe calls are made after the
// fork.
void drainInBackground(int fd, bool passOn, const QString& commandLine) {
    const platform::ProcessTitle title = platform::ProcessTitle::ofThisProcess();
    const QByteArray shownAs =
        (passOn ? "runlever-drain: messages of " : "runlever-drain: output of ") + commandLine.toLocal8Bit();
    // Blocking reads: the drain waits for data instead of spinning.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    rlimit limit{};
    const int lastFd =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    const pid_t middle = ::fork();
    if (middle < 0) return; // nothing to drain with: the program may lose its reader
    if (middle > 0) {
        // The middle process ends at once, so the drain belongs to init and
        // never waits as a zombie of this program.
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
        return;
    }
    if (::_Fork() != 0) ::_exit(0); // no fork handlers run in a copy of a threaded program

    title.apply("runlever-drain", shownAs.constData());

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr); // a closed standard error only loses the bytes
    if (::dup2(fd, STDIN_FILENO) < 0) ::_exit(1);
    // Nothing else of this program's is held open: only the pipe, and standard error when passing on.
    ::close(STDOUT_FILENO);
    if (!passOn) ::close(STDERR_FILENO);
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
        for (int other = STDERR_FILENO + 1; other < lastFd; ++other) ::close(other);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            if (passOn) (void)!::write(STDERR_FILENO, buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ::_exit(0);
    }
}

} // namespace

void TOutputLineSplitter::finishLine(QList<Piece>& pieces, const QByteArray& line) {
    pieces.append({QString::fromLocal8Bit(line), !pendingShown_});
    pendingShown_ = false;
}

QList<TOutputLineSplitter::Piece> TOutputLineSplitter::feed(const QByteArray& bytes) {
    QList<Piece> pieces;
    // A CR at the end of the unfinished line may belong to a CR LF pair: it
    // does not count, and is not shown, until the next byte says.
    const auto overlong = [this] { return pending_.size() - (pending_.endsWith('\r') ? 1 : 0) > maximumLineBytes_; };
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        qsizetype end = lf < 0 ? bytes.size() : lf;
        if (lf >= 0) {
            if (end > start && bytes[end - 1] == '\r')
                --end;
            else if (end == start && pending_.endsWith('\r'))
                pending_.chop(1);
        }
        pending_.append(QByteArrayView(bytes).sliced(start, end - start));
        while (overlong()) {
            // Cut where the maximum falls, short of a character that would be cut in two.
            qsizetype cut = maximumLineBytes_;
            while (cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) --cut;
            if (cut == 0) cut = maximumLineBytes_; // no character boundary there: not text anyway
            finishLine(pieces, pending_.first(cut));
            pending_.remove(0, cut);
        }
        if (lf < 0) {
            // The rest has no line end yet: show it as far as it has come.
            QByteArray shown = pending_;
            if (shown.endsWith('\r')) shown.chop(1);
            pieces.append({QString::fromLocal8Bit(shown), !pendingShown_});
            pendingShown_ = true;
            break;
        }
        finishLine(pieces, pending_);
        pending_.clear();
        start = lf + 1;
    }
    return pieces;
}

TCreateProcess::TCreateProcess(Output output, QObject* parent) : QObject(parent), output_(output) {}

// A command that still runs when its runner goes (the window was closed) goes
// on running: the child is neither killed nor waited for, and the pipe of its
// output is drained to its end, so that its further writes cannot end it.
TCreateProcess::~TCreateProcess() {
    if (outputOpen_) drainInBackground(outputFd(), output_ == Output::ErrorsWatched, startedCommandLine_);
}

void TCreateProcess::setCommandLine(const QString& text, std::vector<std::string> argv) {
    commandLine_ = text;
    argv_ = std::move(argv);
}

int TCreateProcess::outputFd() const {
    if (!child_) return -1;
    return output_ == Output::ErrorsWatched ? child_->stderrFd() : child_->stdoutFd();
}

void TCreateProcess::run() {
    if (busy_) throw Exception("Cannot perform this operation when process is running");
    platform::StartOptions options;
    if (output_ == Output::MergedIntoRead) {
        // A hidden command: nothing to type into, so it can never wait for input.
        options.stdinMode = platform::StdStream::Discard;
        options.stdoutMode = platform::StdStream::Pipe;
        options.mergeStderrIntoStdout = true;
    } else if (output_ == Output::ErrorsWatched) {
        options.stderrMode = platform::StdStream::Pipe;
    }
    // The previous child has been reported ended; its descriptors go now,
    // after whatever it left writing to its pipe has a reader of its own.
    releaseOutput();
    child_.reset();
    child_ = platform::ChildProcess::start(argv_, options);
    startedCommandLine_ = commandLine_;
    splitter_ = TOutputLineSplitter();
    lastMessage_.clear();

    if (const int fd = outputFd(); fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        outputNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(outputNotifier_.get(), &QSocketNotifier::activated, this, &TCreateProcess::readOutput);
        outputOpen_ = true;
    }
    if (const int fd = child_->endFd(); fd >= 0) {
        endNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(endNotifier_.get(), &QSocketNotifier::activated, this, &TCreateProcess::checkEnded);
    } else {
        endPoll_ = std::make_unique<QTimer>();
        endPoll_->setInterval(10);
        connect(endPoll_.get(), &QTimer::timeout, this, &TCreateProcess::checkEnded);
        endPoll_->start();
    }
    busy_ = true;
}

// One bounded piece of output per turn of the event loop: the notifier calls
// again in the next turn while more is there.
void TCreateProcess::readOutput() {
    if (outputOpen_ && !(ended_ && outputBeforeEnd_ == 0)) readOnce();
    if (ended_ && (outputBeforeEnd_ == 0 || !outputOpen_)) reportEnd();
}

void TCreateProcess::readOnce() {
    char buffer[bytesPerTurn];
    const qsizetype wanted = ended_ ? std::min<qsizetype>(outputBeforeEnd_, sizeof buffer) : qsizetype(sizeof buffer);
    ssize_t n;
    do {
        n = ::read(outputFd(), buffer, static_cast<size_t>(wanted));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (ended_) outputBeforeEnd_ -= n;
        deliver(QByteArray(buffer, n));
    } else if (n == 0 || errno != EAGAIN) {
        // The end of the stream (or a broken one): nothing more will come.
        outputOpen_ = false;
        stopWatchingOutput();
    } else if (ended_) {
        outputBeforeEnd_ = 0; // nothing is there after all
    }
}

void TCreateProcess::deliver(const QByteArray& bytes) {
    if (output_ == Output::ErrorsWatched) passOnToStandardError(bytes);
    for (const TOutputLineSplitter::Piece& piece : splitter_.feed(bytes)) {
        if (output_ == Output::MergedIntoRead)
            emit read(piece.text, piece.startsOnNewLine);
        else if (!piece.text.trimmed().isEmpty())
            lastMessage_ = piece.text;
    }
}

void TCreateProcess::checkEnded() {
    if (!child_ || !busy_ || ended_) return;
    const std::optional<platform::ExitStatus> status = child_->poll();
    if (!status) return;
    stopWatchingEnd();
    // What the program wrote is delivered before its end is reported: what
    // lies in the pipe now, a bounded piece per turn. A program that it left
    // running may write on without end; that does not hold the end back.
    ended_ = status;
    int waiting = 0;
    outputBeforeEnd_ = outputOpen_ && ::ioctl(outputFd(), FIONREAD, &waiting) == 0 ? waiting : 0;
    readOutput();
}

void TCreateProcess::reportEnd() {
    const int exitCode = ended_->code();
    ended_.reset();
    outputBeforeEnd_ = 0;
    // What a program left running writes to the pane after the end is not
    // shown; messages on standard error are still passed on.
    if (output_ == Output::MergedIntoRead) releaseOutput();
    busy_ = false;
    emit terminated(exitCode); // may start the next command at once
}

void TCreateProcess::releaseOutput() {
    if (outputOpen_) drainInBackground(outputFd(), output_ == Output::ErrorsWatched, startedCommandLine_);
    outputOpen_ = false;
    stopWatchingOutput();
}

// Called from inside the notifiers' own signals: they are switched off now
// and freed once control is back in the event loop.
void TCreateProcess::stopWatchingOutput() {
    if (!outputNotifier_) return;
    outputNotifier_->setEnabled(false);
    outputNotifier_->disconnect(this);
    outputNotifier_.release()->deleteLater();
}

void TCreateProcess::stopWatchingEnd() {
    if (endNotifier_) {
        endNotifier_->setEnabled(false);
        endNotifier_->disconnect(this);
        endNotifier_.release()->deleteLater();
    }
    if (endPoll_) {
        endPoll_->stop();
        endPoll_->disconnect(this);
        endPoll_.release()->deleteLater();
    }
}

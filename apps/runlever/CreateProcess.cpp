#include "apps/runlever/CreateProcess.h"

#include "platform/Exceptions.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

QList<TOutputLineSplitter::Piece> TOutputLineSplitter::feed(const QByteArray& bytes) {
    QList<Piece> pieces;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            pending_ += bytes.mid(start);
            break;
        }
        QByteArray line = pending_ + bytes.mid(start, lf - start);
        if (line.endsWith('\r')) line.chop(1);
        pieces.append({QString::fromLocal8Bit(line), !pendingShown_});
        pending_.clear();
        pendingShown_ = false;
        start = lf + 1;
    }
    if (start < bytes.size()) {
        // The rest has no line end yet: show it as far as it has come. A CR
        // that may belong to a CR LF pair is held back from the shown text.
        QByteArray shown = pending_;
        if (shown.endsWith('\r')) shown.chop(1);
        pieces.append({QString::fromLocal8Bit(shown), !pendingShown_});
        pendingShown_ = true;
    }
    return pieces;
}

TCreateProcess::TCreateProcess(Output output, QObject* parent) : QObject(parent), output_(output) {}

// A command that still runs when its runner goes (the window was closed) goes
// on running: the child is neither killed nor waited for.
TCreateProcess::~TCreateProcess() = default;

void TCreateProcess::setCommandLine(const QString& text, std::vector<std::string> argv) {
    commandLine_ = text;
    argv_ = std::move(argv);
}

void TCreateProcess::run() {
    if (busy_) throw Exception("Cannot perform this operation when process is running");
    platform::StartOptions options;
    if (output_ == Output::MergedIntoRead) {
        // A hidden command: nothing to type into, so it can never wait for input.
        options.stdinMode = platform::StdStream::Discard;
        options.stdoutMode = platform::StdStream::Pipe;
        options.mergeStderrIntoStdout = true;
    }
    // The previous child has been reported ended; its descriptors go now.
    child_.reset();
    child_ = platform::ChildProcess::start(argv_, options);
    splitter_ = TOutputLineSplitter();

    if (const int fd = child_->stdoutFd(); fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        outputNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(outputNotifier_.get(), &QSocketNotifier::activated, this, &TCreateProcess::readOutput);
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

void TCreateProcess::readOutput() {
    if (!child_ || child_->stdoutFd() < 0 || !outputNotifier_ || !outputNotifier_->isEnabled()) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(child_->stdoutFd(), buffer, sizeof buffer);
        if (n > 0) {
            for (const TOutputLineSplitter::Piece& piece : splitter_.feed(QByteArray(buffer, n)))
                emit read(piece.text, piece.startsOnNewLine);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The end of the stream (or a broken one): nothing more will come.
        if (n == 0 || errno != EAGAIN) outputNotifier_->setEnabled(false);
        return;
    }
}

void TCreateProcess::checkEnded() {
    if (!child_ || !busy_) return;
    const std::optional<platform::ExitStatus> status = child_->poll();
    if (!status) return;
    // Whatever output is still in the pipe is delivered before the end is reported.
    readOutput();
    stopWatching();
    busy_ = false;
    emit terminated(status->code()); // may start the next command at once
}

void TCreateProcess::stopWatching() {
    // Called from inside the notifiers' own signals: they are switched off now
    // and freed once control is back in the event loop.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&outputNotifier_, &endNotifier_}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        (*notifier)->disconnect(this);
        notifier->release()->deleteLater();
    }
    if (endPoll_) {
        endPoll_->stop();
        endPoll_->disconnect(this);
        endPoll_.release()->deleteLater();
    }
}

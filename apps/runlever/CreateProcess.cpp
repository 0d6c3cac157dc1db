#include "apps/runlever/CreateProcess.h"

#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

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

namespace {

// The error number behind a failed start, recovered from the system's text
// that the process object reports ("execvp: No such file or directory").
int errorNumberFromText(const QString& text) {
    for (int code = 1; code < 256; ++code) {
        const QString systemText = QString::fromLocal8Bit(std::strerror(code));
        if (text.endsWith(QLatin1String(": ") + systemText) || text == systemText) return code;
    }
    return 0;
}

QString systemTextOf(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1String(": "));
    return colon < 0 ? text : text.mid(colon + 2);
}

} // namespace

TCreateProcess::TCreateProcess(Output output, QObject* parent) : QObject(parent), output_(output) {}

TCreateProcess::~TCreateProcess() {
    // A command that still runs when its runner goes (the window was closed)
    // goes on running: the process object is let go instead of being destroyed,
    // since destroying it would kill the command. The program is ending anyway.
    if (!process_) return;
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) (void)process_.release();
}

void TCreateProcess::setCommandLine(const QString& text, const QString& program, const QStringList& arguments) {
    commandLine_ = text;
    program_ = program;
    arguments_ = arguments;
}

void TCreateProcess::resetProcess() {
    // The previous process object may still be in the middle of its own signal
    // (a termination handler that starts the next command): free it later.
    if (process_) {
        process_->disconnect(this);
        process_.release()->deleteLater();
    }
    process_ = std::make_unique<QProcess>();
    splitter_ = TOutputLineSplitter();
    if (output_ == Output::MergedIntoRead) {
        // A hidden command: nothing to type into, so it can never wait for input.
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->setStandardInputFile(QProcess::nullDevice());
        connect(process_.get(), &QProcess::readyReadStandardOutput, this, &TCreateProcess::readOutput);
    } else {
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
        process_->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
    connect(process_.get(), &QProcess::finished, this, &TCreateProcess::processFinished);
}

void TCreateProcess::run() {
    if (busy_) throw Exception("Cannot perform this operation when process is running");
    resetProcess();
    process_->start(program_, arguments_, QIODevice::ReadOnly);
    if (!process_->waitForStarted(-1)) {
        const QString reason = process_->errorString();
        const int code = errorNumberFromText(reason);
        const QString text = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : systemTextOf(reason);
        throw EOSError(QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(text).toStdString(), code);
    }
    busy_ = true;
}

void TCreateProcess::readOutput() {
    if (!process_) return;
    const QByteArray bytes = process_->readAllStandardOutput();
    if (bytes.isEmpty()) return;
    for (const TOutputLineSplitter::Piece& piece : splitter_.feed(bytes)) emit read(piece.text, piece.startsOnNewLine);
}

void TCreateProcess::processFinished(int exitCode, QProcess::ExitStatus /*status*/) {
    // Whatever output is still buffered is delivered before the end is reported.
    if (output_ == Output::MergedIntoRead) readOutput();
    busy_ = false;
    emit terminated(exitCode);
}

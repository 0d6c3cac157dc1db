#pragma once
// A process runner for windowed programs: starts one command at a time and
// reports its output and its end as Qt signals in the main thread.
//
// The command is given twice: as the command text that the user sees, and as
// an argument vector that is started without a shell, so that a path with
// blanks or quotes can never turn into extra arguments.

#include "platform/Process.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Cuts a byte stream into lines as it arrives. A finished line (ended by LF,
// with one CR before the LF dropped) is handed over once; the unfinished rest
// is handed over as far as it has come, and when more of it arrives, again in
// full with startsOnNewLine false, meaning "replaces the unfinished line".
// A line longer than the maximum is finished there (at a character boundary)
// and goes on as a new line, so that output without line ends is neither
// kept nor handed over again and again without bound.
class TOutputLineSplitter {
public:
    static constexpr qsizetype defaultMaximumLineBytes = 1000;

    struct Piece {
        QString text;
        bool startsOnNewLine;
        bool operator==(const Piece&) const = default;
    };

    explicit TOutputLineSplitter(qsizetype maximumLineBytes = defaultMaximumLineBytes)
        : maximumLineBytes_(maximumLineBytes) {}

    QList<Piece> feed(const QByteArray& bytes);

private:
    void finishLine(QList<Piece>& pieces, const QByteArray& line);

    qsizetype maximumLineBytes_;
    QByteArray pending_;        // the unfinished line so far
    bool pendingShown_ = false; // whether it has been handed over already
};

class TCreateProcess : public QObject {
    Q_OBJECT
public:
    // Inherited: the program writes where this one does. MergedIntoRead: its
    // standard output and standard error arrive as read(). ErrorsWatched: its
    // standard error is passed on to this program's standard error as it
    // comes, and its last message is kept (lastMessage()).
    enum class Output { Inherited, MergedIntoRead, ErrorsWatched };

    // The most output read in one turn of the event loop: however fast a
    // program writes, the window goes on being drawn and answering.
    static constexpr qsizetype bytesPerTurn = 16384;

    explicit TCreateProcess(Output output, QObject* parent = nullptr);
    ~TCreateProcess() override;

    // The command text as shown to the user, and the argument vector that runs.
    // The arguments are bytes, as the system takes them: a file name that is
    // not valid text reaches the program unchanged.
    void setCommandLine(const QString& text, std::vector<std::string> argv);
    QString commandLine() const { return commandLine_; }
    const std::vector<std::string>& argv() const { return argv_; }

    // Busy from a successful start until its termination has been reported.
    bool isRunning() const { return busy_; }

    // With ErrorsWatched: the last line with text that the program wrote to
    // its standard error so far (empty when none).
    QString lastMessage() const { return lastMessage_; }

    // Starts the command. Throws Exception "Cannot perform this operation when
    // process is running" while the previous process is still waited for, and
    // EOSError "System Error.  Code: N." + LF + the system's text (with the
    // system's error number N) when the process cannot be created.
    void run();

signals:
    // A finished line, or an unfinished line as far as it has come.
    void read(const QString& s, bool startsOnNewLine);
    // The process has ended and all of its output has been delivered.
    void terminated(int exitCode);

private:
    int outputFd() const;
    void readOutput();
    void readOnce();
    void deliver(const QByteArray& bytes);
    void checkEnded();
    void reportEnd();
    void stopWatchingEnd();
    void stopWatchingOutput();
    void releaseOutput();

    Output output_;
    QString commandLine_;
    QString startedCommandLine_; // of the program whose output is read
    std::vector<std::string> argv_;
    std::optional<platform::ChildProcess> child_;
    std::unique_ptr<QSocketNotifier> outputNotifier_;
    std::unique_ptr<QSocketNotifier> endNotifier_;
    std::unique_ptr<QTimer> endPoll_; // only where the system offers no pidfd
    TOutputLineSplitter splitter_;
    QString lastMessage_;
    bool outputOpen_ = false; // a pipe from the program that has not reached its end
    bool busy_ = false;
    // The program has ended; what it wrote before (outputBeforeEnd_ bytes
    // still in the pipe) is being delivered before its end is reported.
    std::optional<platform::ExitStatus> ended_;
    qsizetype outputBeforeEnd_ = 0;
};

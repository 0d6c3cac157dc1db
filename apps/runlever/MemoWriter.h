#pragma once
// Adds lines to a plain-text pane. Each insertion costs the pane a layout of
// its own, which a command that prints many lines would turn into seconds:
// the lines that arrive during one turn of the event loop are inserted
// together when control is back in the loop. The pane keeps only its last
// lines up to a maximum, and so do the lines that wait.

#include <QObject>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTimer>

class TMemoWriter : public QObject {
    Q_OBJECT
public:
    TMemoWriter(QPlainTextEdit& memo, int maximumLines);

    // Shown at the end of this turn of the event loop, or at flush().
    void addLine(const QString& line);
    // What waits is in the pane now.
    void flush();
    // Empties the pane, and drops what waits.
    void clear();

private:
    QPlainTextEdit& memo_;
    int maximumLines_;
    QStringList waiting_;
    QTimer endOfTurn_;
};

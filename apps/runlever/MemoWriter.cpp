#include "apps/runlever/MemoWriter.h"

TMemoWriter::TMemoWriter(QPlainTextEdit& memo, int maximumLines) : memo_(memo), maximumLines_(maximumLines) {
    memo_.setMaximumBlockCount(maximumLines);
    endOfTurn_.setSingleShot(true);
    endOfTurn_.setInterval(0);
    connect(&endOfTurn_, &QTimer::timeout, this, &TMemoWriter::flush);
}

void TMemoWriter::addLine(const QString& line) {
    // Lines that the pane would drop at once are dropped now.
    if (waiting_.size() == maximumLines_) waiting_.removeFirst();
    waiting_.append(line);
    if (!endOfTurn_.isActive()) endOfTurn_.start();
}

void TMemoWriter::flush() {
    endOfTurn_.stop();
    if (waiting_.isEmpty()) return;
    // One insertion; every line of it becomes a line of the pane.
    memo_.appendPlainText(waiting_.join(QLatin1Char('\n')));
    waiting_.clear();
}

void TMemoWriter::clear() {
    endOfTurn_.stop();
    waiting_.clear();
    memo_.clear();
}

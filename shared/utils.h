#pragma once
// The console writers of the progress log.

#include <string>

// Program-wide: true silences writeText and writeEmptyLine. False at start;
// each program body sets it from its switch "silent".
extern bool silentMode;

// Unless silentMode: writes text to standard output, then a line end when
// newLine is true. Output is flushed, so a text without line end shows at
// once and the next text continues its line. A failed write raises
// EInOutError.
void writeText(const std::string& text, bool newLine = true);
// Unless silentMode: writes a line end. A failed write raises EInOutError.
void writeEmptyLine();

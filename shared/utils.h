#pragma once
// The console writers of the progress log.

#include <string>
#include <string_view>
#include <vector>

// The progress log of a console program on standard output. Each program body
// makes one for its run, silent when the switch "silent" is given, and hands it
// to whatever prints.
class TConsoleLog {
public:
    explicit TConsoleLog(bool silent = false) : silentMode(silent) {}

    // True silences writeText and writeEmptyLine.
    bool silentMode;

    // Unless silentMode: writes text to standard output, then a line end when
    // newLine is true. Output is flushed, so a text without line end shows at
    // once and the next text continues its line. A failed write raises
    // EInOutError.
    void writeText(const std::string& text, bool newLine = true) const;
    // Unless silentMode: writes a line end. A failed write raises EInOutError.
    void writeEmptyLine() const;
};

// The console programs' switches: true when one of the arguments begins with
// '-' or '/' and its rest equals name without regard to case ("/silent",
// "-SILENT"). Switches still count as arguments.
bool hasSwitch(const std::vector<std::string>& args, std::string_view name);

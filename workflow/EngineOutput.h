#pragma once
// What an engine run prints, kept for its error line: a failed run ends with
// one line "ClassName: message" on the engine's standard output, which the
// folder programs pass on (the batch runner on its standard error, the server
// in its report of the failure). The output goes into a file without a name
// in memory, so that however much the engine prints it never waits for a
// reader, and nothing is left behind.

#include "platform/UniqueFd.h"

#include <string>

namespace workflow {

class EngineOutput {
public:
    EngineOutput();

    // The descriptor for the engine's standard output; -1 when the system
    // gave none (then the output goes nowhere).
    int fd() const { return file_.get(); }
    // The last line that is not empty, without its line end; empty when
    // there is none. Only the end of the output is read.
    std::string lastLine() const;

private:
    platform::UniqueFd file_;
};

// The engine's own error line: its last line when it ended with status 1,
// as it does after every error it reports; empty otherwise (a good run, or
// one that a signal ended, whose last line is no error).
std::string engineErrorLine(int exitCode, const EngineOutput& output);

} // namespace workflow

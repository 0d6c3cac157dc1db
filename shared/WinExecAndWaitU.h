#pragma once
// Runs a program to its end.

#include "platform/Process.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The show-window value for a hidden window, which every caller passes.
inline constexpr int SW_HIDE = 0;

// Command lines are limited to this many characters.
inline constexpr std::size_t kMaxCommandLineLength = 20000;

// The command text of an argument vector as the suite shows it: every
// argument through quoteIfSpace, joined by single blanks.
std::string commandLineText(const std::vector<std::string>& argv);

// Starts argv[0] with the arguments argv (no shell; a program name without
// "/" is looked up in $PATH) in the caller's current directory, with its
// standard input, output and error on /dev/null (the new hidden console of
// the original), and waits for its end without a time limit.
// True when the program was started and has ended, whatever its exit code;
// false at once when it could not be started, and also without starting it
// when its command text (commandLineText) exceeds kMaxCommandLineLength
// characters. The show mode is accepted for the callers' sake and has no
// effect here.
// With exitCode, the program's exit code (128 + the signal number when a
// signal ended it) is stored there after a run, so a caller can tell a failed
// run from a good one. A passedDescriptor other than -1 is handed to the
// program as its descriptor 3; an outputDescriptor other than -1 takes the
// program's standard output in place of /dev/null.
bool WinExecAndWait(const std::vector<std::string>& argv, int showMode = SW_HIDE, int* exitCode = nullptr,
                    int passedDescriptor = -1, int outputDescriptor = -1);

// How a program run by WinExecAndWait ended, and the last part of what it
// wrote on its standard error (at most kKeptErrorOutput bytes), where a tool
// says why it failed.
struct ProgramEnd {
    platform::ExitStatus status;
    std::string errorOutput;
};
inline constexpr std::size_t kKeptErrorOutput = 4096;

// WinExecAndWait that tells how the program ended, with its standard error
// kept in `end` instead of thrown away.
bool WinExecAndWait(const std::vector<std::string>& argv, int showMode, ProgramEnd& end);

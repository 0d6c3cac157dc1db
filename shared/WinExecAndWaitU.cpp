#include "shared/WinExecAndWaitU.h"

#include "platform/Convert.h"
#include "platform/Process.h"
#include "shared/HelperFunctions.h"

std::string commandLineText(const std::vector<std::string>& argv) {
    std::string text;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) text += ' ';
        text += quoteIfSpace(argv[i]);
    }
    return text;
}

bool WinExecAndWait(const std::vector<std::string>& argv, int showMode, int* exitCode, int passedDescriptor) {
    (void)showMode; // there is no console window to show or hide
    if (argv.empty()) return false;
    if (platform::utf16Length(commandLineText(argv)) > kMaxCommandLineLength) return false;

    platform::StartOptions options;
    options.stdinMode = platform::StdStream::Discard;
    options.stdoutMode = platform::StdStream::Discard;
    options.stderrMode = platform::StdStream::Discard;
    options.passedDescriptor = passedDescriptor;
    std::optional<platform::ChildProcess> child = platform::ChildProcess::tryStart(argv, options);
    if (!child) return false;
    const platform::ExitStatus status = child->wait();
    if (exitCode) *exitCode = status.code();
    return true;
}

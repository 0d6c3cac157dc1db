// Foldwatch: the hot-folder server.
//   Foldwatch /abs/path/config.ini run    serves the configuration until stopped
//   Foldwatch /abs/path/config.ini stop   ends the server of that configuration
// Any second word other than "stop" (exactly) serves. A serving instance
// prints nothing on a normal run; errors are one line on standard error.
//
// Exit status: 0 after serving, after a stop, and when a server already runs
// for the configuration; 1 after a wrong argument count, a missing
// configuration file, or an error that kept the server from running.

#include "apps/foldwatch/FoldwatchContoller.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A reader of standard error that has gone away must not end the server;
    // the engine runs start with the default disposition again.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        TFoldwatchController FoldwatchController(arguments, platform::exeFolder(), std::cerr);
        FoldwatchController.FormCreate();
        if (!FoldwatchController.markedToEnd()) FoldwatchController.serve();
        FoldwatchController.FormDestroy();
        return FoldwatchController.exitStatus();
    } catch (const Exception& e) {
        std::cerr << foldwatchErrorLine(errorLine(e)) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << foldwatchErrorLine(std::string("Exception: ") + e.what()) << std::endl;
    }
    return 1;
}

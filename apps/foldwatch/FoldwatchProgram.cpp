#include "apps/foldwatch/FoldwatchProgram.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"

#include <csignal>
#include <iostream>

int runFoldwatch(const std::vector<std::string>& arguments, const FoldwatchTuning& tuning) {
    // A reader of standard error that has gone away must not end the server;
    // the engine runs start with the default disposition again.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        TFoldwatchController FoldwatchController(arguments, platform::exeFolder(), std::cerr, tuning);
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

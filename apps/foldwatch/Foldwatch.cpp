// Foldwatch: the hot-folder server.
//   Foldwatch /abs/path/config.ini run    serves the configuration until stopped
//   Foldwatch /abs/path/config.ini stop   ends the server of that configuration
// Any second word other than "stop" (exactly) serves. A serving instance
// prints nothing on a normal run; errors are one line on standard error.
//
// Exit status: 0 after serving, after a stop, and when a server already runs
// for the configuration; 1 after a wrong argument count, a missing
// configuration file, or an error that kept the server from running.
//
// Its settle and retry times and its runtime folder are the defaults: no
// variable of the environment changes them.

#include "apps/foldwatch/FoldwatchProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return runFoldwatch(std::vector<std::string>(argv + 1, argv + argc), FoldwatchTuning{});
}

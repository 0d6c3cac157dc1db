#pragma once
// The body of the program Foldwatch: start-up, serving and the end, with
// errors caught once and written as one line on standard error. The shipped
// program runs it with the default tuning; the tests' build of the server
// runs the same body with its own.

#include "apps/foldwatch/FoldwatchContoller.h"

#include <string>
#include <vector>

// arguments: the command-line arguments after the program's own path. The
// exit status of the program (see Foldwatch.cpp).
int runFoldwatch(const std::vector<std::string>& arguments, const FoldwatchTuning& tuning);

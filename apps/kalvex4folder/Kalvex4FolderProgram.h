#pragma once
// The body of the program kalvex4folder: the usage text or one pass over the
// input folder, with errors caught once and written as one line on standard
// output. The shipped program runs it with the default times; the tests'
// build of the batch runner runs the same body with its own.

#include "workflow/WorkflowSettings.h"

#include <string>
#include <vector>

// args: the command-line arguments after the program's own path. The exit
// status of the program (see kalvex4folder.cpp).
int runKalvex4Folder(const std::vector<std::string>& args, const workflow::WorkflowTiming& timing);

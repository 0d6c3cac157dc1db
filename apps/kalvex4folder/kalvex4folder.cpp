// kalvex4folder: corrects every image of an input folder once, in name order,
// by running the engine `kalvex` (found beside this program) per image, and
// prints a progress log. Usage: kalvex4folder config.ini [/silent]
//
// Exit status: 0 when every image was corrected, 1 when an image failed or the
// run ended with an error line.

#include "apps/kalvex4folder/Kalvex4FolderProgram.h"

int main(int argc, char** argv) {
    return runKalvex4Folder(std::vector<std::string>(argv + 1, argv + argc), workflow::WorkflowTiming{});
}

// Writes the hostile files of the engine's tests into a folder, for
// bench/hostile_files.sh, and lists those that the engine refuses (the valid
// ones at the edge of a limit are left out). Usage: hostile_files FOLDER
#include "support/HostileFiles.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_files FOLDER\n");
        return 2;
    }
    for (const testsupport::HostileFile& file : testsupport::hostileFiles()) {
        if (file.fault.empty()) continue;
        const std::string path = std::string(argv[1]) + "/" + file.name;
        std::ofstream out(path, std::ios::binary);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "hostile_files: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", file.name.c_str());
    }
    return 0;
}

// Loads a JPEG through the imaging layer's view and saves it again at quality
// 95, as the engine does with a photograph; prints the best of n runs.
//
// Usage: imaging_io_bench INPUT.jpg OUTPUT.jpg [RUNS]
// Output: one line "load <s> save <s> total <s>" (seconds, best total).

#include "imaging/ImageView.h"
#include "platform/Exceptions.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: imaging_io_bench INPUT.jpg OUTPUT.jpg [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    using clock = std::chrono::steady_clock;
    double bestLoad = 0, bestSave = 0, bestTotal = 1e30;
    try {
        for (int i = 0; i < (runs > 0 ? runs : 1); ++i) {
            imaging::ImageView view;
            view.params.enableAdjustOrientation = true;
            auto t0 = clock::now();
            view.loadFromFile(argv[1]);
            auto t1 = clock::now();
            view.params.jpegQuality = 95;
            view.saveToFile(argv[2], imaging::FileFormat::Jpeg);
            auto t2 = clock::now();
            double load = std::chrono::duration<double>(t1 - t0).count();
            double save = std::chrono::duration<double>(t2 - t1).count();
            if (load + save < bestTotal) {
                bestTotal = load + save;
                bestLoad = load;
                bestSave = save;
            }
        }
    } catch (const Exception& e) {
        std::printf("%s\n", errorLine(e).c_str());
        return 1;
    }
    std::printf("load %.4f save %.4f total %.4f\n", bestLoad, bestSave, bestTotal);
    return 0;
}

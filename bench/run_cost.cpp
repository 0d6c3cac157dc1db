// Runs one command several times and prints what each run cost, taken from the
// kernel's accounting of the finished child (wait4): wall time, processor time
// (user + system, the child's own children included) and peak resident memory.
// Unlike a shell's `time` around a loop, the shell's own forks are not counted.
//
// Usage: run_cost RUNS COMMAND [ARGUMENTS...]
// Prints one line: "wall_ms cpu_ms peak_kib", each the median over the runs
// (peak: the largest). The command's standard output and error go to /dev/null; a run
// that fails ends the program with status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_cost RUNS COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<double> walls, cpus;
    long peak = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
            std::fprintf(stderr, "run_cost: cannot start %s\n", argv[2]);
            return 1;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run_cost: %s failed\n", argv[2]);
            return 1;
        }
        const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
        walls.push_back(wall.count());
        cpus.push_back(milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
        peak = std::max(peak, usage.ru_maxrss);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::printf("%.3f %.3f %ld\n", median(walls), median(cpus), peak);
    return 0;
}

#pragma once
// The name of this process as process lists show it: the short name (what
// `ps -o comm` shows, at most 15 bytes) and the command line (`ps -o args`).
// For a copy made by fork that goes on with a job of its own, so that it
// does not pass for the program it was copied from.

#include <cstddef>

namespace platform {

class ProcessTitle {
public:
    // Where this process's command line lies in its memory. To be called
    // before the fork: reading it is no business for the copy of a program
    // that runs threads.
    static ProcessTitle ofThisProcess();

    // Gives the process the short name (cut to 15 bytes) and writes the
    // command line over the one it has, cut to the room there. The room
    // includes the environment strings that follow the command line, which
    // are gone afterwards: only for a copy that reads no environment. Makes
    // only calls that are safe in the copy of a program that runs threads.
    void apply(const char* shortName, const char* commandLine) const noexcept;

private:
    char* start_ = nullptr;
    std::size_t room_ = 0;
};

} // namespace platform

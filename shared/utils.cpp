/*
 * Writes the console log's text to standard output, raising EInOutError when a write or flush
 * fails, and finds command-line switches.
 */
#include "shared/utils.h"

#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void writeFailed() {
    const int e = errno;
    // Clearing the stream's error flag keeps one failure from marking every later write as failed.
    std::clearerr(stdout);
    throw EInOutError(platform::systemErrorMessage(e != 0 ? e : EIO));
}

void put(const char* data, std::size_t size) {
    // errno is cleared first, so a failed call that sets none is reported as EIO.
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, stdout) != size) writeFailed();
}

void flush() {
    errno = 0;
    if (std::fflush(stdout) != 0) writeFailed();
}

} // namespace

void TConsoleLog::writeText(const std::string& text, bool newLine) const {
    if (silentMode) return;
    put(text.data(), text.size());
    if (newLine) put("\n", 1);
    flush();
}

void TConsoleLog::writeEmptyLine() const {
    if (silentMode) return;
    put("\n", 1);
    flush();
}

bool hasSwitch(const std::vector<std::string>& args, std::string_view name) {
    for (const std::string& arg : args) {
        // A lone "-" or "/" is never a switch; the size check also keeps substr(1) within the
        // text.
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') &&
            platform::sameText(std::string_view(arg).substr(1), name))
            return true;
    }
    return false;
}

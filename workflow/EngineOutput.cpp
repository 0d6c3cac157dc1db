/*
 * Captures the engine's standard output in an anonymous memory file and reads back only its final
 * line, which serves as the error line of a run that ended with status 1.
 */
#include "workflow/EngineOutput.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace workflow {

namespace {

// Enough for any error line of the engine.
constexpr off_t kTail = 4096;

} // namespace

EngineOutput::EngineOutput() : file_(::memfd_create("kalvex-output", MFD_CLOEXEC)) {}

std::string EngineOutput::lastLine() const {
    struct stat st {};
    if (!file_ || ::fstat(file_.get(), &st) != 0 || st.st_size == 0) return {};
    // Only the last kTail bytes are read: a 10000-byte output is read from offset 5904, a 100-byte
    // one from 0.
    const off_t from = std::max<off_t>(0, st.st_size - kTail);
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size - from));
    const ssize_t n = ::pread(file_.get(), buffer.data(), buffer.size(), from);
    if (n <= 0) return {};
    std::string text(buffer.data(), static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const std::size_t start = text.find_last_of('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string engineErrorLine(int exitCode, const EngineOutput& output) {
    return exitCode == 1 ? output.lastLine() : std::string();
}

} // namespace workflow

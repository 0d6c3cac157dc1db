#include "platform/ProcessTitle.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/prctl.h>

namespace platform {

ProcessTitle ProcessTitle::ofThisProcess() {
    ProcessTitle title;
    std::ifstream file("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The second field, the short name in parentheses, may hold blanks and
    // parentheses itself: the fields are counted from after its last ")".
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return title;
    std::istringstream fields(stat.substr(nameEnd + 1));
    const std::vector<std::string> rest{std::istream_iterator<std::string>(fields),
                                        std::istream_iterator<std::string>()};
    // Fields 48 to 51 (counted from 1): the start and the end of the command
    // line, and of the environment.
    constexpr std::size_t first = 3, argStart = 48, envEnd = 51;
    if (rest.size() < envEnd - first + 1) return title;
    const auto field = [&rest](std::size_t number) {
        std::uintptr_t value = 0;
        const std::string& text = rest[number - first];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && end == text.data() + text.size() ? value : 0;
    };
    const std::uintptr_t start = field(argStart), end = field(argStart + 1);
    const std::uintptr_t environmentStart = field(envEnd - 1), environmentEnd = field(envEnd);
    if (start == 0 || end <= start) return title;
    // The system shows a command line that runs on into the environment
    // strings right behind it, up to its first NUL.
    const std::uintptr_t last = environmentStart == end && environmentEnd > end ? environmentEnd : end;
    title.start_ = reinterpret_cast<char*>(start);
    title.room_ = last - start;
    return title;
}

void ProcessTitle::apply(const char* shortName, const char* commandLine) const noexcept {
    ::prctl(PR_SET_NAME, shortName);
    if (room_ == 0) return;
    std::size_t length = std::strlen(commandLine);
    if (length >= room_) length = room_ - 1;
    std::memcpy(start_, commandLine, length);
    std::memset(start_ + length, 0, room_ - length);
}

} // namespace platform

/*
 * Loads the whole file once, in the constructor, and parses it into sections and entries kept in
 * file order, duplicates included. Every lookup is a linear search with ASCII case folding in
 * which the first match wins. The listing readers keep only an item that the lookup itself would
 * return, so each name appears once. Values are cut to kMaxValueLength UTF-16 units when parsed,
 * and defaults are cut the same way when returned.
 */
#include "platform/IniFile.h"

#include "platform/Convert.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads a whole regular file of at most kMaxFileSize bytes; false when it
// cannot be opened or read, or is something else. Opened without waiting, so
// that a FIFO named as the file cannot hold the reader up.
bool readWholeFile(const std::string& path, std::string& bytes) {
    if (path.empty()) return false;
    // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer; the fstat below then
    // refuses anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > IniFile::kMaxFileSize) {
        ::close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is cut where the limit lies.
        if (bytes.size() > IniFile::kMaxFileSize) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

std::string cut(std::string_view text) {
    return std::string(utf16Prefix(text, IniFile::kMaxValueLength));
}

// Drops one enclosing pair of double or single quotes.
std::string_view unquote(std::string_view value) {
    // Only the same quote character at both ends is dropped: "a' stays as it is, and a single
    // quote character on its own (size 1) is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

bool IniFile::isUsableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) <= kMaxFileSize;
}

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::string bytes;
    if (readWholeFile(fileName_, bytes)) {
        loaded_ = true;
        parse(bytes);
    }
}

void IniFile::parse(const std::string& bytes) {
    std::string_view text(bytes);
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // One line, ended by LF, CR LF or a lone CR.
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        const std::string line = trim(text.substr(pos, end - pos));
        // A CR directly followed by LF is one line ending: end moves onto the LF, so that pos
        // skips both bytes. A lone CR or LF advances by one, so two LFs in a row give an empty
        // line, which is skipped.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        pos = end + 1;

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            // A line that starts with '[' but has no ']' is skipped and leaves the current section
            // unchanged, so the keys after it still go to the previous section.
            if (close == std::string::npos || close == 0) continue; // not a section header
            std::string name = trim(std::string_view(line).substr(1, close - 1));
            sections_.push_back(Section{std::move(name), {}});
            // current points into sections_. The push_back above may reallocate, but current is
            // taken afresh after it, and entries are only ever added to the last section.
            current = &sections_.back();
            continue;
        }
        if (current == nullptr) continue; // before the first section
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(std::string_view(line).substr(0, eq));
        if (key.empty()) continue;
        const std::string value = trim(std::string_view(line).substr(eq + 1));
        // The value is trimmed, then unquoted, then cut, so blanks inside the quotes survive: key
        // = ' a ' reads as " a ".
        current->entries.push_back(Entry{std::move(key), cut(unquote(value))});
    }
}

const IniFile::Section* IniFile::findSection(const std::string& name) const {
    for (const Section& s : sections_)
        if (sameText(s.name, name)) return &s;
    return nullptr;
}

const IniFile::Entry* IniFile::findEntry(const Section& section, const std::string& key) {
    for (const Entry& e : section.entries)
        if (sameText(e.key, key)) return &e;
    return nullptr;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
    if (const Section* s = findSection(section))
        if (const Entry* e = findEntry(*s, key)) return e->value;
    return cut(defaultValue);
}

bool IniFile::sectionExists(const std::string& section) const {
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const {
    const Section* s = findSection(section);
    return s != nullptr && findEntry(*s, key) != nullptr;
}

std::vector<std::string> IniFile::readSections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_)
        if (findSection(s.name) == &s) names.push_back(s.name);
    return names;
}

std::vector<std::string> IniFile::readSection(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (findEntry(*s, e.key) == &e) keys.push_back(e.key);
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::readSectionValues(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (findEntry(*s, e.key) == &e) pairs.emplace_back(e.key, e.value);
    return pairs;
}

} // namespace platform

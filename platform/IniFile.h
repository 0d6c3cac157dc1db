#pragma once
// Read-only reader of INI files with the rules of the classic profile reader:
//  - section and key names match without regard to ASCII letter case;
//  - a key counts only inside its own section; of several sections with one
//    name the first is used, of several equal keys in it the first;
//  - a value is the text after the first "=", blanks and tabs removed at
//    both ends, then one enclosing pair of double or single quotes dropped;
//  - a key written with nothing after its "=" reads as the empty text;
//  - values (and defaults) are cut to 2,047 characters;
//  - a missing or unreadable file, a missing section and a missing key give
//    the caller's default; so does anything but a regular file (a FIFO, a
//    device) and a file larger than kMaxFileSize, far beyond any real one;
//  - lines starting with ";" are comments; lines without "=" are ignored;
//  - UTF-8 text with or without a byte-order mark, lines ended by CR LF or LF.
// The file is read once, when the reader is constructed; nothing is written.
// A path is used as given: a relative one is taken from the current directory.

#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
public:
    static constexpr std::size_t kMaxValueLength = 2047;
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

    // True for a regular file (links followed) of at most kMaxFileSize bytes:
    // a file that this reader reads.
    static bool isUsableFile(const std::string& path);

    explicit IniFile(std::string fileName);

    const std::string& fileName() const { return fileName_; }
    // True when the file could be read (a missing file gives defaults only).
    bool loaded() const { return loaded_; }

    // The value of key in section, or defaultValue (cut to 2,047 characters).
    std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    bool sectionExists(const std::string& section) const;
    bool valueExists(const std::string& section, const std::string& key) const;

    // Section names in file order (each name once, as first written).
    std::vector<std::string> readSections() const;
    // Key names of a section in file order (each key once, as first written).
    std::vector<std::string> readSection(const std::string& section) const;
    // name/value pairs of a section in file order (values as readString gives them).
    std::vector<std::pair<std::string, std::string>> readSectionValues(const std::string& section) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* findSection(const std::string& name) const;
    static const Entry* findEntry(const Section& section, const std::string& key);
    void parse(const std::string& bytes);

    std::string fileName_;
    bool loaded_ = false;
    std::vector<Section> sections_;
};

} // namespace platform

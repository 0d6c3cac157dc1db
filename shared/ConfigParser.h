#pragma once
// TConfigParser: the table of configuration keys of one program with the reader
// of the configuration file (an INI file), the engine's parameter check and the
// template writer. Each program builds its parser with its own key table: the
// engine with engineAdjustmentTable() (51 keys), the batch runner with a table
// of its own.
//
// All values are texts; their consumers convert them.

#include "imaging/FormatSet.h"

#include <string>
#include <vector>

// One configuration key. `defaultValue` is the text that counts when the file
// does not give the key (and the value the template writes for it); `value` is
// the current text.
class Tadjustment {
public:
    Tadjustment() = default;
    Tadjustment(std::string name, std::string value, std::string defaultValue, std::string whatis,
                std::string whatvalues, std::string group);
    virtual ~Tadjustment() = default;
    Tadjustment(const Tadjustment&) = default;
    Tadjustment& operator=(const Tadjustment&) = default;
    Tadjustment(Tadjustment&&) = default;
    Tadjustment& operator=(Tadjustment&&) = default;

    std::string name;         // the key's name in the file
    std::string value;        // the current value (initial text until the first read)
    std::string defaultValue; // the value when the file lacks the key
    std::string whatis;       // help text: what the key does
    std::string whatvalues;   // help text: the values the key takes and its default
    std::string group;        // the section of the file that holds the key
};

// A key table: the rows in the order in which they are read and written. Each
// row's `value` is its initial text.
using TAdjustmentTable = std::vector<Tadjustment>;

// The engine's table: 51 keys in 18 sections.
TAdjustmentTable engineAdjustmentTable();

// A table row whose initial value equals its default.
Tadjustment adjustmentRow(const std::string& name, const std::string& defaultValue, const std::string& whatis,
                          const std::string& whatvalues, const std::string& group);

// The template's file name when none is given; it is written in the current
// directory.
inline constexpr const char* kDefaultTemplateName = "PromazeConfig.ini";
// The name printed for that file: the current directory + "/PromazeConfig.ini".
std::string defaultTemplateDisplayName();

// Status codes of checkParameters.
enum : int {
    kParametersGood = 0,
    kInputFormatNotSupported = 1,
    kOutputFolderMissing = 2,
    kConfigurationNotValid = 3,
    kOutputExtensionNotAccepted = 22,
};

class TConfigParser {
public:
    // The parser over `table`; the rows are copied in order and never added,
    // removed or reordered afterwards. Without an argument: the engine's table.
    explicit TConfigParser(const TAdjustmentTable& table = engineAdjustmentTable());
    virtual ~TConfigParser() = default;
    TConfigParser(const TConfigParser&) = delete;
    TConfigParser& operator=(const TConfigParser&) = delete;

    // Reads every key of the table from the INI file `filename` (section =
    // group, key = name); a key the file lacks gets its default. A missing or
    // unreadable file gives every key its default. Rebuilds the name index.
    void readSettings(const std::string& filename);

    // The value of the key `name` (any letter case). Raises EListError
    // "List index out of bounds (-1)" for a name outside the table and for any
    // name before the first readSettings.
    std::string readvalue(const std::string& name) const;

    // Tests the engine's three positional parameters; returns 0 (good), 1 (input
    // kind refused), 2 (output folder cannot be entered), 22 (output extension
    // not accepted) or 3 (configuration neither a file nor "AUTOMATIC"). All four
    // tests run; the code of the last failing one is returned.
    //
    // Before anything else the input and output paths are made absolute against
    // the caller's current directory (inputPath, outputPath); the input probe
    // uses that path. Then the output file's folder becomes the current
    // directory (a bare output name means the current folder) and outputext is
    // set. The configuration file is tested in the current directory so left.
    // These effects stay in force whatever the result. The input's kind is
    // told with `formats`, the set that the run reads with (by default the
    // built-in formats alone).
    int checkParameters(const std::string& input, const std::string& output, const std::string& config,
                        const imaging::FormatSet& formats = imaging::FormatSet());

    // The commented INI template of the table.
    void makeTemplate();
    // One call text per row.
    void makeTemplateNEW();
    // Writes every row's current value, one a line, to `filename`.
    void debugsettings(const std::string& filename) const;
    // Saves `template` to `filename`: the file made anew, lines ended by CR LF.
    void saveTemplate(const std::string& filename) const;

    // The rows in table order (for finding keys, sections, defaults and help texts).
    const std::vector<Tadjustment>& rows() const { return adjustments; }

    std::vector<std::string> templateLines; // the template, filled by makeTemplate(NEW)
    std::string outputext;                  // the output extension in lower case, with its dot
    std::string inputPath;                  // checkParameters: the input made absolute
    std::string outputPath;                 // checkParameters: the output made absolute

private:
    void addAdjustments(const TAdjustmentTable& table);

    std::vector<Tadjustment> adjustments; // the rows, in table order
    std::vector<std::string> findindex;   // upper-case names, built by readSettings
};

// Saves text lines to `filename`: the file made anew, every line (the last one
// included) followed by CR LF, no byte-order mark. Raises EFCreateError when the
// file cannot be created or written.
void saveLinesToFile(const std::vector<std::string>& lines, const std::string& filename);

/*
 * Stores and reads back, as an extended attribute of an output, one line of text naming the input
 * stamp a run read and the output stamp it wrote. recordSource writes it through a descriptor that
 * does not follow links and then checks that the output is unchanged. recordedSource reads it
 * without following links and accepts it only when its output part still fits the output as it
 * stands. madeFrom then compares the recorded input with the input as it is now.
 */
#include "workflow/SourceRecord.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <sstream>

namespace workflow {

namespace {

constexpr const char* kAttribute = "user.kalvex.source";
// The first word of the record, for a later change of its form.
constexpr const char* kForm = "kalvex-source-1";

std::timespec timeOf(long long ns) {
    // Splits a nanosecond count into seconds and nanoseconds, for example 1500000000 into 1 s and
    // 500000000 ns.
    return {static_cast<std::time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// What of the output the record holds: the file and its content's marks,
// not its status time, which the record itself changes.
bool sameOutput(const FileStamp& a, const FileStamp& b) {
    return a.sameFile(b) && a.size == b.size && nanosecondsOf(a.modified) == nanosecondsOf(b.modified);
}

std::string recordText(const FileStamp& read, const FileStamp& output) {
    std::ostringstream text;
    // Eleven space-separated fields: the form word, then six of the read stamp (device, inode,
    // size, and modified, changed and born times in nanoseconds), then four of the output; parse
    // reads them back in this order.
    text << kForm << ' ' << read.device << ' ' << read.inode << ' ' << read.size << ' ' << nanosecondsOf(read.modified)
         << ' ' << nanosecondsOf(read.changed) << ' ' << nanosecondsOf(read.born) << ' ' << output.device << ' '
         << output.inode << ' ' << output.size << ' ' << nanosecondsOf(output.modified);
    return text.str();
}

struct Record {
    FileStamp read;
    FileStamp output; // without its status time
};

std::optional<Record> parse(const std::string& text) {
    std::istringstream in(text);
    std::string form;
    Record record;
    long long readModified = 0, readChanged = 0, readBorn = 0, outputModified = 0;
    in >> form >> record.read.device >> record.read.inode >> record.read.size >> readModified >> readChanged >>
        readBorn >> record.output.device >> record.output.inode >> record.output.size >> outputModified;
    // Rejects a record that is short or unreadable, has another form word, or has any text after
    // its eleventh field.
    if (!in || form != kForm || !(in >> std::ws).eof()) return std::nullopt;
    record.read.modified = timeOf(readModified);
    record.read.changed = timeOf(readChanged);
    record.read.born = timeOf(readBorn);
    record.output.modified = timeOf(outputModified);
    return record;
}

} // namespace

std::optional<FileStamp> recordSource(const std::string& target, const FileStamp& written, const FileStamp& read) {
    const platform::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // O_NOFOLLOW makes open fail on a symbolic link and O_NONBLOCK keeps it from blocking on a
    // FIFO; the regular-file check and the full stamp comparison then require the very file the
    // run was judged by.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !(FileStamp::of(st) == written))
        return std::nullopt;
    const std::string text = recordText(read, written);
    // Flags 0 create the attribute or replace one already there.
    if (::fsetxattr(fd.get(), kAttribute, text.data(), text.size(), 0) != 0) return std::nullopt;
    // Written while the attribute was set: the record may not fit the content.
    if (::fstat(fd.get(), &st) != 0 || !sameOutput(FileStamp::of(st), written)) {
        ::fremovexattr(fd.get(), kAttribute);
        return std::nullopt;
    }
    // This stamp differs from `written` in its status time, which setting the attribute changed.
    return FileStamp::of(st);
}

std::optional<FileStamp> recordedSource(const std::string& target, const FileStamp& output) {
    // A stored value longer than 256 bytes makes lgetxattr fail, which then counts as no record.
    std::array<char, 256> buffer{};
    const ssize_t n = ::lgetxattr(target.c_str(), kAttribute, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    const std::optional<Record> record = parse(std::string(buffer.data(), static_cast<std::size_t>(n)));
    if (!record || !sameOutput(record->output, output)) return std::nullopt;
    return record->read;
}

MadeFrom madeFrom(const std::optional<FileStamp>& source, const FileStamp& input) {
    if (!source) return MadeFrom::Unknown;
    if (*source == input) return MadeFrom::InputUnchanged;
    // A recorded stamp that differs from the input counts as changed since only when
    // sameFileSinceBirth holds; otherwise nothing is known.
    return source->sameFileSinceBirth(input) ? MadeFrom::InputChangedSince : MadeFrom::Unknown;
}

} // namespace workflow

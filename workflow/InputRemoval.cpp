#include "workflow/InputRemoval.h"

#include "workflow/DurableOutput.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>

namespace workflow {

namespace {

constexpr std::string_view kPrefix = ".kalvex-removing.";
constexpr std::size_t kTagLength = 6;
constexpr int kAttempts = 20;

std::string randomTag() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string tag;
    for (std::size_t k = 0; k < kTagLength; ++k) tag += letters[random() % (sizeof letters - 1)];
    return tag;
}

// The text cut to at most `room` bytes, never in the middle of a UTF-8 character.
std::string cut(std::string text, std::size_t room) {
    if (text.size() <= room) return text;
    std::size_t at = room;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
    return text;
}

// ".kalvex-removing.<tag>.<name>", the name cut to fit a file name.
std::string privateName(const std::string& name) {
    const std::string head = std::string(kPrefix) + randomTag() + ".";
    return head + cut(name, NAME_MAX - head.size());
}

// "<stem>.kept-<tag><extension>": a name that the lister shows and that
// keeps the file's extension.
std::string visibleName(const std::string& name) {
    const std::string extension = platform::extractFileExt(name);
    const std::string tail = ".kept-" + randomTag() + extension;
    return cut(name.substr(0, name.size() - extension.size()), NAME_MAX - tail.size()) + tail;
}

// Moves `from` to `to` in the folder without ever replacing a file at `to`;
// 0 or the system's error number (EEXIST: `to` is taken). Only for a `from`
// that no one else writes: where the file system has no such rename, `to`
// is made a second name of the file and `from` is then unlinked.
int moveWithoutReplacing(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

// Moves the input's name aside to a private name (`aside`); 0 or the
// system's error number (ENOENT: nothing has the name).
int moveAside(int folder, const std::string& name, std::string& aside) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        aside = privateName(name);
        if (::renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // Without that flag: a private name that is free is as good, as no
        // one else makes files under it.
        struct stat st {};
        if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        return ::renameat(folder, name.c_str(), folder, aside.c_str()) == 0 ? 0 : errno;
    }
    return EEXIST;
}

// Moves a file from a private name back to `name`, or, when that is taken,
// to a visible name; the name it has afterwards (still the private one when
// neither could be done, with the reason in `why`).
std::string putBack(int folder, const std::string& aside, const std::string& name, std::string& why) {
    int error = moveWithoutReplacing(folder, aside, name);
    if (error == 0) return name;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
        const std::string visible = visibleName(name);
        error = moveWithoutReplacing(folder, aside, visible);
        if (error == 0) return visible;
    }
    why = platform::systemErrorMessage(error);
    return aside;
}

// The file read by the run: the same file with the same content. Its status
// time has moved on with the move aside.
bool isTheFileRead(int folder, const std::string& aside, const FileStamp& read) {
    struct stat st {};
    if (::fstatat(folder, aside.c_str(), &st, 0) != 0) return false;
    const FileStamp now = FileStamp::of(st);
    return now.sameFile(read) && now.size == read.size && nanosecondsOf(now.modified) == nanosecondsOf(read.modified);
}

platform::UniqueFd openFolder(const std::string& folder, int flags) {
    return platform::UniqueFd(::open(folder.empty() ? "." : folder.c_str(), flags | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

RemovalResult removeInputAfterOutput(const std::string& input, const FileStamp& read, const std::string& target,
                                     const FileStamp& written) {
    RemovalResult result;
    if (!makeDurable(target, written, result.why)) {
        result.outcome = InputRemoval::OutputNotSafe;
        return result;
    }
    // Another file under the name now is left alone.
    if (stampOf(input) != read) {
        result.outcome = InputRemoval::InputReplaced;
        return result;
    }
    const std::string folderPath = platform::extractFilePath(input);
    const std::string name = platform::extractFileName(input);
    const platform::UniqueFd folder = openFolder(folderPath, O_PATH);
    if (!folder) {
        result.why = platform::systemErrorMessage(errno);
        return result;
    }
    std::string aside;
    if (const int error = moveAside(folder.get(), name, aside); error != 0) {
        result.outcome = error == ENOENT ? InputRemoval::InputReplaced : InputRemoval::NotRemoved;
        result.why = platform::systemErrorMessage(error);
        return result;
    }
    if (isTheFileRead(folder.get(), aside, read)) {
        if (::unlinkat(folder.get(), aside.c_str(), 0) == 0) {
            result.outcome = InputRemoval::Removed;
            return result;
        }
        result.why = platform::systemErrorMessage(errno);
    } else {
        result.outcome = InputRemoval::InputReplaced;
    }
    std::string why;
    const std::string now = putBack(folder.get(), aside, name, why);
    if (now != name) result.movedTo = folderPath + now;
    if (result.why.empty()) result.why = why;
    return result;
}

bool isRemovalName(const std::string& name) {
    return name.size() > kPrefix.size() + kTagLength + 1 && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
           name[kPrefix.size() + kTagLength] == '.';
}

std::vector<PutRight> putRightRemovals(const std::string& folder) {
    std::vector<PutRight> left;
    platform::UniqueFd listing = openFolder(folder, O_RDONLY);
    if (!listing) return left;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
    if (!dir) return left;
    const int names = listing.release(); // the listing owns it now
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir.get()))
        if (isRemovalName(entry->d_name)) found.emplace_back(entry->d_name);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& aside : found) {
        const std::string name = aside.substr(kPrefix.size() + kTagLength + 1);
        std::string why;
        const std::string now = putBack(names, aside, name, why);
        if (now != name) left.push_back({prefix + name, prefix + now, why});
    }
    return left;
}

} // namespace workflow

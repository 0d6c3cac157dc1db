#include "shared/DirectoryBrowserTool.h"

#include "platform/Exceptions.h"
#include "platform/FileStamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

std::string currentDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

// Last-write time in local time, packed as an MS-DOS date (high word) and time
// (low word). Times outside the format's years 1980..2107 give 0.
std::int32_t dosDateTime(time_t t) {
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return 0;
    int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    std::uint32_t time = static_cast<std::uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return static_cast<std::int32_t>((date << 16) | time);
}

// Windows-style attribute bits: read-only 0x01, hidden 0x02 (dot-names),
// directory 0x10, archive 0x20 (regular files).
int attributeBits(const std::string& name, const struct stat& st) {
    int attr = 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= 0x01;
    if (!name.empty() && name[0] == '.') attr |= 0x02;
    if (S_ISDIR(st.st_mode)) attr |= 0x10;
    if (S_ISREG(st.st_mode)) attr |= 0x20;
    return attr;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Whether a directory entry is a symbolic link.
bool isLink(int dirFd, const struct dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat st {};
    return fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The status of a directory entry when it is a regular file, or a link to one.
// The entry's type from the folder read spares the status call for what is
// plainly something else (folders, FIFOs, devices, sockets); links and entries
// of unknown type are followed, as a path lookup would.
bool regularFileStatus(int dirFd, const struct dirent& entry, struct stat& st) {
    switch (entry.d_type) {
        case DT_REG:
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            return false;
    }
    return fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// The in-memory database and the statements used on it.
class TDirectoryBrowser::Database {
public:
    Database() {
        if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open the in-memory database";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Exception(msg);
        }
        execute("CREATE TABLE files (id INTEGER PRIMARY KEY, Name TEXT, Time TEXT, Size TEXT, Attr TEXT);");
    }
    ~Database() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void execute(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw Exception(msg);
        }
    }

    // One row of the table: a listed file.
    struct Row {
        std::string name;
        std::int32_t time = 0; // MS-DOS date and time
        long long size = 0;
        int attr = 0;
        bool operator==(const Row&) const = default;
    };

    // The buffer, cleared, in which a listing gathers its rows for
    // replaceRows; its memory is kept from one listing to the next.
    std::vector<Row>& newRows() {
        next_.clear();
        return next_;
    }

    // The rows of the previous listing count again as inserted, when the
    // table is known to hold them; false otherwise.
    bool repeatRows(std::int32_t& inserted) {
        if (!rowsKnown_) return false;
        addToCount(inserted, rows_.size());
        return true;
    }

    // Makes the table hold the gathered rows, in their order: all rows are
    // deleted, then each is inserted, `inserted` counting the inserts. The
    // whole goes in as one transaction; when an error ends it, what was done
    // before the error is kept (committed), as it would be statement by
    // statement. When the table holds these very rows already (an unchanged
    // folder listed again), the rewrite would leave it as it is, ids included,
    // and is left out; the rows count as inserted all the same.
    void replaceRows(std::int32_t& inserted) {
        const std::vector<Row>& rows = next_;
        if (rowsKnown_ && rows == rows_) {
            addToCount(inserted, rows.size());
            return;
        }
        rowsKnown_ = false;
        execute("BEGIN");
        try {
            execute("DELETE FROM files");
            for (const Row& row : rows) {
                insert(row.name, std::to_string(row.time), std::to_string(row.size), std::to_string(row.attr));
                addToCount(inserted, 1);
            }
            execute("COMMIT");
        } catch (...) {
            commitQuietly();
            throw;
        }
        rows_.swap(next_);
        rowsKnown_ = true;
    }

    // The count runs for the life of a long-running server: past the largest
    // 32-bit value it wraps round to the smallest instead of overflowing.
    static void addToCount(std::int32_t& count, std::size_t n) {
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + static_cast<std::uint32_t>(n));
    }

    // One row; the four values are bound, so any byte of a name is stored as it is.
    void insert(const std::string& name, const std::string& time, const std::string& size, const std::string& attr) {
        if (!insert_) insert_ = prepare("INSERT INTO files(Name,Time,Size,Attr) VALUES (?,?,?,?);");
        // The texts outlive the step; the bindings are cleared before they go.
        const std::string* values[] = {&name, &time, &size, &attr};
        for (int i = 0; i < 4; ++i) {
            if (sqlite3_bind_text(insert_, i + 1, values[i]->data(), static_cast<int>(values[i]->size()),
                                  SQLITE_STATIC) != SQLITE_OK) {
                sqlite3_clear_bindings(insert_);
                fail();
            }
        }
        const int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        if (rc != SQLITE_DONE) fail();
    }

    void selectNames(const std::string& prefix, std::vector<std::string>& list) const {
        sqlite3_stmt* raw = prepare("SELECT Name, Time, Size, Attr FROM files ORDER BY Name;");
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
            int bytes = sqlite3_column_bytes(stmt.get(), 0);
            std::string name =
                text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)) : std::string();
            list.push_back(prefix + name);
        }
        if (rc != SQLITE_DONE) fail();
    }

private:
    sqlite3_stmt* prepare(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail();
        return stmt;
    }
    [[noreturn]] void fail() const { throw Exception(sqlite3_errmsg(db_)); }

    void commitQuietly() noexcept {
        if (sqlite3_get_autocommit(db_)) return;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    std::vector<Row> rows_; // what the table holds, when rowsKnown_
    std::vector<Row> next_; // the rows of the listing under way
    bool rowsKnown_ = false;
};

// The kinds found by earlier listings, by entry name, each with the stamp of
// the file it was found for. An entry is trusted only when that stamp is
// unchanged and the file's change time lay safely before the listing
// that looked at it: a file changed again within the file system's time
// granularity would otherwise keep equal times with a different content.
// The kinds depend on nothing else: the formats are the lister's own, and its
// plug-in, loaded when a file first needs it, changes no kind told before.
class TDirectoryBrowser::KindCache {
public:
    // Starts a listing.
    void beginListing() {
        ++generation_;
        unreadable_ = 0;
        settledBefore_ = platform::nanosecondsOf(clock_()) - settleTime_;
    }

    // Files of the latest listing that could not be read: they are tried
    // again by the next listing, changed or not.
    int unreadable() const { return unreadable_; }

    void setSettleTime(std::chrono::milliseconds settle) {
        settleTime_ = std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
    }
    void setClock(std::function<struct timespec()> clock) { clock_ = std::move(clock); }

    // The kind of the regular file `name` of the folder being listed, of status
    // `st`: the remembered one, or what `detect()` finds.
    template <class Detect>
    imaging::DetectedKind kindOf(const std::string& name, const struct stat& st, Detect&& detect) {
        Entry& e = entries_[name];
        e.generation = generation_;
        const platform::FileStamp stamp = platform::FileStamp::of(st);
        if (e.trusted && e.stamp == stamp) return {e.kind, imaging::FileAccess::Read};
        e.stamp = stamp;
        // A file that could not be opened or read (no descriptor left, an I/O
        // error) has kind 0, which says nothing about its content: such a
        // result is not kept.
        const imaging::DetectedKind detected = detect();
        e.kind = detected.kind;
        if (detected.unreadable()) ++unreadable_;
        e.trusted = platform::nanosecondsOf(stamp.changed) < settledBefore_ && !detected.unreadable();
        return detected;
    }

    // Ends a listing: entries that it did not see are forgotten.
    void endListing() {
        std::erase_if(entries_, [this](const auto& item) { return item.second.generation != generation_; });
    }

    void clear() { entries_.clear(); }

private:
    std::int64_t settleTime_ = std::int64_t{kindSettleMilliseconds} * 1'000'000;
    std::function<struct timespec()> clock_ = [] {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return now;
    };
    int unreadable_ = 0;

    struct Entry {
        platform::FileStamp stamp;
        int kind = imaging::kindUnknown;
        bool trusted = false;
        std::uint64_t generation = 0;
    };

    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t generation_ = 0;
    std::int64_t settledBefore_ = 0;
};

TDirectoryBrowser::TDirectoryBrowser(RawPlugin rawPlugin) {
    if (rawPlugin == RawPlugin::Register) {
        // The plug-in serves camera raw files in place of the built-in detection.
        formats.removeFormat(imaging::kindCameraRaw);
        formats.addPlugin("dcrawlib.so");
    }
    filescount = 0;
    path = currentDirectory();
    filesInDirectoryDb = std::make_unique<Database>();
    kindCache = std::make_unique<KindCache>();
}

TDirectoryBrowser::~TDirectoryBrowser() = default;

void TDirectoryBrowser::setPath(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        path = folder;
    else
        path = folder + "/";
}

void TDirectoryBrowser::setKindSettleTime(std::chrono::milliseconds settle) {
    kindCache->setSettleTime(settle);
}

void TDirectoryBrowser::setClock(std::function<std::timespec()> clock) {
    kindCache->setClock(std::move(clock));
}

void TDirectoryBrowser::BrowseFilesFromDirectory() {
    repeated_ = false;
    if (path.empty() || chdir(path.c_str()) != 0) {
        folderWatch_.watch("");
        links_.clear();
        unrecognised_.clear();
        kindCache->clear(); // nothing of the folder can be seen now
        filesInDirectoryDb->newRows();
        filesInDirectoryDb->replaceRows(filescount);
        return;
    }
    // Watched before it is read, so that a change while it is read shows in
    // the next listing. The files that links of the folder lead to lie
    // elsewhere, unwatched: they are looked at every time.
    folderWatch_.watch(".");
    if (!folderWatch_.changed() && kindCache->unreadable() == 0 && linksUnchanged() &&
        filesInDirectoryDb->repeatRows(filescount)) {
        repeated_ = true;
        return;
    }
    std::vector<Database::Row>& rows = filesInDirectoryDb->newRows();
    links_.clear();
    unrecognised_.clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir("."));
    if (!dir) {
        kindCache->clear();
        filesInDirectoryDb->replaceRows(filescount);
        return;
    }
    const int dirFd = dirfd(dir.get());
    std::string folder = currentDirectory();
    if (folder.empty() || folder.back() != '/') folder += '/';

    kindCache->beginListing();
    while (const struct dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (isLink(dirFd, *entry)) links_.push_back({name, platform::stampAt(dirFd, name)});
        struct stat st {};
        // Only regular files are looked at: folders are never images, and
        // opening a FIFO or a device to read its first bytes could block.
        if (!regularFileStatus(dirFd, *entry, st)) continue;
        const imaging::DetectedKind detected =
            kindCache->kindOf(name, st, [&] { return formats.detectFileKind(folder + name); });
        if (!imaging::isPictureKind(detected.kind)) {
            if (detected.kind == imaging::kindUnknown && !detected.unreadable() &&
                imaging::isPictureKind(formats.kindForExtension(name)))
                unrecognised_.push_back(std::move(name));
            continue;
        }
        const int attr = attributeBits(name, st);
        rows.push_back({std::move(name), dosDateTime(st.st_mtime), static_cast<long long>(st.st_size), attr});
    }
    kindCache->endListing();
    filesInDirectoryDb->replaceRows(filescount);
}

bool TDirectoryBrowser::linksUnchanged() const {
    return std::all_of(links_.begin(), links_.end(),
                       [](const auto& link) { return platform::stampOf(link.first) == link.second; });
}

void TDirectoryBrowser::listFilesFromDirectory(std::vector<std::string>& list) const {
    filesInDirectoryDb->selectNames(path, list);
}

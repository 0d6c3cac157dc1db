#include "shared/DirectoryBrowserTool.h"

#include "imaging/FileKind.h"
#include "platform/Exceptions.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace {

// Kinds that are never listed: not recognised (also folders and unreadable
// files), AVI video, PostScript, PDF, WMV video, MPEG video.
bool isRefusedKind(int kind) {
    switch (kind) {
    case imaging::kindUnknown: case imaging::kindAvi: case imaging::kindPostScript:
    case imaging::kindPdf: case imaging::kindWmv: case imaging::kindMpeg:
        return true;
    default:
        return false;
    }
}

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

    // One row; the four values are bound, so any byte of a name is stored as it is.
    void insert(const std::string& name, const std::string& time, const std::string& size, const std::string& attr) {
        if (!insert_) insert_ = prepare("INSERT INTO files(Name,Time,Size,Attr) VALUES (?,?,?,?);");
        sqlite3_reset(insert_);
        sqlite3_clear_bindings(insert_);
        const std::string* values[] = {&name, &time, &size, &attr};
        for (int i = 0; i < 4; ++i) {
            if (sqlite3_bind_text(insert_, i + 1, values[i]->data(), static_cast<int>(values[i]->size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
                fail();
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) fail();
        sqlite3_reset(insert_);
    }

    void selectNames(const std::string& prefix, std::vector<std::string>& list) const {
        sqlite3_stmt* raw = prepare("SELECT Name, Time, Size, Attr FROM files ORDER BY Name;");
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
            int bytes = sqlite3_column_bytes(stmt.get(), 0);
            std::string name = text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)) : std::string();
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

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

TDirectoryBrowser::TDirectoryBrowser(RawPlugin rawPlugin) {
    if (rawPlugin == RawPlugin::Register) {
        // The plug-in serves camera raw files in place of the built-in detection.
        imaging::removeFileFormat(imaging::kindCameraRaw);
        imaging::registerPlugin("dcrawlib.so");
    }
    filescount = 0;
    path = currentDirectory();
    filesInDirectoryDb = std::make_unique<Database>();
}

TDirectoryBrowser::~TDirectoryBrowser() = default;

void TDirectoryBrowser::setPath(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        path = folder;
    else
        path = folder + "/";
}

void TDirectoryBrowser::BrowseFilesFromDirectory() {
    filesInDirectoryDb->execute("DELETE FROM files");
    if (path.empty() || chdir(path.c_str()) != 0) return;

    std::unique_ptr<DIR, DirCloser> dir(opendir("."));
    if (!dir) return;
    std::string folder = currentDirectory();
    if (folder.empty() || folder.back() != '/') folder += '/';

    while (const struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string fullName = folder + name;
        struct stat st {};
        // Only regular files are looked at: folders are never images, and
        // opening a FIFO or a device to read its first bytes could block.
        if (stat(fullName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (isRefusedKind(imaging::detectFileKind(fullName))) continue;
        filesInDirectoryDb->insert(name, std::to_string(dosDateTime(st.st_mtime)),
                                   std::to_string(static_cast<long long>(st.st_size)),
                                   std::to_string(attributeBits(name, st)));
        ++filescount;
    }
}

void TDirectoryBrowser::listFilesFromDirectory(std::vector<std::string>& list) const {
    filesInDirectoryDb->selectNames(path, list);
}

#pragma once
// TDirectoryBrowser: lists the image files of one folder into the table `files`
// of a private in-memory SQLite database and hands them back as full paths in
// name order (the byte order of the UTF-8 names: "B.jpg" before "a.jpg").
//
// Listing a folder makes it the process's current directory and leaves it so;
// programs started afterwards inherit it.
//
// Usage: construct once; per listing setPath, BrowseFilesFromDirectory,
// listFilesFromDirectory. Database failures raise Exception.

#include "imaging/FormatSet.h"
#include "platform/FileStamp.h"
#include "platform/FolderWatch.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TDirectoryBrowser {
public:
    // Whether the lister's formats take the camera-raw reader plug-in (from the
    // program's folder, loaded when a file first needs it) in place of the
    // built-in camera-raw format. The hot-folder server lists with it, the
    // batch runner without.
    enum class RawPlugin { Register, None };

    explicit TDirectoryBrowser(RawPlugin rawPlugin = RawPlugin::Register);
    ~TDirectoryBrowser();
    TDirectoryBrowser(const TDirectoryBrowser&) = delete;
    TDirectoryBrowser& operator=(const TDirectoryBrowser&) = delete;

    // The folder to list: the text with a trailing '/' appended unless it is
    // empty or ends with one already. A relative folder stays relative.
    void setPath(const std::string& folder);
    const std::string& getPath() const { return path; }

    // Replaces the table's rows with the folder's image files. A folder that
    // cannot be entered (missing, no access, empty path) gives an empty listing
    // and leaves the current directory unchanged; otherwise the folder becomes
    // the current directory. Entries that are not regular files, and files
    // whose kind is not recognised or is video or document, are skipped.
    //
    // The kind of each file is remembered for the life of the lister, tied to
    // the file's device, inode, size, modification and change times: a file
    // that is unchanged since an earlier listing is not opened again, a changed
    // or replaced one is looked at anew. Files that were changed too recently
    // for their times to be trusted, and files that could not be opened, are
    // looked at again at every listing. What is remembered covers only the
    // entries of the latest listing.
    //
    // Where the system tells of every change in the folder, a folder in which
    // nothing has changed since the previous listing is not read again: the
    // listing stands as it was (see listingRepeated). The files that its
    // symbolic links lead to lie outside it: when one of them has changed,
    // the folder is read again.
    void BrowseFilesFromDirectory();

    // A file whose status changed less than this before a listing began is
    // looked at again by the next listing even when its times stay the same:
    // file times are coarser than the clock, so a second change within the
    // same tick would go unseen.
    static constexpr int kindSettleMilliseconds = 2000;
    // That time, and the real-time clock it is measured on, for the tests.
    void setKindSettleTime(std::chrono::milliseconds settle);
    void setClock(std::function<std::timespec()> clock);

    // True when the latest listing found the same folder unchanged since the
    // listing before it, and kept that listing's rows without reading it.
    bool listingRepeated() const { return repeated_; }

    // The files of the latest listing that a name of the format table calls
    // pictures (photo.jpg) but whose content no reader recognises (empty,
    // damaged, something else): names without folder. They are not listed.
    const std::vector<std::string>& unrecognisedPictures() const { return unrecognised_; }

    // Appends path + name of every row, in name order, to `list` (not cleared).
    void listFilesFromDirectory(std::vector<std::string>& list) const;

    // Rows inserted since construction; clearing the table does not reset it.
    std::int32_t filescount = 0;

private:
    class Database;
    class KindCache;
    std::unique_ptr<Database> filesInDirectoryDb;
    std::unique_ptr<KindCache> kindCache;
    imaging::FormatSet formats;
    std::string path;
    platform::FolderWatch folderWatch_;
    bool repeated_ = false;
    // The symbolic links of the latest listing, with the stamps of the files
    // they led to (nothing: no regular file), names relative to the folder.
    std::vector<std::pair<std::string, std::optional<platform::FileStamp>>> links_;
    std::vector<std::string> unrecognised_;

    bool linksUnchanged() const;
};

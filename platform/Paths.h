#pragma once
// File-name and folder routines. Folders are separated by "/"; the folder
// part of a path ends at its last "/".

#include <ctime>
#include <optional>
#include <string>

namespace platform {

// The running program's own file (from /proc/self/exe).
std::string exePath();
// The folder of the running program's file, ending with "/".
std::string exeFolder();

// Everything up to and including the last "/"; empty when there is none.
std::string extractFilePath(const std::string& path);
// Everything after the last "/"; the whole text when there is none.
std::string extractFileName(const std::string& path);
// The extension: from the last "." after the last "/", dot included; empty
// when the file name holds no ".".
std::string extractFileExt(const std::string& path);
// The path with its extension replaced by ext (which carries its dot, or is
// empty to remove it); appended when the name has no extension.
std::string changeFileExt(const std::string& path, const std::string& ext);
// Where a path leads once every symbolic link at its end is followed, also
// a dangling one (its target is where a new file of that name goes); the path
// itself when it names no link. A relative link is taken from the folder of
// the link (extractFilePath). Nothing, with the system's error number in
// *error, for a loop of links or a link that cannot be read.
std::optional<std::string> followLinks(const std::string& path, int* error = nullptr);
// The path with a "/" at its end (added unless already there). The empty
// text stays empty.
std::string includeTrailingPathDelimiter(const std::string& path);
// The path without a trailing "/" (the root "/" stays).
std::string excludeTrailingPathDelimiter(const std::string& path);
// An absolute path: a relative one is taken against the current directory;
// "." and ".." parts and doubled "/" are resolved by text (symbolic links are
// not followed). A trailing "/" is kept.
std::string expandFileName(const std::string& path);

// True for an existing entry that is not a folder (symbolic links followed).
bool fileExists(const std::string& path);
// True for an existing folder (symbolic links followed).
bool directoryExists(const std::string& path);
// Creates a folder and its missing parents; true when it exists afterwards.
bool forceDirectories(const std::string& path);
// Removes a file; false when it could not be removed (also when missing).
bool deleteFile(const std::string& path);

// The current directory, without trailing "/" (except the root "/").
// Raises EInOutError when it cannot be determined.
std::string getCurrentDir();
// Makes path the current directory; false when that fails (also for the
// empty text).
bool setCurrentDir(const std::string& path);

// Last modification time of an entry (symbolic links followed); nothing when
// it cannot be read.
std::optional<std::timespec> fileModificationTime(const std::string& path);
// A point in time as a local date-time: days since 30 December 1899 with the
// time of day as fraction, at millisecond precision (finer parts dropped).
double toLocalDateTime(const std::timespec& time);

} // namespace platform

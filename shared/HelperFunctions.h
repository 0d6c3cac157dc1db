#pragma once
// File-name and folder routines shared by the suite's programs.

#include <ctime>
#include <string>

// The text without its last four characters (no dot is looked for); the
// empty text for a text of four characters or fewer.
std::string removeExtension4(const std::string& text);

// The absolute, resolved path of a new, empty temporary file "tmpXXXXXX" in
// $TMPDIR (default /tmp). The file stays on disk until its user deletes it.
// Raises EInOutError with the system's message when no file can be created.
std::string getTempName();
// getTempName with ".tif" appended: only the name without ".tif" exists on
// disk afterwards (removeExtension4 gives it back); the caller deletes both.
std::string getTempTiffName();

// The all-users application-data folder: the first folder of
// $XDG_CONFIG_DIRS (default /etc/xdg), created when missing; no trailing "/".
std::string getCommonAppDataFolder();
// The per-user application-data folder: $XDG_CONFIG_HOME (default
// ~/.config), created when missing; no trailing "/".
std::string getUserAppDataFolder();

// The text in double quotes when it holds a blank (U+0020), otherwise
// unchanged. No escaping: inner quotes stay, a quoted text is quoted again.
std::string quoteIfSpace(const std::string& text);

// A file time (UTC, as the file system keeps it) as a local date-time: days
// since 30 December 1899, the time of day as fraction, to the millisecond
// (finer parts dropped). The time is shifted by the local zone's offset from
// UTC as it stands now (summer time or not), whatever it was at that time, so
// later file times always give later date-times.
double fileTimeToLocalDateTime(const std::timespec& fileTime);

// The rule of fileIsNewerThan for two file times: true when a, as a local
// date-time, is at least one millisecond later than b.
bool fileTimeIsNewerThan(const std::timespec& a, const std::timespec& b);

// True when the file a was last written at least one millisecond after the
// file b (their local date-times compared; less than a millisecond counts as
// equal). False when a cannot be found; true when only b cannot be found.
bool fileIsNewerThan(const std::string& a, const std::string& b);

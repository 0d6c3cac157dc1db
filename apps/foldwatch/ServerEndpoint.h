#pragma once
// The hot-folder server's endpoint. A server is known by its identity text
// (a fixed word followed by its configuration path, exactly as given). For
// each identity there are two entries in the user's private runtime folder,
// named from a stable hash of the identity text:
//   <hash>.lock  held with flock for the serving instance's whole life: an
//                instance that cannot take it is a duplicate;
//   <hash>.sock  a Unix stream socket on which the server takes its stop
//                message.
// Protocol on the socket: the server first sends its identity (4-byte
// little-endian length, then the text), so that a client never stops a
// server of another identity whose name happens to share the hash; the
// client then sends the 16-byte stop record; the server answers one byte
// once it has handled the record and is about to end.

#include "platform/UniqueFd.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace foldwatch {

using platform::UniqueFd;

// The size of the stop record on the socket.
inline constexpr std::size_t kStopRecordSize = 16;
using StopRecordBytes = std::array<unsigned char, kStopRecordSize>;

// 64-bit FNV-1a hash of a text.
std::uint64_t fnv1a64(std::string_view text);

// Where a user's servers keep their lock files and sockets. The place must be
// one and the same for a login shell and the service manager, whatever their
// environments hold, and no other user may take it first: so neither
// $XDG_RUNTIME_DIR (unset for services) nor /run/user/<uid> (there only while
// the user has a session) decides. The candidates, in order:
//   /tmp/kalvex-<uid>        when it is the user's own private folder or can
//                            be made so;
//   <home>/.kalvex-run       the home folder from the user database, for when
//                            another user has taken the name in /tmp first.
// A test gives its own single folder (absolute) as testFolder.
std::vector<std::string> runtimeFolderCandidates(uid_t uid, const std::string& home, const char* testFolder);
// The candidates of the running user, or only testFolder when one is given.
std::vector<std::string> runtimeFolders(const std::string& testFolder = std::string());
// The first candidate that is (or is now made) a private folder of the user.
// Raises Exception when none is; a single candidate (the tests') that exists
// but is not private is reported as such.
std::string chooseRuntimeFolder(const std::vector<std::string>& candidates);
// chooseRuntimeFolder(runtimeFolders()).
std::string runtimeFolder();
// The candidates that exist as private folders of the user, where a server
// may run now.
std::vector<std::string> existingRuntimeFolders(const std::vector<std::string>& candidates);

// Creates the folder with mode 0700 when it is missing (its parent must
// exist) and checks it: a real folder (no symbolic link), owned by the user,
// with no access for group or others. Raises Exception otherwise.
void preparePrivateFolder(const std::string& folder);
// The same checks for an existing folder; false when it does not exist.
// Raises Exception when it exists but is unsafe.
bool checkPrivateFolder(const std::string& folder);

struct EndpointPaths {
    std::string folder;     // the runtime folder
    std::string lockFile;   // <folder>/<16 hex digits>.lock
    std::string socketFile; // <folder>/<16 hex digits>.sock
};
EndpointPaths endpointPaths(const std::string& identity, const std::string& folder);

// The lock of a serving instance, held until destruction, which removes the
// lock file while still holding it.
class ServerLock {
public:
    // Takes the lock without waiting; nothing when another instance holds
    // it. Raises Exception when the lock file cannot be opened. A lock taken
    // on a file that its holder removed meanwhile is let go and taken anew on
    // the file that the name now stands for.
    static std::optional<ServerLock> tryAcquire(const std::string& lockFile);
    // True when some process holds the lock of an existing lock file.
    static bool isHeld(const std::string& lockFile);

    ~ServerLock();
    ServerLock(ServerLock&&) noexcept = default;
    ServerLock& operator=(ServerLock&&) noexcept = default;
    const std::string& path() const { return path_; }

private:
    ServerLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// The listening socket of a serving instance. The destructor closes it and
// removes its file.
class ListeningSocket {
public:
    // Binds and listens at socketFile, replacing a stale file of that name
    // (the caller holds the lock). Non-blocking. Raises Exception on failure.
    explicit ListeningSocket(std::string socketFile);
    ~ListeningSocket();
    ListeningSocket(ListeningSocket&&) noexcept = default;
    ListeningSocket& operator=(ListeningSocket&&) noexcept = default;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Accepts one waiting connection (non-blocking, close-on-exec); nothing
    // when none waits.
    std::optional<UniqueFd> acceptOne();

private:
    UniqueFd fd_;
    std::string path_;
};

// The user id of a connected Unix socket's peer, from SO_PEERCRED.
std::optional<uid_t> peerUid(int socketFd);
// Whether a peer may stop the server: only a process of the server's own
// (effective) user.
bool peerMayStop(std::optional<uid_t> peer, uid_t own);

// The identity as the server sends it to a connecting peer.
std::string identityMessage(const std::string& identity);

// What became of a stop request.
enum class StopOutcome {
    Delivered,   // the server of this identity took the record and ends
    NoServer,    // no server runs for this identity
    OtherServer, // the socket answered with another identity
    NoAnswer,    // the server did not answer in time
};

// Delivers the stop record to the server of an identity and waits (at most
// timeoutMs per step) until it has handled it. Raises Exception when the
// runtime folder exists but is unsafe.
StopOutcome sendStopRecord(const std::string& identity, const StopRecordBytes& record, int timeoutMs,
                           const std::string& folder);
// The same in every candidate folder (runtimeFolders) where a server may run.
StopOutcome sendStopRecord(const std::string& identity, const StopRecordBytes& record,
                           const std::vector<std::string>& candidates, int timeoutMs = 60000);

} // namespace foldwatch

/*
 * Keeps the server's endpoint: picks a private runtime folder of the effective user, derives the
 * lock and socket names from a hash of the identity, holds the lock, listens on the socket, and
 * runs the client side of the stop exchange. A server takes its folder with chooseRuntimeFolder,
 * gets its names from endpointPaths, then takes ServerLock::tryAcquire before building
 * ListeningSocket, since the socket's constructor removes any file already at its name. A stopping
 * client goes through sendStopRecord: it connects, checks the identity that the server sends,
 * writes the 16-byte record and waits for the one-byte answer.
 */
#include "apps/foldwatch/ServerEndpoint.h"

#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <pwd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace foldwatch {

// XOR comes before the multiply, which is the FNV-1a order. Unsigned 64-bit multiplication wraps,
// so overflow is defined, and each process gets the same value for the same text, so client and
// server name the same files.
std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

namespace {

// The error number is passed in so that a caller can save errno before making other calls, as the
// listen failure does before its unlink.
[[noreturn]] void failWithErrno(const std::string& what, int error) {
    throw Exception(what + ": " + platform::systemErrorMessage(error));
}

// The 077 mask keeps only group and other bits: a mode of 0750 leaves 0050 and is refused. Callers
// use lstat, so a symbolic link fails the folder test and is not followed.
void checkFolderStat(const std::string& folder, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) throw Exception("Runtime folder is not a folder: " + folder);
    if (st.st_uid != ::geteuid()) throw Exception("Runtime folder belongs to another user: " + folder);
    if ((st.st_mode & 077) != 0) throw Exception("Runtime folder is open to other users: " + folder);
}

// The copy includes the terminating NUL, so a path must be at least one byte shorter than
// sun_path. A longer one is refused rather than bound or reached truncated.
sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw Exception("Socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0, so poll returns at once. A negative timeout would make poll wait
// without limit.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads exactly size bytes before the deadline; false on end of stream,
// error or time-out.
bool readExactly(int fd, unsigned char* data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        // Each retry recomputes the timeout from the deadline, so interruptions never stretch the
        // total wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A return of 0 is end of stream: the peer closed before all size bytes came.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // With MSG_NOSIGNAL, a peer that has closed gives an EPIPE error and a false result
        // instead of a SIGPIPE.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool checkPrivateFolder(const std::string& folder) {
    struct stat st {};
    // Only a missing folder gives false. Any other lstat failure, such as denied access, raises.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        failWithErrno("Cannot examine the runtime folder " + folder, errno);
    }
    checkFolderStat(folder, st);
    return true;
}

void preparePrivateFolder(const std::string& folder) {
    // EEXIST is accepted so that an existing entry still goes through the checks, which catch a
    // folder of another user or a link under the name. A false result below means the folder
    // vanished between mkdir and lstat.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        failWithErrno("Cannot create the runtime folder " + folder, errno);
    if (!checkPrivateFolder(folder)) failWithErrno("Cannot create the runtime folder " + folder, ENOENT);
}

std::vector<std::string> runtimeFolderCandidates(uid_t uid, const std::string& home, const char* testFolder) {
    // Only an absolute testFolder replaces the list; a relative one is ignored. For uid 1000 with
    // home "/home/u" the result is "/tmp/kalvex-1000", then "/home/u/.kalvex-run".
    if (testFolder != nullptr && testFolder[0] == '/') return {testFolder};
    std::vector<std::string> candidates = {"/tmp/kalvex-" + std::to_string(uid)};
    if (!home.empty() && home[0] == '/')
        candidates.push_back(platform::includeTrailingPathDelimiter(home) + ".kalvex-run");
    return candidates;
}

std::vector<std::string> runtimeFolders(const std::string& testFolder) {
    const uid_t uid = ::geteuid();
    std::string home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // If the lookup fails or the entry is missing, home stays empty and only the /tmp candidate
    // remains. The uid is the effective one, matching the owner check.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        home = found->pw_dir;
    return runtimeFolderCandidates(uid, home, testFolder.empty() ? nullptr : testFolder.c_str());
}

std::string chooseRuntimeFolder(const std::vector<std::string>& candidates) {
    // With one candidate its exception goes to the caller unchanged. With several, any failure
    // moves on to the next, and the final error names only the first.
    if (candidates.size() == 1) {
        preparePrivateFolder(candidates.front());
        return candidates.front();
    }
    for (const std::string& folder : candidates) {
        try {
            preparePrivateFolder(folder);
            return folder;
        } catch (const Exception&) {
            // Taken by someone else, or not to be made: the next one.
        }
    }
    throw Exception("No private runtime folder can be made: " +
                    (candidates.empty() ? std::string("no candidate") : candidates.front()));
}

std::string runtimeFolder() {
    return chooseRuntimeFolder(runtimeFolders());
}

std::vector<std::string> existingRuntimeFolders(const std::vector<std::string>& candidates) {
    // A lone candidate that exists but is unsafe raises here. In the loop, such folders are
    // skipped silently.
    if (candidates.size() == 1) return checkPrivateFolder(candidates.front()) ? candidates : std::vector<std::string>{};
    std::vector<std::string> existing;
    for (const std::string& folder : candidates) {
        try {
            if (checkPrivateFolder(folder)) existing.push_back(folder);
        } catch (const Exception&) {
            // Not the user's: no server of the user can run there.
        }
    }
    return existing;
}

EndpointPaths endpointPaths(const std::string& identity, const std::string& folder) {
    char hex[17];
    // The format gives zero-padded 16 hex digits. The 17th byte of the buffer holds the NUL.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(identity)));
    return EndpointPaths{folder, folder + "/" + hex + ".lock", folder + "/" + hex + ".sock"};
}

std::optional<ServerLock> ServerLock::tryAcquire(const std::string& lockFile) {
    // The file is opened with O_NOFOLLOW, so a link at the name fails instead of being followed.
    // If the locked descriptor's device and inode no longer match the name, the descriptor is
    // closed when the loop starts over and the open is tried again.
    for (;;) {
        UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) failWithErrno("Cannot open the lock file " + lockFile, errno);
        switch (platform::lockFile(fd.get(), platform::FileLockKind::Exclusive, false)) {
            case platform::FileLockOutcome::Held:
                break;
            case platform::FileLockOutcome::Busy:
                return std::nullopt;
            case platform::FileLockOutcome::Failed:
                failWithErrno("Cannot lock " + lockFile, errno);
        }
        // A server that ended between our open and our lock has removed the
        // file: the lock on it guards nothing.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(lockFile.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return ServerLock(std::move(fd), lockFile);
    }
}

ServerLock::~ServerLock() {
    // The unlink happens in the body, and the member descriptor closes only afterwards, so the
    // file is gone before the lock is released. A waiter that opened the old file then fails the
    // inode check in tryAcquire. A moved-from lock has no descriptor and removes nothing.
    if (fd_.valid()) ::unlink(path_.c_str());
}

bool ServerLock::isHeld(const std::string& lockFile) {
    UniqueFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // Any open failure, not only a missing file, counts as no holder. Only an exclusive holder
    // makes the shared request Busy.
    if (!fd.valid()) return false;
    // Our shared lock, if we get it, goes with fd.
    return platform::lockFile(fd.get(), platform::FileLockKind::Shared, false) == platform::FileLockOutcome::Busy;
}

ListeningSocket::ListeningSocket(std::string socketFile) : path_(std::move(socketFile)) {
    const sockaddr_un address = socketAddress(path_);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) failWithErrno("Cannot create a socket", errno);
    // A file left by a server that did not end normally; the lock says it is ours now.
    ::unlink(path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        failWithErrno("Cannot bind the socket " + path_, errno);
    if (::listen(fd.get(), 16) != 0) {
        const int e = errno;
        ::unlink(path_.c_str());
        failWithErrno("Cannot listen on the socket " + path_, e);
    }
    fd_ = std::move(fd);
}

ListeningSocket::~ListeningSocket() {
    if (fd_.valid()) ::unlink(path_.c_str());
}

std::optional<UniqueFd> ListeningSocket::acceptOne() {
    for (;;) {
        const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return UniqueFd(fd);
        // ECONNABORTED means a peer gave up before being accepted, so the next one is tried.
        // EAGAIN, when none waits, and other errors give nothing.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return std::nullopt;
    }
}

std::optional<uid_t> peerUid(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The length check refuses a credentials result that is short.
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool peerMayStop(std::optional<uid_t> peer, uid_t own) {
    // A peer whose user id could not be read may never stop the server.
    return peer.has_value() && *peer == own;
}

std::string identityMessage(const std::string& identity) {
    const auto size = static_cast<std::uint32_t>(identity.size());
    std::string message;
    // The length goes low byte first: "ab" is sent as 02 00 00 00 'a' 'b'.
    for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<char>((size >> shift) & 0xFF));
    return message + identity;
}

StopOutcome sendStopRecord(const std::string& identity, const StopRecordBytes& record,
                           const std::vector<std::string>& candidates, int timeoutMs) {
    // The tests' single folder is checked strictly: one that is not private
    // is an error, as it would be for the server.
    if (candidates.size() == 1) return sendStopRecord(identity, record, timeoutMs, candidates.front());
    for (const std::string& folder : existingRuntimeFolders(candidates)) {
        const StopOutcome outcome = sendStopRecord(identity, record, timeoutMs, folder);
        // Delivered and NoAnswer mean a server of this identity was reached in this folder, so the
        // search ends. NoServer and OtherServer move on to the next folder.
        if (outcome == StopOutcome::Delivered || outcome == StopOutcome::NoAnswer) return outcome;
    }
    return StopOutcome::NoServer;
}

StopOutcome sendStopRecord(const std::string& identity, const StopRecordBytes& record, int timeoutMs,
                           const std::string& folder) {
    // A missing folder holds no socket, so no server can be listening there.
    if (!checkPrivateFolder(folder)) return StopOutcome::NoServer;
    const EndpointPaths paths = endpointPaths(identity, folder);
    const sockaddr_un address = socketAddress(paths.socketFile);
    // One deadline covers the whole exchange in this folder: the connect retries, the identity
    // read, the write and the answer.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    UniqueFd fd;
    for (;;) {
        // A fresh socket is made for each attempt, and reset closes the one from the failed
        // connect. This socket is blocking, unlike the server's.
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) failWithErrno("Cannot create a socket", errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        // No socket to reach: either no server, or one that has taken its
        // lock and not yet opened its socket; only then is it worth waiting.
        if (!ServerLock::isHeld(paths.lockFile)) return StopOutcome::NoServer;
        if (remainingMs(deadline) == 0) return StopOutcome::NoAnswer;
        // While the lock is held, the connect is retried every 20 ms until the socket appears, the
        // lock is freed or the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    unsigned char lengthBytes[4];
    if (!readExactly(fd.get(), lengthBytes, 4, deadline)) return StopOutcome::NoAnswer;
    const std::uint32_t length = lengthBytes[0] | (lengthBytes[1] << 8) | (lengthBytes[2] << 16) |
                                 (static_cast<std::uint32_t>(lengthBytes[3]) << 24);
    // The length is compared before any allocation, so a foreign length never sizes the buffer.
    if (length != identity.size()) return StopOutcome::OtherServer;
    std::vector<unsigned char> answer(length);
    if (length > 0 && !readExactly(fd.get(), answer.data(), length, deadline)) return StopOutcome::NoAnswer;
    if (std::memcmp(answer.data(), identity.data(), length) != 0) return StopOutcome::OtherServer;

    if (!writeAll(fd.get(), record.data(), record.size(), deadline)) return StopOutcome::NoAnswer;
    // The server answers one byte once it has handled the record.
    unsigned char done = 0;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return StopOutcome::NoAnswer;
        const ssize_t n = ::recv(fd.get(), &done, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any single byte counts as the answer. A close without one (n of 0) gives NoAnswer.
        return n == 1 ? StopOutcome::Delivered : StopOutcome::NoAnswer;
    }
}

} // namespace foldwatch

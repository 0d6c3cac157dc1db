/*
 * Turns error numbers into the system's message and builds the file-error exceptions from it.
 */
#include "platform/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string systemErrorMessage(int error) {
    char buffer[256];
    // The GNU strerror_r returns a pointer to the text, which is copied into the result before
    // buffer goes out of scope.
    return ::strerror_r(error, buffer, sizeof buffer);
}

EFCreateError cannotCreateFile(const std::string& path, const std::string& why) {
    return EFCreateError("Cannot create file \"" + path + "\". " + why);
}

EFCreateError cannotCreateFile(const std::string& path, int error) {
    return cannotCreateFile(path, systemErrorMessage(error));
}

EInOutError cannotWriteFile(const std::string& path, int error) {
    return EInOutError("Cannot write file \"" + path + "\". " + systemErrorMessage(error != 0 ? error : EIO));
}

} // namespace platform

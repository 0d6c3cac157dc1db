#pragma once
// The system's text for an error number, and the messages of failed file
// operations built on it, worded alike wherever a file fails:
//   EFCreateError  Cannot create file "<path>". <why>
//   EInOutError    Cannot write file "<path>". <why>

#include "platform/Exceptions.h"

#include <string>

namespace platform {

// The system's message for an error number (strerror).
std::string systemErrorMessage(int error);

EFCreateError cannotCreateFile(const std::string& path, const std::string& why);
EFCreateError cannotCreateFile(const std::string& path, int error);
// A write that failed without an error number (a short write) counts as EIO.
EInOutError cannotWriteFile(const std::string& path, int error);

} // namespace platform

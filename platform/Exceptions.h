#pragma once
// The suite's error classes. Every error carries a fixed English message and
// can name its own class, so a top-level handler prints "ClassName: message".

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* className() const noexcept { return "Exception"; }
    std::string message() const { return what(); }
};

#define KALVEX_DECLARE_ERROR(Name, Base)                                  \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* className() const noexcept override { return #Name; } \
    };

KALVEX_DECLARE_ERROR(EConvertError, Exception)
KALVEX_DECLARE_ERROR(EListError, Exception)
KALVEX_DECLARE_ERROR(EMathError, Exception)
KALVEX_DECLARE_ERROR(EInvalidOp, EMathError)
KALVEX_DECLARE_ERROR(EZeroDivide, EMathError)
KALVEX_DECLARE_ERROR(EOverflow, EMathError)
KALVEX_DECLARE_ERROR(EInOutError, Exception)
KALVEX_DECLARE_ERROR(EStreamError, Exception)
KALVEX_DECLARE_ERROR(EFOpenError, EStreamError)
KALVEX_DECLARE_ERROR(EFCreateError, EStreamError)

#undef KALVEX_DECLARE_ERROR

// An error of the operating system, with the system's error number.
class EOSError : public Exception {
public:
    EOSError(const std::string& message, int errorCode) : Exception(message), errorCode_(errorCode) {}
    const char* className() const noexcept override { return "EOSError"; }
    int errorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

// The line a top-level handler prints for an error: "ClassName: message".
inline std::string errorLine(const Exception& e) {
    return std::string(e.className()) + ": " + e.what();
}

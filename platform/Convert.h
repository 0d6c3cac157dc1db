#pragma once
// Text-to-number and text-to-Boolean conversions, rounding, and checked
// extended-precision arithmetic. Failures raise the error classes of
// platform/Exceptions.h with fixed English messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------- messages

// "''%s'' is not a valid integer value" (two single quotes on each side). In
// both messages a NUL byte of the text shows as \0, so that the line is whole.
std::string invalidIntegerMessage(std::string_view text);
// "'%s' is not a valid boolean value".
std::string invalidBooleanMessage(std::string_view text);

inline constexpr const char* kInvalidOpMessage = "Invalid floating point operation";
inline constexpr const char* kZeroDivideMessage = "Floating point division by zero";
inline constexpr const char* kOverflowMessage = "Floating point overflow";

// ---------------------------------------------------------------- integers

// Text to a 32-bit integer: leading blanks (U+0020 only), an optional sign,
// then either decimal digits or hexadecimal digits after "$", "x", "X", "0x"
// or "0X". Nothing may follow the digits (no trailing blanks). A decimal
// value must fit the 32-bit range; a hexadecimal one may use all 32 bits and
// then wraps to the signed value ("$FFFFFFFF" is -1).
// Raises EConvertError(invalidIntegerMessage(text)) for any other text,
// the empty text included.
int strToInt(std::string_view text);
// The same rules without raising: false when the text is refused.
bool tryStrToInt(std::string_view text, int& value);
// The same rules for a 64-bit integer (hexadecimal up to 64 bits).
long long strToInt64(std::string_view text);
bool tryStrToInt64(std::string_view text, long long& value);

// Decimal form of an integer ("-12").
std::string intToStr(long long value);

// ---------------------------------------------------------------- Booleans

// Text to a Boolean: a decimal number (optional blanks around it, optional
// sign, digits with an optional "." fraction and an optional exponent) is
// true when it is not zero; otherwise the words "True" or "False" in any
// letter case. Raises EConvertError(invalidBooleanMessage(text)) for any
// other text, the empty text included.
bool strToBool(std::string_view text);
bool tryStrToBool(std::string_view text, bool& value);

// "TRUE" / "FALSE", as the suite writes Booleans.
inline const char* boolToStr(bool value) {
    return value ? "TRUE" : "FALSE";
}

// ---------------------------------------------------------------- rounding

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4,
// -2.5 -> -2). Raises EInvalidOp for the not-a-number value and EOverflow
// for an infinite value or one outside the 64-bit range.
long long roundHalfEven(long double x);
// The same, for a result that must fit a 32-bit integer (EOverflow otherwise).
int roundHalfEvenToInt(long double x);

// roundHalfEven of a double, without the extended-precision floor and
// remainder: the curve drawing rounds thousands of coordinates per table, and
// the tables are also built at compile time. Same result and same errors for
// every double; the checked path only runs for values beyond the 64-bit range
// and for NaN.
constexpr long long roundHalfEvenDouble(double x) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!(x >= -limit && x < limit)) return roundHalfEven(static_cast<long double>(x));
    long long r = static_cast<long long>(x); // towards zero
    if (static_cast<double>(r) > x) --r;     // floor; exact, as every such integer is a double
    // x - floor(x) is exact: below 2^52 both lie within one unit of each other
    // on x's grid, from 2^52 on every double is an integer and the rest is 0.
    const double rest = x - static_cast<double>(r);
    if (rest > 0.5 || (rest == 0.5 && (r & 1) != 0)) ++r;
    return r;
}

// ------------------------------------------- checked extended arithmetic
// Floating-point evaluation is in long double (x87 extended, 64-bit
// mantissa). These helpers turn the quiet IEEE results into the suite's
// errors: EInvalidOp for an invalid operation (a NaN operand, 0/0, inf-inf),
// EZeroDivide for x/0 with x not zero, EOverflow for a finite computation
// that overflows.

// a / b with the errors above.
long double divide(long double a, long double b);
// Raises EInvalidOp for NaN, EOverflow for an infinite value; else returns x.
long double checked(long double x);
// Stores an extended value into a double: EInvalidOp for NaN, EOverflow
// when the value is infinite or beyond the double range.
double toDouble(long double x);
// Ordered comparison that treats a NaN operand as an invalid operation
// (EInvalidOp): returns -1, 0 or 1.
int compare(long double a, long double b);

// ---------------------------------------------------------------- text

// ASCII letters changed case, every other byte (also UTF-8 sequences) kept.
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
// Equal without regard to ASCII letter case.
bool sameText(std::string_view a, std::string_view b);
// Trims blanks (U+0020) and tabs at both ends.
std::string trim(std::string_view text);

// UTF-16 text (its byte-order mark already taken off) as UTF-8. A lone
// surrogate is kept as its own code, a last odd byte is dropped.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Length of a UTF-8 text in UTF-16 code units (the unit in which the suite's
// length limits are counted). Invalid bytes count as one unit each.
std::size_t utf16Length(std::string_view utf8);
// The longest prefix of a UTF-8 text whose UTF-16 length is at most
// maxUnits, never cutting a character in half.
std::string_view utf16Prefix(std::string_view utf8, std::size_t maxUnits);

} // namespace platform

/*
 * Converts text to 32- and 64-bit integers and to booleans, does long double arithmetic that
 * reports NaN, infinity and division by zero as EInvalidOp, EOverflow and EZeroDivide, and handles
 * ASCII case and UTF-16 text. Each throwing converter calls its try-form, which returns false on
 * bad text; the integer forms share parseInteger and the boolean form falls back to sameText.
 * Counting and cutting UTF-8 by UTF-16 units both walk the text through nextChar. No state is
 * shared, so the functions can be called in any order.
 */
#include "platform/Convert.h"

#include "platform/Exceptions.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -1 marks a non-hex character, which makes parseInteger reject the whole text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses the integer syntax into a magnitude and a sign. The magnitude is
// checked against maxDecimalPositive / maxDecimalNegative for decimal text
// and maxHex for hexadecimal text. hexOut tells which form was read.
bool parseInteger(std::string_view text, unsigned long long maxDecimalPositive, unsigned long long maxDecimalNegative,
                  unsigned long long maxHex, unsigned long long& magnitude, bool& negative) {
    // Only leading spaces are skipped. A trailing blank, or any other non-digit, fails the digit
    // loops below.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    // A one-character prefix '$', 'x' or 'X' is checked before "0x", so "x1F" and "0x1F" are both
    // hexadecimal.
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "$", is rejected here.
    if (i >= n) return false; // no digits at all
    unsigned long long value = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = hexValue(text[i]);
            if (d < 0) return false;
            // Checked before shifting, so value << 4 never passes maxHex. With maxHex 0xFFFFFFFF
            // only 8 significant hex digits fit, though leading zeros may be added.
            if (value > (maxHex >> 4)) return false;
            value = (value << 4) | static_cast<unsigned>(d);
        }
    } else {
        const unsigned long long limit = negative ? maxDecimalNegative : maxDecimalPositive;
        for (; i < n; ++i) {
            if (!isDigit(text[i])) return false;
            const unsigned d = static_cast<unsigned>(text[i] - '0');
            // The test ensures value * 10 + d <= limit without overflow. With limit 2147483647 and
            // value 214748364, d = 7 passes since (2147483647 - 7) / 10 = 214748364. d = 8 fails
            // since 2147483639 / 10 = 214748363.
            if (value > (limit - d) / 10) return false;
            value = value * 10 + d;
        }
    }
    magnitude = value;
    return true;
}

[[noreturn]] void throwInvalidOp() {
    throw EInvalidOp(kInvalidOpMessage);
}
[[noreturn]] void throwOverflow() {
    throw EOverflow(kOverflowMessage);
}
[[noreturn]] void throwZeroDivide() {
    throw EZeroDivide(kZeroDivideMessage);
}

// Decodes the character at pos: its length in bytes and in UTF-16 units.
void nextChar(std::string_view s, std::size_t pos, std::size_t& bytes, std::size_t& units) {
    // Lead bytes C2-DF, E0-EF and F0-F4 start 2-, 3- and 4-byte characters; only the 4-byte ones
    // take two UTF-16 units. Any other byte counts as one byte and one unit.
    const auto b = static_cast<unsigned char>(s[pos]);
    std::size_t len = 1;
    units = 1;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3;
    else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        units = 2;
    }
    if (len > 1) {
        // A truncated or malformed sequence falls back to one byte and one unit, so callers still
        // move forward.
        if (pos + len > s.size()) {
            bytes = 1;
            units = 1;
            return;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) {
                bytes = 1;
                units = 1;
                return;
            }
        }
    }
    bytes = len;
}

} // namespace

namespace {

// The offending text as a message shows it: a NUL byte, which would end the
// printed line there, is written as \0.
void appendShown(std::string& message, std::string_view text) {
    for (char c : text) {
        if (c == '\0')
            message.append("\\0");
        else
            message.push_back(c);
    }
}

} // namespace

std::string invalidIntegerMessage(std::string_view text) {
    std::string message("''");
    appendShown(message, text);
    message.append("'' is not a valid integer value");
    return message;
}

std::string invalidBooleanMessage(std::string_view text) {
    std::string message("'");
    appendShown(message, text);
    message.append("' is not a valid boolean value");
    return message;
}

bool tryStrToInt(std::string_view text, int& value) {
    unsigned long long magnitude = 0;
    bool negative = false;
    // The negative limit is one larger, so "-2147483648" gives magnitude 2^31, which the negation
    // below maps to INT_MIN.
    if (!parseInteger(text, 2147483647ULL, 2147483648ULL, 0xFFFFFFFFULL, magnitude, negative)) return false;
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Negation is done in unsigned arithmetic, which avoids signed overflow. "-$1" gives
    // 0xFFFFFFFF, which is -1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits); // modular: hexadecimal wraps
    return true;
}

int strToInt(std::string_view text) {
    int value = 0;
    if (!tryStrToInt(text, value)) throw EConvertError(invalidIntegerMessage(text));
    return value;
}

bool tryStrToInt64(std::string_view text, long long& value) {
    unsigned long long magnitude = 0;
    bool negative = false;
    if (!parseInteger(text, 9223372036854775807ULL, 9223372036854775808ULL, 0xFFFFFFFFFFFFFFFFULL, magnitude, negative))
        return false;
    std::uint64_t bits = magnitude;
    if (negative) bits = 0u - bits;
    value = static_cast<std::int64_t>(bits);
    return true;
}

long long strToInt64(std::string_view text) {
    long long value = 0;
    if (!tryStrToInt64(text, value)) throw EConvertError(invalidIntegerMessage(text));
    return value;
}

std::string intToStr(long long value) {
    return std::to_string(value);
}

bool tryStrToBool(std::string_view text, bool& value) {
    // A decimal number: blanks, sign, digits with an optional fraction,
    // an optional exponent, blanks. Its value is not zero exactly when a
    // digit of the mantissa is not zero.
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    // "-0" and "+0.0" are numbers with value false.
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t digits = 0;
    bool nonZero = false;
    for (; i < n && isDigit(text[i]); ++i, ++digits) nonZero = nonZero || text[i] != '0';
    if (i < n && text[i] == '.') {
        ++i;
        for (; i < n && isDigit(text[i]); ++i, ++digits) nonZero = nonZero || text[i] != '0';
    }
    bool number = digits > 0;
    // An 'e' without exponent digits, as in "1e", means the text is not a number and falls through
    // to the word tests.
    if (number && i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        std::size_t expDigits = 0;
        for (; i < n && isDigit(text[i]); ++i) ++expDigits;
        number = expDigits > 0;
    }
    if (number) {
        while (i < n && text[i] == ' ') ++i;
        // Trailing spaces are allowed after a number. The word tests below compare the whole text,
        // so " True" is rejected.
        if (i == n) {
            value = nonZero;
            return true;
        }
    }
    // The match ignores ASCII case: "TRUE" and "false" are accepted.
    if (sameText(text, "True")) {
        value = true;
        return true;
    }
    if (sameText(text, "False")) {
        value = false;
        return true;
    }
    return false;
}

bool strToBool(std::string_view text) {
    bool value = false;
    if (!tryStrToBool(text, value)) throw EConvertError(invalidBooleanMessage(text));
    return value;
}

long long roundHalfEven(long double x) {
    if (std::isnan(x)) throwInvalidOp();
    if (std::isinf(x)) throwOverflow();
    const long double f = std::floor(x);
    const long double diff = x - f; // exact
    long double r = f;
    // Ties go to the even neighbour: 2.5 has f = 2 and stays 2, 3.5 has f = 3 and becomes 4. For
    // -2.5, f = -3 and fmod gives -1, so the result is -2.
    if (diff > 0.5L) {
        r = f + 1.0L;
    } else if (diff == 0.5L) {
        if (std::fmod(f, 2.0L) != 0.0L) r = f + 1.0L;
    }
    constexpr long double limit = 9223372036854775808.0L; // 2^63
    // The range is [-2^63, 2^63), exactly the values long long holds, so the cast below cannot
    // overflow.
    if (r < -limit || r >= limit) throwOverflow();
    return static_cast<long long>(r);
}

int roundHalfEvenToInt(long double x) {
    const long long r = roundHalfEven(x);
    // A second range check for int: 3e9 fits long long but raises EOverflow here.
    if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) throwOverflow();
    return static_cast<int>(r);
}

long double divide(long double a, long double b) {
    if (std::isnan(a) || std::isnan(b)) throwInvalidOp();
    // A negative zero divisor also compares equal to 0.0. 0/0 counts as an invalid operation, any
    // other zero divisor as a zero divide.
    if (b == 0.0L) {
        if (a == 0.0L) throwInvalidOp();
        throwZeroDivide();
    }
    if (std::isinf(a) && std::isinf(b)) throwInvalidOp();
    const long double r = a / b;
    // Only an infinity created by the division itself is an overflow, such as a huge number
    // divided by a tiny one. An infinite dividend over a finite divisor is returned as is.
    if (std::isinf(r) && !std::isinf(a)) throwOverflow();
    return r;
}

long double checked(long double x) {
    if (std::isnan(x)) throwInvalidOp();
    if (std::isinf(x)) throwOverflow();
    return x;
}

double toDouble(long double x) {
    if (std::isnan(x)) throwInvalidOp();
    const double d = static_cast<double>(x);
    // An infinite input, or any value whose conversion to double yields infinity, raises
    // EOverflow.
    if (std::isinf(d)) throwOverflow();
    return d;
}

int compare(long double a, long double b) {
    if (std::isnan(a) || std::isnan(b)) throwInvalidOp();
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string upperCase(std::string_view text) {
    std::string r(text);
    // Only ASCII letters change, so bytes of multi-byte UTF-8 characters are left alone. The same
    // holds for lowerCase and sameText.
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lowerCase(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) -> unsigned {
        unsigned a = static_cast<unsigned char>(bytes[i]);
        unsigned b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // A trailing odd byte is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned cp = unit(i);
        // A high surrogate is joined only when a full next unit exists and is a low surrogate.
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is
        // written as a 3-byte sequence.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            unsigned lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t total = 0;
    // "é" (C3 A9) counts 1 unit; a 4-byte character counts 2.
    for (std::size_t pos = 0; pos < utf8.size();) {
        std::size_t bytes = 0, units = 0;
        nextChar(utf8, pos, bytes, units);
        pos += bytes;
        total += units;
    }
    return total;
}

std::string_view utf16Prefix(std::string_view utf8, std::size_t maxUnits) {
    std::size_t total = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t bytes = 0, units = 0;
        nextChar(utf8, pos, bytes, units);
        // A character that would exceed maxUnits ends the prefix, so a surrogate pair is never
        // split. For "a" followed by a 4-byte character and maxUnits 2, only "a" is kept.
        if (total + units > maxUnits) break;
        total += units;
        pos += bytes;
    }
    // The result is a view into utf8 and is valid only while that text lives.
    return utf8.substr(0, pos);
}

} // namespace platform

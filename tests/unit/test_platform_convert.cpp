/*
 * Unit tests for the platform conversion helpers: integer and boolean parsing from text with their
 * error messages, half-to-even rounding to 64-bit and 32-bit integers, long double arithmetic that
 * raises floating-point exception types, and ASCII, UTF-8 and UTF-16 text helpers. Integer parsing
 * is checked through both the throwing strToInt and the returning tryStrToInt, which must agree
 * case by case. The double rounding routine is cross-checked against the long double one on the
 * same inputs and must give the same exceptions.
 */
#include "platform/Convert.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>
#include <string>
#include <vector>

using namespace platform;

namespace {

// One text and the int it must parse to.
struct IntCase {
    const char* text;
    int value;
};

// One text and the bool strToBool must give for it.
struct BoolCase {
    const char* text;
    bool value;
};

} // namespace

// Accepted forms are an optional sign, leading spaces, leading zeros, and the hex prefixes $, x,
// X, 0x and 0X with digits in any case. Hex may fill all 32 bits and then wraps: $FFFFFFFF is -1
// and $80000000 is INT_MIN, while decimal text beyond the range is refused.
TEST(Convert, StrToIntAcceptsDecimalAndHexadecimalForms) {
    const IntCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"   12", 12},
        {" -3", -3},
        {"007", 7},
        {"$1F", 31},
        {"$1f", 31},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"-$10", -16},
        {"+0x0A", 10},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"$80000000", std::numeric_limits<int>::min()},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strToInt(c.text), c.value);
        // v starts at 0 so only a successful parse can set it to the expected value.
        int v = 0;
        EXPECT_TRUE(tryStrToInt(c.text, v));
        EXPECT_EQ(v, c.value);
    }
}

// Refused are trailing blanks, a leading tab (though leading spaces pass), a sign after a prefix
// or before a blank, doubled signs, exponents, and hex needing more than 32 bits such as
// $100000000. The message wraps the text in doubled single quotes.
TEST(Convert, StrToIntRefusesOtherTextWithTheIntegerMessage) {
    const char* cases[] = {"",    " ",    "12 ", "1.5",        "abc",         "2147483648", "-2147483649",
                           "$",   "0x",   "x",   "$100000000", "--1",         "+",          "\t5",
                           "1e3", "0x-1", "12a", "- 1",        "99999999999", "0 x10",      "TRUE"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            strToInt(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.className(), "EConvertError");
            EXPECT_EQ(e.message(), "''" + std::string(text) + "'' is not a valid integer value");
        }
        // v is preset to 77; only the false return is checked, not whether v is left alone.
        int v = 77;
        EXPECT_FALSE(tryStrToInt(text, v));
    }
}

// The same rules at 64 bits: $FFFFFFFFFFFFFFFF wraps to -1, and 2^63 written in decimal is one
// past the maximum and is refused.
TEST(Convert, StrToInt64CoversTheWideRange) {
    EXPECT_EQ(strToInt64("9223372036854775807"), std::numeric_limits<long long>::max());
    EXPECT_EQ(strToInt64("-9223372036854775808"), std::numeric_limits<long long>::min());
    EXPECT_EQ(strToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(strToInt64("4294967296"), 4294967296LL);
    EXPECT_THROW(strToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(strToInt64(""), EConvertError);
}

// The words true and false match in any letter case; any other accepted text is read as a number,
// zero giving false and anything else true, so "0.5", "-1" and "1e3" are true and "00", "+0",
// "-0.000" and "0e5" are false. Blanks around a number pass, as in " 2 ".
TEST(Convert, StrToBoolTakesNumbersAndTheWordsInAnyCase) {
    const BoolCase cases[] = {
        {"TRUE", true},   {"true", true},    {"True", true}, {"tRuE", true}, {"FALSE", false}, {"false", false},
        {"False", false}, {"1", true},       {"0", false},   {"-1", true},   {"00", false},    {"+0", false},
        {"0.0", false},   {"0.5", true},     {".5", true},   {"5.", true},   {" 2 ", true},    {"1e3", true},
        {"0e5", false},   {"-0.000", false}, {"2E-3", true},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strToBool(c.text), c.value);
    }
}

// Refused are blanks around a word, single letters, other words, a comma as decimal mark, hex
// forms and an exponent without digits. This message uses single quotes, not the doubled ones of
// the integer message.
TEST(Convert, StrToBoolRefusesOtherTextWithTheBooleanMessage) {
    const char* cases[] = {"",    " ",  "yes", "no", "T",  "F",   "on", " true", "true ",
                           "1,5", "e5", ".",   "-",  "$1", "0x1", "1e", "TRUEX"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            strToBool(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), "'" + std::string(text) + "' is not a valid boolean value");
        }
    }
}

// A NUL byte would end the printed error line there; the messages show it
// as \0 and keep the rest.
TEST(Convert, MessagesShowANulByte) {
    // The length constructor keeps the NUL inside the string; the message shows it as a backslash
    // and a 0 and keeps the following x.
    const std::string text("2\0x", 3);
    EXPECT_THROW(strToInt(text), EConvertError);
    EXPECT_EQ(invalidIntegerMessage(text), "''2\\0x'' is not a valid integer value");
    EXPECT_EQ(invalidBooleanMessage(std::string("\0", 1)), "'\\0' is not a valid boolean value");
}

// Exact halves go to the even neighbour, anything off a half goes to the nearer integer: 2.5 gives
// 2 but 2.5000001 gives 3, 500.5 gives 500, 1687.5 gives 1688. The halves above 2^62 can be held
// only by a long double with a 64-bit mantissa. The last case is 1687.5 in exact arithmetic and
// must give 1688.
TEST(Convert, RoundingTakesHalvesToTheEvenNeighbour) {
    const struct {
        long double x;
        long long r;
    } cases[] = {
        {0.5L, 0},
        {1.5L, 2},
        {2.5L, 2},
        {3.5L, 4},
        {-0.5L, 0},
        {-1.5L, -2},
        {-2.5L, -2},
        {-3.5L, -4},
        {2.4999999L, 2},
        {2.5000001L, 3},
        {1687.5L, 1688},
        {500.5L, 500},
        {-7.2L, -7},
        {-7.7L, -8},
        {0.0L, 0},
        {4611686018427387904.5L, 4611686018427387904LL},
        {4611686018427387905.5L, 4611686018427387906LL},
        {3000.0L / (16.0L / 9.0L), 1688},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.x));
        EXPECT_EQ(roundHalfEven(c.x), c.r);
    }
    // roundHalfEvenToInt rounds first, then checks the int range: 2147483647.4 stays at INT_MAX,
    // and -2147483648.5 rounds to the even -2147483648, which fits.
    EXPECT_EQ(roundHalfEvenToInt(2147483647.4L), 2147483647);
    EXPECT_EQ(roundHalfEvenToInt(-2147483648.5L), std::numeric_limits<int>::min());
}

// NaN raises EInvalidOp; infinities and values with no 64-bit result raise EOverflow, 2^63 itself
// included.
TEST(Convert, RoundingRefusesNotANumberAndOutOfRangeValues) {
    try {
        roundHalfEven(std::numeric_limits<long double>::quiet_NaN());
        ADD_FAILURE();
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(e.message(), "Invalid floating point operation");
    }
    try {
        roundHalfEven(std::numeric_limits<long double>::infinity());
        ADD_FAILURE();
    } catch (const EOverflow& e) {
        EXPECT_EQ(e.message(), "Floating point overflow");
    }
    EXPECT_THROW(roundHalfEven(-std::numeric_limits<long double>::infinity()), EOverflow);
    EXPECT_THROW(roundHalfEven(1e30L), EOverflow);
    EXPECT_THROW(roundHalfEven(9223372036854775808.0L), EOverflow);
    // 3e9 fits 64 bits but not an int, so only the int form overflows.
    EXPECT_THROW(roundHalfEvenToInt(3e9L), EOverflow);
    EXPECT_THROW(roundHalfEvenToInt(2147483647.5L), EOverflow); // rounds to 2^31
}

// roundHalfEvenDouble must match the long double routine on signed zeros, the doubles next to one
// half and to 2.5, the last values that still carry a half, integers past 2^52 and 2^53, and the
// neighbours of 2^63.
TEST(Convert, DoubleRoundingAgreesWithTheExtendedOne) {
    // From 2^52 on every double is an integer, and from 2^53 on only even integers are held.
    const double two52 = 4503599627370496.0, two53 = 9007199254740992.0, two63 = 9223372036854775808.0;
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -0.5,
                                  -1.5,
                                  -2.5,
                                  -3.5,
                                  0.49999999999999994, // the largest double below one half
                                  -0.49999999999999994,
                                  0.5000000000000001,
                                  std::nextafter(2.5, 0.0),
                                  std::nextafter(2.5, 3.0),
                                  1023.5,
                                  -1024.5,
                                  two52 - 0.5, // the last halves a double can hold
                                  two52 - 1.5,
                                  -(two52 - 0.5),
                                  two52,
                                  two52 + 1,
                                  two53 + 2,
                                  -two53,
                                  std::nextafter(two63, 0.0),
                                  -two63,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min()};
    // Adds i / 4.0 for i from -2000 to 2000: every quarter from -500 to 500, so each half sits
    // between two non-halves.
    for (int i = -2000; i <= 2000; ++i) values.push_back(i / 4.0); // every quarter: halves and their neighbours
    for (double v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(roundHalfEvenDouble(v), roundHalfEven(static_cast<long double>(v)));
    }
    // Beyond the 64-bit range and for undefined values the same errors.
    EXPECT_THROW(roundHalfEvenDouble(two63), EOverflow);
    EXPECT_THROW(roundHalfEvenDouble(-1e300), EOverflow);
    EXPECT_THROW(roundHalfEvenDouble(std::numeric_limits<double>::infinity()), EOverflow);
    EXPECT_THROW(roundHalfEvenDouble(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
    // The static_assert requires the double routine to be usable at compile time.
    static_assert(roundHalfEvenDouble(2.5) == 2 && roundHalfEvenDouble(-3.5) == -4, "usable at compile time");
}

TEST(Convert, CheckedArithmeticRaisesTheFloatingPointErrors) {
    EXPECT_EQ(divide(1.0L, 4.0L), 0.25L);
    try {
        divide(300.0L, 0.0L);
        ADD_FAILURE();
    } catch (const EZeroDivide& e) {
        EXPECT_EQ(errorLine(e), "EZeroDivide: Floating point division by zero");
    }
    try {
        divide(0.0L, 0.0L);
        ADD_FAILURE();
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(errorLine(e), "EInvalidOp: Invalid floating point operation");
    }
    EXPECT_THROW(divide(std::numeric_limits<long double>::quiet_NaN(), 1.0L), EInvalidOp);
    EXPECT_THROW(divide(1e4000L, 1e-4000L), EOverflow);
    EXPECT_THROW(checked(std::numeric_limits<long double>::infinity()), EOverflow);
    EXPECT_THROW(checked(std::numeric_limits<long double>::quiet_NaN()), EInvalidOp);
    EXPECT_EQ(toDouble(0.1L), 0.1);
    // 1e400 is beyond the largest double, so narrowing it overflows.
    EXPECT_THROW(toDouble(1e400L), EOverflow);
    EXPECT_THROW(toDouble(std::numeric_limits<long double>::quiet_NaN()), EInvalidOp);
    EXPECT_EQ(compare(1.0L, 2.0L), -1);
    EXPECT_EQ(compare(2.0L, 2.0L), 0);
    EXPECT_THROW(compare(std::numeric_limits<long double>::quiet_NaN(), 1.0L), EInvalidOp);
}

// upperCase and lowerCase change only ASCII letters and leave UTF-8 bytes alone; sameText ignores
// case but not length. utf16Length counts UTF-16 units: two for a character outside the basic
// plane, one for an invalid byte. utf16Prefix never splits a pair: two units of "a", emoji, "b"
// give only "a", and three give "a" and the emoji.
TEST(Convert, TextHelpersWorkOnAsciiLettersAndUtf16Units) {
    EXPECT_EQ(upperCase("mbAngle-\xC3\xA9"), "MBANGLE-\xC3\xA9");
    EXPECT_EQ(lowerCase("TIF"), "tif");
    EXPECT_TRUE(sameText("ColorCorrection", "COLORCORRECTION"));
    EXPECT_FALSE(sameText("eq1", "eq10"));
    EXPECT_EQ(trim(" \t a b \t "), "a b");
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1u);         // e acute
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u); // outside the basic plane
    EXPECT_EQ(utf16Length("\xFF"), 1u);             // invalid byte
    EXPECT_EQ(utf16Prefix("a\xF0\x9F\x98\x80"
                          "b",
                          2),
              "a");
    EXPECT_EQ(utf16Prefix("a\xF0\x9F\x98\x80"
                          "b",
                          3),
              "a\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Prefix("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
}

// utf16ToUtf8 reads the bytes as little-endian or, with true, big-endian; a lone high surrogate is
// written as its own three-byte form rather than dropped, and a trailing odd byte is ignored.
TEST(Convert, Utf16TextBecomesUtf8) {
    using namespace std::string_literals;
    struct Case {
        std::string little; // UTF-16LE bytes; the big-endian case swaps each pair
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"A\0"s, "A"},
        {"\xE9\0"s, "\xC3\xA9"},                       // e acute
        {"\xAC\x20"s, "\xE2\x82\xAC"},                 // euro sign
        {"\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},     // a surrogate pair
        {"\x3D\xD8"s + "A\0"s, "\xED\xA0\xBD"s + "A"}, // a lone high surrogate stays
        {"A\0B"s, "A"},                                // the last odd byte is dropped
        {""s, ""},
    };
    for (const Case& c : cases) {
        std::string big = c.little;
        // Swapping each byte pair turns the little-endian input into the big-endian form of the
        // same text.
        for (std::size_t i = 0; i + 1 < big.size(); i += 2) std::swap(big[i], big[i + 1]);
        EXPECT_EQ(utf16ToUtf8(c.little, false), c.utf8);
        EXPECT_EQ(utf16ToUtf8(big, true), c.utf8);
    }
}

// The one UTF-8 check of fpbatch (text/utf8.h) over a table of valid and
// invalid sequences, and the Latin-1 form of the bytes it refuses.
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

// Accepted and refused rows sit on either side of each limit: E0 A0 80 is U+0800, the lowest
// character that needs three bytes, while E0 9F BF would give U+07FF, which fits in two, so its
// length is 0.
TEST(FpbatchUtf8, SequenceLengthAcceptsOnlyValidShortestForms)
{
    // NUL is built with a count because a "\0" literal would convert to an empty string. Literals
    // such as "\xc3" "a" are split because the hex escape would otherwise take the a as another
    // digit.
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t length;  // of the character at bytes[0]; 0: none starts there
    } cases[] = {
        {"ASCII", "a", 1},
        {"NUL", std::string(1, '\0'), 1},
        {"DEL", "\x7f", 1},
        {"two bytes, lowest", "\xc2\x80", 2},
        {"two bytes, highest", "\xdf\xbf", 2},
        {"three bytes, lowest", "\xe0\xa0\x80", 3},
        {"three bytes, below the surrogates", "\xed\x9f\xbf", 3},
        {"three bytes, above the surrogates", "\xee\x80\x80", 3},
        {"three bytes, highest", "\xef\xbf\xbf", 3},
        {"four bytes, lowest", "\xf0\x90\x80\x80", 4},
        {"four bytes, U+10FFFF", "\xf4\x8f\xbf\xbf", 4},
        {"only the first character counts", "\xc3\xa9\xc3\xa9", 2},
        {"overlong two bytes (C0)", "\xc0\xaf", 0},
        {"overlong two bytes (C1)", "\xc1\xbf", 0},
        {"overlong three bytes", "\xe0\x9f\xbf", 0},
        {"overlong three bytes of NUL", "\xe0\x80\x80", 0},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0},
        {"high surrogate", "\xed\xa0\x80", 0},
        {"low surrogate", "\xed\xbf\xbf", 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"lead byte F5", "\xf5\x80\x80\x80", 0},
        {"byte FF", "\xff", 0},
        {"two bytes cut short", "\xc3", 0},
        {"three bytes cut short", "\xe2\x82", 0},
        {"four bytes cut short", "\xf0\x9f\x8e", 0},
        {"lead byte before ASCII", "\xc3" "a", 0},
        {"three bytes, third not a continuation", "\xe2\x82" "a", 0},
        {"four bytes, a lead byte inside", "\xf0\x9f\xc3\xa9", 0},
        {"stray continuation", "\x80", 0},
        {"stray continuation, highest", "\xbf", 0},
        {"Latin-1 e acute", "\xe9", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_sequence_length(c.bytes, 0), c.length) << c.what;
}

TEST(FpbatchUtf8, SequenceLengthLooksOnlyFromItsPosition)
{
    // The continuation byte of a valid character is no character's start.
    const std::string s = "x\xc3\xa9y";
    // The bytes of s are x at 0, C3 at 1, A9 at 2 and y at 3.
    EXPECT_EQ(utf8_sequence_length(s, 1), 2u);
    EXPECT_EQ(utf8_sequence_length(s, 2), 0u);
    EXPECT_EQ(utf8_sequence_length(s, 3), 1u);
    // A sequence cut by the end of the string, not by its bytes.
    EXPECT_EQ(utf8_sequence_length(std::string("\xe2\x82\xac", 2), 0), 0u);
}

TEST(FpbatchUtf8, CodePointsOfEachLength)
{
    struct Case {
        std::string bytes;
        char32_t code_point;
    } cases[] = {
        {"A", U'A'}, {"\xc2\x80", 0x80}, {"\xc3\xa9", 0xe9}, {"\xdf\xbf", 0x7ff}, {"\xe0\xa0\x80", 0x800},
        {"\xe2\x82\xac", 0x20ac}, {"\xe2\x80\xae", 0x202e}, {"\xf0\x9f\x8e\xb5", 0x1f3b5}, {"\xf4\x8f\xbf\xbf", 0x10ffff},
    };
    for (const Case& c : cases) {
        const std::size_t len = utf8_sequence_length(c.bytes, 0);
        // Stops the test on a mismatch, so that the decoder below is given only a length that
        // covers the whole row.
        ASSERT_EQ(len, c.bytes.size()) << c.bytes;
        // For E2 82 AC the payload bits are 2, 02 and 2C: 0x2000 + 0x80 + 0x2C = 0x20AC.
        EXPECT_EQ(utf8_code_point(c.bytes, 0, len), c.code_point) << c.bytes;
    }
}

TEST(FpbatchUtf8, StrayBytesBecomeTheirLatin1Characters)
{
    // A refused sequence is converted byte by byte, not as a unit: ED A0 80 becomes three
    // characters of two bytes each. E9 becomes C3 A9, its top two bits going into the lead byte
    // and its low six into the continuation.
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII as it is", "plain.wav", "plain.wav"},
        {"valid UTF-8 as it is", "caf\xc3\xa9 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xf0\x9f\x8e\xb5"},
        {"a Latin-1 byte", "caf\xe9", "caf\xc3\xa9"},
        {"a C1 byte", "\x85", "\xc2\x85"},
        {"byte FF", "\xff", "\xc3\xbf"},
        {"overlong: each byte", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
        {"surrogate: each byte", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
        {"cut short, then ASCII", "\xe2\x82" "a", "\xc3\xa2\xc2\x82" "a"},
        {"stray continuation after a character", "\xc3\xa9\xa9", "\xc3\xa9\xc2\xa9"},
    };
    // The inner walk steps by the length it has just checked. A length of 0 would keep it in place
    // forever, so the check there is an ASSERT, which leaves the test.
    for (const Case& c : cases) {
        const std::string got = utf8_text(c.in);
        EXPECT_EQ(got, c.out) << c.what;
        // What comes out is valid throughout.
        for (std::size_t i = 0, n; i < got.size(); i += n) ASSERT_NE(n = utf8_sequence_length(got, i), 0u) << c.what;
    }
    // The counter is wider than a byte, since an unsigned char would wrap from 255 to 0 and never
    // end the loop.
    for (unsigned c = 0; c < 256; ++c) {
        const std::string one = latin1_character(static_cast<unsigned char>(c));
        ASSERT_EQ(utf8_sequence_length(one, 0), one.size()) << c;
        // Latin-1 is the first 256 code points of Unicode, so the decoded value must equal the
        // byte itself.
        EXPECT_EQ(utf8_code_point(one, 0, one.size()), c);
    }
}

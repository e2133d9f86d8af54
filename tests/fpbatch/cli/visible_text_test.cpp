// Names printed on a terminal (cli/format.h): control characters, bytes
// that are not UTF-8 and characters that turn the text around shown as
// visible escapes, each name told apart from every other.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "output/text.h"
#include "text/utf8.h"
#include "fpbatch/support/synthetic_prints.h"
#include "output/json.h"
#include "match/bit_errors.h"

namespace {

// A name back from its visible form, read left to right: \xNN is that
// byte, \uNNNN that character in UTF-8, any other backslash a backslash.
std::string read_back(const std::string& shown)
{
    auto hex = [&](std::size_t at, std::size_t n, unsigned& v) {
        if (at + n > shown.size()) return false;
        v = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            const char c = shown[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v << 4 | static_cast<unsigned>(d);
        }
        return true;
    };
    std::string out;
    for (std::size_t i = 0; i < shown.size();) {
        unsigned v = 0;
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == 'x' && hex(i + 2, 2, v)) {
            out += static_cast<char>(v);
            i += 4;
        } else if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == 'u' && hex(i + 2, 4, v)) {
            if (v < 0x800) {
                out += static_cast<char>(0xC0 | v >> 6);
            } else {
                out += static_cast<char>(0xE0 | v >> 12);
                out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
            }
            out += static_cast<char>(0x80 | (v & 0x3F));
            i += 6;
        } else {
            out += shown[i++];
        }
    }
    return out;
}

// Whether text holds anything a terminal acts on or that turns the text
// around (a control byte, a C1 control or direction mark in UTF-8), or
// bytes that are not UTF-8.
bool unsafe_on_a_terminal(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) return true;
            i += len - 1;
        }
    }
    for (const char* mark : {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xd8\x9c", "\xe2\x80\x8e", "\xe2\x80\x8f",
                             "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
                             "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(FpbatchText, ControlCharactersArePrintedAsVisibleEscapes)
{
    struct Case {
        std::string raw, shown;
    } cases[] = {
        {"music/a b.wav", "music/a b.wav"},
        {"new\nline.wav", "new\\x0aline.wav"},
        {"tab\tcr\rend", "tab\\x09cr\\x0dend"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},                       // clears the screen; BEL, DEL
        {"\x1b]52;c;cm0gLXJmIH4=\x07.mp3", "\\x1b]52;c;cm0gLXJmIH4=\\x07.mp3"},  // sets the clipboard (OSC 52)
        {"\xc2\x9b" "31m \xc2\x85 \xc2\x80\xc2\x9f", "\\u009b31m \\u0085 \\u0080\\u009f"},  // C1 controls in UTF-8
        {"caf\xc3\xa9 \xe2\x99\xaa \xc2\xa0", "caf\xc3\xa9 \xe2\x99\xaa \xc2\xa0"},  // other characters stay
        {"latin1 \xe9\x9b" "a", "latin1 \\xe9\\x9ba"},                  // stray bytes of no UTF-8 character
        {"cut \xe2\x99", "cut \\xe2\\x99"},
        {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},       // overlong, surrogate
        // Characters that turn the text after them around.
        {"evil\xe2\x80\xaegnp.exe", "evil\\u202egnp.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"\xe2\x80\x8d \xe2\x81\xa0 \xe2\x80\xaf", "\xe2\x80\x8d \xe2\x81\xa0 \xe2\x80\xaf"},  // their neighbours stay
        // Backslashes stay, unless they would start an escape.
        {"C:\\Music\\a.wav", "C:\\Music\\a.wav"},
        {"C:\\new\\temp\\rock\\a.mp3", "C:\\new\\temp\\rock\\a.mp3"},
        {"\\\\server\\share\\a.mp3", "\\\\server\\share\\a.mp3"},
        {"\\\\?\\C:\\x.wav", "\\\\?\\C:\\x.wav"},
        {"trailing\\", "trailing\\"},
        {"C:\\x86\\a.wav", "C:\\x5cx86\\a.wav"},                         // \x86 would read as a byte
        {"C:\\xAB\\u00e9\\uffff", "C:\\x5cxAB\\x5cu00e9\\x5cuffff"},
        {"C:\\x8\\u12\\xyz", "C:\\x8\\u12\\xyz"},                        // too short to read as one
        {"\\x1b", "\\x5cx1b"},                                           // a name that is the text of ESC's escape
        {"a\\\x1b", "a\\\\x1b"},                                         // a backslash next to an escape
        {"\x1b\\", "\\x1b\\"},
        {"C:\\Music\\\xe2\x80\xae", "C:\\Music\\\\u202e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = visible_text(c.raw);
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(unsafe_on_a_terminal(shown));
        EXPECT_EQ(read_back(shown), c.raw) << "two names would look the same";
    }
    // ESC and the text of its escape, a newline and a Windows folder's "\n"
    // look different.
    EXPECT_NE(visible_text("\x1b"), visible_text("\\x1b"));
    EXPECT_NE(visible_text("a\nb"), visible_text("a\\nb"));

    // Any name reads back from its visible form to itself alone, and the
    // form holds nothing a terminal acts on.
    const char pieces[][5] = {"\\", "x", "u", "0", "1", "a", "F", "9", "\n", "\x1b", "\x7f", "\xc2\x9b",
                              "\xe2\x80\xae", "\xe9", "\xc3\xa9", "\xe2", "/", " "};
    std::mt19937 gen(31);
    for (int n = 0; n < 20000; ++n) {
        std::string name;
        const int length = static_cast<int>(gen() % 12);
        for (int k = 0; k < length; ++k) name += pieces[gen() % (sizeof pieces / sizeof pieces[0])];
        const std::string shown = visible_text(name);
        ASSERT_EQ(read_back(shown), name) << shown;
        ASSERT_FALSE(unsafe_on_a_terminal(shown)) << shown;
    }

    // A name cannot make a row of its own, nor a line of compare.
    FileResult r;
    r.path = "seed=1\n    1  done     00000000 00000000 00000000 00000000  forged";
    r.outcome = Outcome::failed;
    r.reason = "why\r\x1b[1A";
    const std::string row = table_row(0, r);
    EXPECT_EQ(row.find_first_of("\n\r\x1b"), std::string::npos) << row;
    EXPECT_NE(row.find("seed=1\\x0a    1  done"), std::string::npos) << row;
    EXPECT_NE(row.find("(why\\x0d\\x1b[1A)"), std::string::npos) << row;
    std::mt19937 gen3(3);
    const Fingerprint a = synthetic::random_print(gen3);
    for (const std::string& line : comparison_lines("a\nB: b", "b\x1b", compare_prints(a, a)))
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

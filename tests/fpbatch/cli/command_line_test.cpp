// The Windows command line (cli/command_line.h): split as the Windows
// runtime splits it, and wildcards matched as Windows matches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

TEST(FpbatchCommandLine, SplitsAsTheWindowsRuntimeDoes)
{
    struct Case {
        const char* line;
        std::vector<std::string> args;
        std::vector<bool> wildcard;
    } cases[] = {
        {"fpbatch.exe run a.wav", {"fpbatch.exe", "run", "a.wav"}, {false, false, false}},
        {"\"C:\\Program Files\\fpbatch.exe\" run", {"C:\\Program Files\\fpbatch.exe", "run"}, {false, false}},
        {"p \"a b.wav\"  \t c", {"p", "a b.wav", "c"}, {false, false, false}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}, {false, false}},
        {"p a\\\"b", {"p", "a\"b"}, {false, false}},
        {"p C:\\dir\\x.wav", {"p", "C:\\dir\\x.wav"}, {false, false}},
        {"p \"a\"\"b\"", {"p", "a\"b"}, {false, false}},
        {"p *.wav \"*.mp3\" d\\?.ogg \"q\"*", {"p", "*.wav", "*.mp3", "d\\?.ogg", "q*"}, {false, true, false, true, true}},
        {"p Gr\xc3\xbc\xc3\x9f" "e.wav", {"p", "Gr\xc3\xbc\xc3\x9f" "e.wav"}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<CommandLineArg> got = split_command_line(c.line);
        ASSERT_EQ(got.size(), c.args.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.args[i]);
            EXPECT_EQ(got[i].wildcard, c.wildcard[i]) << c.args[i];
        }
    }
}

TEST(FpbatchCommandLine, WildcardsMatchNamesAsWindowsDoes)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.wav", "a.wav", true},   {"*.wav", "A.WAV", true},      {"*.wav", "a.wav.txt", false},
        {"?.wav", "a.wav", true},   {"?.wav", "ab.wav", false},    {"?.wav", "\xc3\xbc.wav", true},
        {"a*b*c", "aXbYc", true},   {"a*b*c", "aXbY", false},      {"*", "anything", true},
        {"*x*", "abc", false},      {"t?st 0*.wav", "Test 01.wav", true},
        // ? is one whole character; a byte of no valid UTF-8 character is
        // one of its own, so ? never swallows the byte after it.
        {"?\xbc.wav", "\xc3\xbc.wav", false}, {"??.wav", "\xc3" "a.wav", true}, {"?a.wav", "\xe2\x82" "a.wav", false},
        {"??a.wav", "\xe2\x82" "a.wav", true}, {"?.wav", "\xed\xa0\x80.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

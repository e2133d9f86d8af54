// Reading back the JSON lines of 'fpbatch run --json' for 'fpbatch import'.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "import/json_reader.h"
#include "import/prints_jsonl.h"
#include "output/json.h"

// Checks parse_print_line, which turns one JSON line into a ParsedPrint or an error text, from
// three sides. The first test reads typical lines, the second feeds json_result's own output back
// and compares the fields, and the third gives hand-made lines that pin the reader's rules and
// error messages. Strings follow a byte rule shared with the writer: an escape below U+0100 is one
// raw byte, a higher one becomes UTF-8. The errors are compared as fragments, so the wording
// around a fragment may change but the fragment itself may not.
TEST(FpbatchPrintLines, ReadsWhatRunJsonWrites)
{
    // The two lists run in opposite directions, hexadecimal up from d198d100 and decimal down from
    // 4294967295, so the first value alone tells which list was read and that it was read from its
    // start.
    std::string hex_values, dec_values;
    for (int i = 0; i < 256; ++i) {
        char buf[16];
        // The longest item is a comma, two quotes and eight digits, 11 characters and the
        // terminator, which fits the 16 bytes.
        std::snprintf(buf, sizeof buf, "%s\"%08x\"", i ? "," : "", 0xd198d100u + static_cast<unsigned>(i));
        hex_values += buf;
        dec_values += (i ? "," : "") + std::to_string(4294967295u - static_cast<unsigned>(i));
    }
    // A refused line is judged by its error alone, so its status, path and first value are only
    // fillers. The 255-value case cuts the decimal list after its first comma, which drops one
    // number. The too-large case holds a single number yet expects the range error, so a value's
    // range is checked before the count.
    struct Case {
        const char* name;
        std::string line;
        bool ok;
        Outcome status;
        std::string path;
        std::uint32_t first_value;
        const char* error;
    } cases[] = {
        {"decimal", "{\"index\":0,\"path\":\"a.wav\",\"status\":\"done\",\"values\":[" + dec_values + "]}", true,
         Outcome::done, "a.wav", 4294967295u, ""},
        {"hex, spaces", " { \"path\" : \"a\\\\b \\u00e9\\u00c3\\u00a9 \\ud83c\\udfb5.mp3\", \"index\":3, \"status\":\"done\",\"values\":[" + hex_values + "] } ", true,
         Outcome::done, "a\\b \xe9\xc3\xa9 \xf0\x9f\x8e\xb5.mp3", 0xd198d100u, ""},
        {"failed", "{\"index\":1,\"path\":\"n.txt\",\"status\":\"failed\",\"reason\":\"no audio\",\"values\":null}", true,
         Outcome::failed, "n.txt", 0, ""},
        {"show's extra fields", "{\"index\":1,\"path\":\"s.wav\",\"status\":\"skipped\",\"code\":1,\"x\":{\"y\":[1,2.5e3,true]},\"values\":[" + dec_values + "]}", true,
         Outcome::skipped, "s.wav", 4294967295u, ""},
        {"done without values", "{\"path\":\"a\",\"status\":\"done\",\"values\":null}", false, Outcome::pending, "", 0, "without its 256"},
        {"255 values", "{\"path\":\"a\",\"status\":\"done\",\"values\":[" + dec_values.substr(dec_values.find(',') + 1) + "]}", false, Outcome::pending, "", 0, "255 numbers"},
        {"value too large", "{\"path\":\"a\",\"status\":\"done\",\"values\":[4294967296]}", false, Outcome::pending, "", 0, "above 4294967295"},
        {"negative value", "{\"path\":\"a\",\"status\":\"done\",\"values\":[-1]}", false, Outcome::pending, "", 0, "whole number"},
        {"no path", "{\"status\":\"failed\"}", false, Outcome::pending, "", 0, "no \"path\""},
        {"not json", "index 0 done a.wav", false, Outcome::pending, "", 0, "not a JSON object"},
        {"cut short", "{\"path\":\"a\",\"status\":\"fai", false, Outcome::pending, "", 0, "unterminated"},
        {"trailing text", "{\"path\":\"a\",\"status\":\"failed\"} x", false, Outcome::pending, "", 0, "after the object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedPrint p;
        std::string error;
        // An ASSERT leaves the whole test, so the cases after a wrong verdict don't run.
        ASSERT_EQ(parse_print_line(c.line, p, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.path, c.path);
        // For the failed line, whose values are null, this expects 0: the fingerprint stays zeroed
        // when nothing fills it.
        EXPECT_EQ(p.values[0], c.first_value);
    }
}

namespace {

// head must be an object left open, without a comma at its end, because the comma and the closing
// brace are added here. A head that already holds a values list gives a line with that key twice.
std::string with_values(const std::string& head, const std::string& values)
{
    return head + ",\"values\":[" + values + "]}";
}

// Gives first and then 1 to n-1, n items in all: numbers(3) is "1,1,2". Putting one odd item
// before numbers(255) therefore makes a list of the right length, 256, in which only that item can
// be at fault.
std::string numbers(int n, const char* first = "1")
{
    std::string out = first;
    for (int i = 1; i < n; ++i) out += "," + std::to_string(i);
    return out;
}

} // namespace

// What 'run --json' and 'show --json' write comes back field for field:
// every path byte (control characters, quotes, UTF-8 of each length, bytes
// that are not UTF-8, U+10FFFF, which the reader uses inside), every status
// and all 256 values, in both number forms.
TEST(FpbatchPrintLines, EveryFieldComesBackAsWritten)
{
    std::string every_byte;
    // Starts at 1 because NUL has a path of its own below. In this rising order no lead byte is
    // followed by a continuation byte, so everything from 0x80 up is stray and has to travel as an
    // escape.
    for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
    // The length 17 keeps the NUL and the text after it. The last path holds a literal backslash
    // and "u00c3", which would turn into a byte if the writer left the backslash unescaped.
    const std::string paths[] = {
        "plain/a.wav",
        every_byte,
        std::string("nul\0in the middle", 17),
        "quote \" backslash \\ slash / \b\f\n\r\t\x7f",
        "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5 \xf4\x8f\xbf\xbf",
        "latin-1 caf\xe9, cut \xe2\x82, overlong \xc0\xaf, surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80",
        "\xf4\x8f\xbf\xbf\xe9 U+10FFFF then a stray byte, \xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf twice",
        "\xc3\xa9 looks like \\u00c3\\u00a9 \xc3\x83\xc2\xa9",
    };
    for (const std::string& path : paths) {
        // The four nested loops give 8 paths x 4 outcomes x 2 number forms x 2 code settings, 128
        // lines.
        for (Outcome outcome : {Outcome::done, Outcome::failed, Outcome::skipped, Outcome::pending}) {
            for (bool hex : {false, true}) {
                for (bool with_code : {false, true}) {
                    FileResult r;
                    r.path = path;
                    r.outcome = outcome;
                    r.code = outcome == Outcome::done ? 0 : 2;
                    // Putting the path into the reason sends the same difficult bytes through a
                    // second field, with quotes around them.
                    r.reason = outcome == Outcome::done ? "" : "why: \"" + path + "\"";
                    // The cast keeps the low 32 bits of the product. As the multiplier is odd,
                    // different positions get different values, so two swapped or shifted words
                    // would be noticed. Adding the outcome changes the values from one status to
                    // the next.
                    for (std::size_t i = 0; i < r.values.size(); ++i)
                        r.values[i] = static_cast<std::uint32_t>(0x9e3779b9u * (i + 1) + static_cast<unsigned>(outcome));
                    // Sets both ends of the 32-bit range by hand, since the formula needn't reach
                    // them: zero needs padding to eight digits in hexadecimal, and 0xffffffff is
                    // the largest value the reader accepts.
                    r.values[7] = 0;
                    r.values[8] = 0xffffffffu;
                    const std::string line = json_result(42, r, JsonStyle{hex, with_code});
                    SCOPED_TRACE(line);
                    // An independent parser judges the line first, because writer and reader could
                    // share the same mistake and still agree. It also refuses raw bytes that are
                    // not UTF-8, so those must have been escaped.
                    EXPECT_TRUE(nlohmann::json::accept(line)) << "not valid JSON";

                    ParsedPrint p;
                    std::string error;
                    ASSERT_TRUE(parse_print_line(line, p, error)) << error;
                    EXPECT_EQ(p.path, r.path);
                    EXPECT_EQ(p.status, r.outcome);
                    EXPECT_EQ(p.reason, r.reason);
                    // Values are written for a done file, or for any status when the code is asked
                    // for. Otherwise the line says null and the reader leaves the fingerprint
                    // zeroed.
                    if (outcome == Outcome::done || with_code) EXPECT_EQ(p.values, r.values);
                    else EXPECT_EQ(p.values, Fingerprint{});

                    // json_string_field is a second way into the same line and must decode the
                    // path to the same bytes as parse_print_line.
                    std::string field;
                    ASSERT_TRUE(json_string_field(line, "path", field));
                    EXPECT_EQ(field, r.path);
                    ASSERT_TRUE(json_string_field(line, "status", field));
                    EXPECT_EQ(field, outcome_word(r.outcome));
                }
            }
        }
    }
}

// Lines from elsewhere: what each of the reader's rules gives, and every
// kind of malformed line refused with its reason, never a crash.
TEST(FpbatchPrintLines, ReadsForeignLinesByFpbatchsRules)
{
    // Begins with 1, which is why the cases that are read with values expect value0 to be 1.
    const std::string done = numbers(256);
    // The limit is 64 arrays inside a field, not counting the object around them: 64 pass and 65
    // are refused. The line with a million open brackets never closes them, yet its error is the
    // nesting, so depth is checked while the brackets open and not at the end.
    const std::string deep = std::string(64, '[') + std::string(64, ']');
    const std::string deeper = std::string(65, '[') + "1" + std::string(65, ']');
    // Columns count from 1 and name the last byte of the token that didn't fit. In {"path" "a"}
    // the second string fills bytes 9 to 11, so the error says column 11. The object with path a
    // and status failed is 30 bytes long, so a stray byte after it is at column 31.
    struct Case {
        const char* name;
        std::string line;
        // Also decides how the case is judged: with an error text the line must be refused, and
        // the three fields below are not looked at.
        const char* error;  // "" when the line is read
        std::string path;
        std::string reason;
        std::uint32_t value0;
    } cases[] = {
        // Strings.
        {"escapes below U+0100 are bytes", "{\"path\":\"\\u00e9\\u00C3\\u00a9\\u0000\\u0041\\u007f\",\"status\":\"failed\"}", "",
         std::string("\xe9\xc3\xa9\0A\x7f", 6), "", 0},
        {"other escapes are UTF-8", "{\"path\":\"\\u0100\\u20ac\\ud83c\\udfb5\\udbff\\udfff\",\"status\":\"failed\"}", "",
         "\xc4\x80\xe2\x82\xac\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf", "", 0},
        {"raw bytes stay as they are", "{\"path\":\"caf\xe9 \xc3\xa9 \xff\xf4\x8f\xbf\xbf\xc3\xa9\",\"status\":\"failed\"}", "",
         "caf\xe9 \xc3\xa9 \xff\xf4\x8f\xbf\xbf\xc3\xa9", "", 0},
        {"an escaped backslash before u00e9", "{\"path\":\"\\\\u00e9\",\"status\":\"failed\"}", "", "\\u00e9", "", 0},
        {"a lone surrogate", "{\"path\":\"\\ud83c\",\"status\":\"failed\"}", "lone surrogate", "", "", 0},
        {"a bad escape", "{\"path\":\"\\x41\",\"status\":\"failed\"}", "bad escape", "", "", 0},
        {"a short \\u escape", "{\"path\":\"\\u00e\",\"status\":\"failed\"}", "bad \\u escape", "", "", 0},
        {"a raw control character", "{\"path\":\"a\tb\",\"status\":\"failed\"}", "control character", "", "", 0},
        {"a raw NUL after the object", std::string("{\"path\":\"a\",\"status\":\"failed\"}\0x", 32), "NUL byte", "", "", 0},
        {"a byte that is not UTF-8 outside strings", "{\"path\":\"a\",\"status\":\"failed\"}\xe9", "at column 31", "", "", 0},
        // Duplicate keys: the last path, status and reason; a later null
        // reason or values keeps the earlier one.
        {"duplicate keys", with_values("{\"path\":\"first\",\"status\":\"failed\",\"reason\":\"r1\",\"path\":\"last\",\"reason\":null,\"status\":\"done\"", done) +
         "", "", "last", "r1", 1},
        {"values, then values null", "{\"path\":\"a\",\"status\":\"done\",\"values\":[" + done + "],\"values\":null}", "", "a", "", 1},
        {"values twice, the second short", with_values("{\"path\":\"a\",\"status\":\"done\",\"values\":[" + done + "]", numbers(3)),
         "3 numbers", "", "", 0},
        // Nesting.
        {"64 arrays deep in another field", "{\"x\":" + deep + ",\"path\":\"a\",\"status\":\"failed\"}", "", "a", "", 0},
        {"a value 65 arrays deep", "{\"x\":" + deeper + ",\"path\":\"a\",\"status\":\"failed\"}", "nesting too deep", "", "", 0},
        {"a million arrays deep", "{\"x\":" + std::string(1000000, '['), "nesting too deep", "", "", 0},
        {"nested objects", "{\"x\":{\"path\":\"inner\",\"y\":{\"status\":\"done\"}},\"path\":\"a\",\"status\":\"failed\"}", "", "a", "", 0},
        // Numbers.
        {"a number too large for a double elsewhere", "{\"x\":1e400,\"y\":[-1e999,2]," "\"z\":" + std::string(400, '9') + ",\"path\":\"a\",\"status\":\"failed\"}", "", "a", "", 0},
        {"a value too large for a double", with_values("{\"path\":\"a\",\"status\":\"done\"", "1e400," + numbers(255)), "whole number", "", "", 0},
        {"a value with 400 digits", with_values("{\"path\":\"a\",\"status\":\"done\"", std::string(400, '9') + "," + numbers(255)), "whole number", "", "", 0},
        {"a value with 11 digits", with_values("{\"path\":\"a\",\"status\":\"done\"", "12345678901," + numbers(255)), "whole number", "", "", 0},
        {"a value of 2^64", with_values("{\"path\":\"a\",\"status\":\"done\"", "18446744073709551616," + numbers(255)), "whole number", "", "", 0},
        {"a value of 2^32", with_values("{\"path\":\"a\",\"status\":\"done\"", "4294967296," + numbers(255)), "above 4294967295", "", "", 0},
        {"minus zero", with_values("{\"path\":\"a\",\"status\":\"done\"", "-0," + numbers(255)), "whole number", "", "", 0},
        {"a fraction", with_values("{\"path\":\"a\",\"status\":\"done\"", "1.0," + numbers(255)), "whole number", "", "", 0},
        {"a leading zero", with_values("{\"path\":\"a\",\"status\":\"done\"", "01," + numbers(255)), "at column", "", "", 0},
        {"a nested array in values", with_values("{\"path\":\"a\",\"status\":\"done\"", "[1]," + numbers(255)), "bad number", "", "", 0},
        {"a hex value of 7 digits", with_values("{\"path\":\"a\",\"status\":\"done\"", "\"1234567\"," + numbers(255)), "not 8 digits", "", "", 0},
        {"a hex value with a stray byte", with_values("{\"path\":\"a\",\"status\":\"done\"", "\"123456\xe9\"," + numbers(255)), "not 8 digits", "", "", 0},
        {"257 values", with_values("{\"path\":\"a\",\"status\":\"done\"", numbers(257)), "257 numbers", "", "", 0},
        // Structure.
        {"an array", "[\"path\",\"a\"]", "not a JSON object", "", "", 0},
        {"an empty line", "", "not a JSON object", "", "", 0},
        {"an empty object", "{}", "no \"path\"", "", "", 0},
        {"a path that is a number", "{\"path\":3,\"status\":\"failed\"}", "string", "", "", 0},
        {"a reason that is a number", "{\"path\":\"a\",\"status\":\"failed\",\"reason\":3}", "string", "", "", 0},
        {"values that are an object", "{\"path\":\"a\",\"status\":\"done\",\"values\":{}}", "not an array", "", "", 0},
        {"an unknown status", "{\"path\":\"a\",\"status\":\"fine\"}", "unknown status 'fine'", "", "", 0},
        {"a trailing comma", "{\"path\":\"a\",\"status\":\"failed\",}", "at column 31", "", "", 0},
        {"a missing colon", "{\"path\" \"a\"}", "expected ':' at column 11", "", "", 0},
        {"a CR line end", "{\"path\":\"a\",\"status\":\"failed\"}\r", "", "a", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedPrint p;
        std::string error;
        // Oversized numbers fail in two ways. 4294967296 has ten digits and is reported as above
        // 4294967295, while 12345678901, with eleven, is already refused as not a whole number, as
        // are 2^64 and 1e400. In fields other than values such numbers are accepted, because
        // nothing needs their value.
        const bool ok = parse_print_line(c.line, p, error);
        // Tests the first character, which is the terminator when the text is empty.
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // The checks of a refused line are EXPECTs, so a wrong message doesn't keep the later
            // cases from running.
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.reason, c.reason);
        EXPECT_EQ(p.values[0], c.value0);
    }
    // Columns count the bytes of the line as it is, whatever the reader
    // does with them on the way.
    for (const auto& [line, plain] : {std::pair<std::string, std::string>{"{\"path\":\"\xe9\xe9\",\"status\":nope}", "{\"path\":\"aa\",\"status\":nope}"},
                                      {"{\"path\":\"\\u00e9\xf4\x8f\xbf\xbf\",\"status\":nope}", "{\"path\":\"\\u0041\xf0\x9f\x8e\xb5\",\"status\":nope}"},
                                      {"{\"path\":\"\\udbff\\udfff\",\"x\":[1,]}", "{\"path\":\"\\ud83c\\udfb5\",\"x\":[1,]}"}}) {
        // The two lines of a pair have equal byte lengths and differ only inside the path: two
        // stray bytes against "aa", or twelve characters of one surrogate pair against twelve of
        // another. The fault comes after the path, so a reader that counted its converted text
        // would give different columns.
        ParsedPrint p;
        std::string error, plain_error;
        EXPECT_FALSE(parse_print_line(line, p, error));
        EXPECT_FALSE(parse_print_line(plain, p, plain_error));
        // Makes sure there is a column to compare, as two equal messages without one would pass
        // the check below.
        EXPECT_NE(error.find(" at column "), std::string::npos) << error;
        // Compares the whole message, so the reason must agree as well as the position.
        EXPECT_EQ(error, plain_error);
    }
    // The first string among duplicate keys, for --resume.
    std::string v;
    // Differs from parse_print_line on the same keys: here the number is passed over and the first
    // string, "second", wins, while parse_print_line refuses a path that is a number and takes the
    // last of several strings.
    ASSERT_TRUE(json_string_field("{\"path\":1,\"path\":\"second\",\"path\":\"third\"}", "path", v));
    EXPECT_EQ(v, "second");
}

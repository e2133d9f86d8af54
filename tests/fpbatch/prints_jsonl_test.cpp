// Reading back the JSON lines of 'fpbatch run --json' for 'fpbatch import'.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "json/prints_jsonl.h"

// Parses one JSON line at a time with parse_print_line and checks either the status, path and
// first value it yields, or a fragment of the error it reports. Two lists of 256 numbers are built
// first, one as quoted hex and one as plain decimals, and the case table splices them into its
// lines. The loop gives each case a fresh ParsedPrint and error text. A case expected to fail ends
// after its error check, so its status, path and first value in the table are not compared.
TEST(FpbatchPrintLines, ReadsWhatRunJsonWrites)
{
    std::string hex_values, dec_values;
    // The two lists run in opposite directions, hex up from d198d100 to d198d1ff and decimal down
    // from 4294967295 to 4294967040, so the first value shows which list was read and that it
    // starts at the right end.
    for (int i = 0; i < 256; ++i) {
        char buf[16];
        // The longest piece is a comma, two quotes, eight digits and the terminating NUL, 12
        // bytes, so it fits in buf.
        std::snprintf(buf, sizeof buf, "%s\"%08x\"", i ? "," : "", 0xd198d100u + static_cast<unsigned>(i));
        hex_values += buf;
        dec_values += (i ? "," : "") + std::to_string(4294967295u - static_cast<unsigned>(i));
    }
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
        // A wrong verdict ends the whole test here, so the checks below run just for a line that
        // was judged as expected.
        ASSERT_EQ(parse_print_line(c.line, p, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.path, c.path);
        // For the failed case, whose values are null, this requires the first value to be 0.
        EXPECT_EQ(p.values[0], c.first_value);
    }
}

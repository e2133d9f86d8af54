// JSON text as fpbatch writes it (json/json.h): strings escaped, comparison
// and result objects, and string fields read back from a line.
#include <gtest/gtest.h>

#include <string>

#include "import/json_reader.h"
#include "output/json.h"

// Compares the JSON writers with exact expected text, then sends lines from json_result back
// through json_string_field. The two directions hold each other to one rule: a byte that isn't
// part of valid UTF-8 is written as an escape below U+0100, and such an escape is read back as
// that single byte. A path therefore survives the trip unchanged even when it isn't text in a
// known encoding. A change to the escaping has to be made in writer and reader together.
TEST(FpbatchJson, StringsAreEscapedIntoValidJson)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain/path.mp3", "\"plain/path.mp3\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("\0\b\f", 3), "\"\\u0000\\u0008\\u000c\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        // Bytes that are not UTF-8 are read as Latin-1.
        {"caf\xe9", "\"caf\\u00e9\""},
        {"\xc3", "\"\\u00c3\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},          // overlong
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(FpbatchJson, ComparisonObjectsKeepTheirFieldsAndSixDecimals)
{
    Comparison c;
    // 2422 / 8192 = 0.2956543 is written as 0.295654, and 2389 / 8160 = 0.2927696 rounds up to
    // 0.292770.
    c.direct = BitErrors{0, 2422, 8192};
    c.best = BitErrors{-1, 2389, 8160};
    c.b_content = false;
    c.verdict = "possibly the same recording";
    EXPECT_EQ(json_comparison("a.mp3", "b\xe9.m4a", c),
              "{\"a\":\"a.mp3\",\"b\":\"b\\u00e9.m4a\",\"a_content\":true,\"b_content\":false,\"rate\":0.295654,"
              "\"differing\":2422,\"compared\":8192,\"best_offset\":-1,\"best_offset_ms\":-11.632653,"
              "\"best_rate\":0.292770,\"best_differing\":2389,\"best_compared\":8160,"
              "\"verdict\":\"possibly the same recording\",\"status\":\"compared\"}");
    EXPECT_EQ(json_comparison_failure("a", "b", "b", "too short"),
              "{\"a\":\"a\",\"b\":\"b\",\"status\":\"failed\",\"failed\":\"b\",\"reason\":\"too short\"}");
    // A null side is written as a bare null, not as the string "null".
    EXPECT_EQ(json_comparison_failure("a", "b", nullptr, "x"),
              "{\"a\":\"a\",\"b\":\"b\",\"status\":\"failed\",\"failed\":null,\"reason\":\"x\"}");
}

TEST(FpbatchJson, ResultObjectsCarryValuesOnlyWhenThereAreSome)
{
    FileResult done;
    done.path = "a.wav";
    done.outcome = Outcome::done;
    done.code = 0;
    // 0xdeadbeef is 3735928559, above the signed 32-bit range, so a signed conversion would show
    // up as a negative number.
    done.values[0] = 0xdeadbeefu;
    done.values[255] = 1;
    std::string numbers = json_result(3, done, JsonStyle{});
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(numbers.rfind("{\"index\":3,\"path\":\"a.wav\",\"status\":\"done\",\"content\":false,\"values\":[3735928559,0,", 0), 0u)
        << numbers;
    EXPECT_NE(numbers.find(",0,1]}"), std::string::npos) << numbers;
    std::string hex = json_result(3, done, JsonStyle{true, true});
    EXPECT_NE(hex.find("\"code\":0,\"content\":false,\"values\":[\"deadbeef\",\"00000000\","), std::string::npos) << hex;

    FileResult failed;
    failed.path = "b.wav";
    failed.outcome = Outcome::failed;
    failed.reason = "the worker died from signal 9";
    EXPECT_EQ(json_result(0, failed, JsonStyle{}),
              "{\"index\":0,\"path\":\"b.wav\",\"status\":\"failed\",\"reason\":\"the worker died from "
              "signal 9\",\"values\":null}");
}

TEST(FpbatchJson, StringFieldsReadBackWhatJsonStringWrote)
{
    // The length 8 counts the NUL inside the string.
    const std::string cases[] = {
        "plain", "", "quote \" backslash \\ slash /", "tab\tnew\nline\r", std::string("nul\0byte", 8),
        "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5", "latin-1 \xe9 and \x96 stray", "\x7f\x01",
    };
    for (const std::string& s : cases) {
        SCOPED_TRACE(s);
        FileResult r;
        r.path = s;
        r.outcome = Outcome::failed;
        r.reason = "why, \"quoted\"";
        std::string line = json_result(7, r, JsonStyle{});
        std::string back;
        ASSERT_TRUE(json_string_field(line, "path", back)) << line;
        EXPECT_EQ(back, s);
        ASSERT_TRUE(json_string_field(line, "reason", back));
        EXPECT_EQ(back, r.reason);
    }
    // Escapes other programs write, and lines that are not complete objects.
    std::string v;
    // The brace inside the nested string must not end the object early.
    EXPECT_TRUE(json_string_field("{\"a\":[1,{\"b\":\"}\"}],\"path\":\"\\u00e9\\ud83c\\udfb5\\u20ac\"}", "path", v));
    EXPECT_EQ(v, "\xe9\xf0\x9f\x8e\xb5\xe2\x82\xac");
    // A finished path isn't enough: without the closing brace the line is refused, so a line cut
    // off while being written isn't taken as a result.
    for (const char* bad : {"{\"path\":\"cut", "{\"path\":\"x\"", "{\"path\":\"x\"} trailing", "{\"other\":\"x\"}",
                            "{\"path\":3}", "", "[\"path\",\"x\"]"})
        EXPECT_FALSE(json_string_field(bad, "path", v)) << bad;
}

// Unit tests of fpbatch's pieces that need no worker: fingerprint
// comparison, JSON text, batch planning and the progress line.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/format.h"
#include "json/json.h"
#include "library/bit_errors.h"
#include "run/progress.h"
#include "run/runner.h"

namespace {

Fingerprint random_print(std::uint32_t seed)
{
    std::mt19937 gen(seed);
    Fingerprint f;
    for (auto& v : f) v = static_cast<std::uint32_t>(gen());
    return f;
}

// b[i + shift] = a[i]; the words shifted in from outside are random.
Fingerprint shifted(const Fingerprint& a, int shift, std::uint32_t seed)
{
    Fingerprint b = random_print(seed);
    const int n = static_cast<int>(a.size());
    for (int i = 0; i < n; ++i)
        if (i + shift >= 0 && i + shift < n) b[static_cast<std::size_t>(i + shift)] = a[static_cast<std::size_t>(i)];
    return b;
}

} // namespace

TEST(FpbatchCompare, FindsTheRateAndTheBestOffset)
{
    const Fingerprint a = random_print(1);
    Fingerprint inverted = a;
    for (auto& v : inverted) v = ~v;
    Fingerprint one_bit = a;
    one_bit[100] ^= 0x10u;

    struct Case {
        const char* name;
        Fingerprint b;
        double rate_at_0_low, rate_at_0_high;
        int best_offset;
        double best_rate;  // exact, or < 0 for "between 0.4 and 0.6"
    } cases[] = {
        {"identical", a, 0.0, 0.0, 0, 0.0},
        {"one bit", one_bit, 1.0 / 8192, 1.0 / 8192, 0, 1.0 / 8192},
        {"inverted", inverted, 1.0, 1.0, 0, -1.0},
        {"b starts 5 words later", shifted(a, 5, 2), 0.4, 0.6, 5, 0.0},
        {"b starts 32 words earlier", shifted(a, -32, 3), 0.4, 0.6, -32, 0.0},
        {"unrelated", random_print(4), 0.4, 0.6, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitErrors direct = bit_errors_at(a, c.b, 0);
        EXPECT_EQ(direct.compared, 256u * 32u);
        EXPECT_GE(error_rate(direct), c.rate_at_0_low);
        EXPECT_LE(error_rate(direct), c.rate_at_0_high);
        BitErrors best = best_alignment(a, c.b);
        if (c.best_rate >= 0) {
            EXPECT_EQ(best.offset, c.best_offset);
            EXPECT_DOUBLE_EQ(error_rate(best), c.best_rate);
            EXPECT_EQ(best.compared, (256u - static_cast<unsigned>(std::abs(c.best_offset))) * 32u);
        } else {
            EXPECT_GT(error_rate(best), 0.4);
        }
    }
}

TEST(FpbatchCompare, EqualRatesPreferTheOffsetNearestZero)
{
    // A constant fingerprint matches itself at every offset.
    Fingerprint a;
    a.fill(0x12345678u);
    EXPECT_EQ(best_alignment(a, a).offset, 0);
    EXPECT_EQ(best_alignment(a, a).differing, 0u);
}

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
    EXPECT_EQ(json_comparison_failure("a", "b", nullptr, "x"),
              "{\"a\":\"a\",\"b\":\"b\",\"status\":\"failed\",\"failed\":null,\"reason\":\"x\"}");
}

TEST(FpbatchJson, ResultObjectsCarryValuesOnlyWhenThereAreSome)
{
    FileResult done;
    done.path = "a.wav";
    done.outcome = Outcome::done;
    done.code = 0;
    done.values[0] = 0xdeadbeefu;
    done.values[255] = 1;
    std::string numbers = json_result(3, done, JsonStyle{});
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

TEST(FpbatchPlan, BatchesHoldAtMostFiftyAndKeepEveryWorkerBusy)
{
    for (std::size_t files : {1u, 2u, 5u, 49u, 50u, 51u, 130u, 1000u, 100000u}) {
        for (unsigned jobs : {1u, 4u, 15u, 64u}) {
            SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(jobs) + " jobs");
            std::vector<std::size_t> sizes = plan_batches(files, jobs, 0);
            std::size_t sum = 0;
            for (std::size_t s : sizes) {
                EXPECT_GE(s, 1u);
                EXPECT_LE(s, static_cast<std::size_t>(MAX_RECORDS));
                EXPECT_LE(s, sizes.back() + 1) << "uneven batches";
                sum += s;
            }
            EXPECT_EQ(sum, files);
            EXPECT_GE(sizes.size(), std::min<std::size_t>(files, jobs));
            // No more batches than needed: each start loads the plugin.
            EXPECT_LE(sizes.size(), std::max<std::size_t>((files + 49) / 50, jobs));
        }
    }
    EXPECT_EQ(plan_batches(7, 4, 3), (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(plan_batches(7, 4, 80), (std::vector<std::size_t>{7}));
    EXPECT_TRUE(plan_batches(0, 4, 0).empty());
}

TEST(FpbatchProgress, LineFitsTheTerminalAndShowsTheCounts)
{
    RunProgress p;
    p.total = 300;
    p.finished = 120;
    p.failed = 7;
    p.elapsed_ms = 4000;
    for (int columns = 2; columns <= 200; ++columns) {
        std::string line = progress_line(p, columns);
        EXPECT_LT(static_cast<int>(line.size()), columns) << columns;
    }
    p.running = 4;
    std::string wide = progress_line(p, 120);
    EXPECT_EQ(wide.find('['), 0u) << wide;
    for (const char* part : {"120/300 files, 7 failed", "4 running", "0:04 elapsed", "30.0 files/s", "0:06 left"})
        EXPECT_NE(wide.find(part), std::string::npos) << part << " in " << wide;
    // An 80-column terminal still gets a bar and the time left.
    std::string narrow = progress_line(p, 80);
    EXPECT_EQ(narrow.find('['), 0u) << narrow;
    EXPECT_NE(narrow.find("0:06 left"), std::string::npos) << narrow;
    p.finished = 0;
    EXPECT_NE(progress_line(p, 120).find("--:-- left"), std::string::npos);
}

TEST(FpbatchJson, StringFieldsReadBackWhatJsonStringWrote)
{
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
    EXPECT_TRUE(json_string_field("{\"a\":[1,{\"b\":\"}\"}],\"path\":\"\\u00e9\\ud83c\\udfb5\\u20ac\"}", "path", v));
    EXPECT_EQ(v, "\xe9\xf0\x9f\x8e\xb5\xe2\x82\xac");
    for (const char* bad : {"{\"path\":\"cut", "{\"path\":\"x\"", "{\"path\":\"x\"} trailing", "{\"other\":\"x\"}",
                            "{\"path\":3}", "", "[\"path\",\"x\"]"})
        EXPECT_FALSE(json_string_field(bad, "path", v)) << bad;
}

TEST(FpbatchCompare, FingerprintsWithoutContentAreRecognised)
{
    const Fingerprint varied = random_print(9);
    auto mostly = [&](std::uint32_t word, int same) {
        Fingerprint f = varied;
        for (int i = 0; i < same; ++i) f[static_cast<std::size_t>(i * 256 / same)] = word;
        return f;
    };
    Fingerprint zero{};
    struct Case {
        const char* name;
        Fingerprint f;
        bool content;
    } cases[] = {
        {"all zero (silence)", zero, false},
        {"one constant word", mostly(0x5555aaaau, 256), false},
        {"a click in silence", mostly(0, 250), false},
        {"231 of 256 the same", mostly(0, 231), false},
        {"230 of 256 the same", mostly(0, 230), true},
        {"half silence", mostly(0, 128), true},
        {"audio", varied, true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_content(c.f), c.content) << c.name;
    EXPECT_EQ(std::string(compare_prints(zero, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, varied).verdict), "same recording");
}

TEST(FpbatchCompare, LinesNameTheOffsetOnceAndWhatTheVerdictRestsOn)
{
    const Fingerprint a = random_print(21);
    struct Case {
        const char* name;
        Fingerprint b;
        std::vector<std::string> lines;  // after the A: and B: lines
    } cases[] = {
        {"same",
         a,
         {"bit error rate at offset 0:  0.0000  (0 of 8192 bits differ)",
          "verdict: same recording  (rate 0.0000 at offset 0; no offset within 32 is lower)"}},
        {"one later",
         shifted(a, 1, 5),
         {"", "bit error rate at offset +1: 0.0000  (0 of 8160 bits differ; B's audio 1 sub-fingerprint (about 12 ms) later)",
          "verdict: same recording  (rate 0.0000 at the best offset, +1)"}},
        {"four earlier",
         shifted(a, -4, 6),
         {"", "bit error rate at offset -4: 0.0000  (0 of 8064 bits differ; B's audio 4 sub-fingerprints (about 47 ms) earlier)",
          "verdict: same recording  (rate 0.0000 at the best offset, -4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = comparison_lines("x", "y", compare_prints(a, c.b));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "A: x");
        EXPECT_EQ(lines[1], "B: y");
        ASSERT_EQ(lines.size() - 2, c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            if (!c.lines[i].empty()) EXPECT_EQ(lines[i + 2], c.lines[i]);
    }
    // Against silence there is no verdict, whatever the rates.
    EXPECT_EQ(comparison_lines("x", "y", compare_prints(a, Fingerprint{})).back(),
              "verdict: no content to compare  (B has no content: silent or constant audio)");
}

TEST(FpbatchSummary, OneLineSaysWhatTheRunDid)
{
    struct Case {
        RunSummary s;
        const char* line;
    } cases[] = {
        {{3, 3, 1, 0, 0, "", 200, false, false}, "3 files, 1 failed, 0.2 s, 15.0 files/s"},
        {{1, 1, 0, 1, 0, "", 100, false, false}, "1 file, 0 failed, 1 without content, 0.1 s, 10.0 files/s"},
        {{5270, 5270, 12, 0, 0, "", 125000, false, false}, "5270 files, 12 failed, 2:05, 42.2 files/s"},
        {{4, 4, 0, 0, 96, "out.jsonl", 4000, false, false},
         "4 files, 0 failed, 4.0 s, 1.0 files/s; 96 files were already in 'out.jsonl'"},
        {{527, 120, 3, 0, 0, "", 4100, true, false},
         "interrupted after 120 of 527 files (3 failed), 4.1 s; workers stopped, temporary files removed"},
        {{10, 2, 0, 0, 0, "", 3723000, false, true},
         "standard output was closed after 2 of 10 files (0 failed), 1:02:03; workers stopped, temporary files "
         "removed"},
    };
    for (const Case& c : cases) EXPECT_EQ(summary_line(c.s), c.line);
}

TEST(FpbatchArguments, OptionsAreNamedAsWritten)
{
    const std::vector<OptionSpec> specs = {{"jobs", 'j', true}, {"json", 0, false}, {"null", '0', false}};
    struct Case {
        Args args;
        const char* error;   // "" when the command line is good
        const char* items;   // name=value;... for a good one
    } cases[] = {
        {{"-j"}, "option '-j' needs a value", ""},
        {{"--jobs"}, "option '--jobs' needs a value", ""},
        {{"--json=yes"}, "option '--json' takes no value", ""},
        {{"-x"}, "unknown option '-x'", ""},
        {{"--jsn"}, "unknown option '--jsn'", ""},
        {{"-0x"}, "unknown option '-0x'", ""},
        {{"-j4", "--jobs=5", "-j", "6", "a"}, "", "jobs=4;jobs=5;jobs=6;=a;"},
        {{"-", "-0", "--", "-j", "--json"}, "", "=-;null=;=-j;=--json;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<Item> items;
        bool help = false;
        std::string error;
        bool ok = split_items(c.args, specs, items, help, error);
        EXPECT_EQ(ok, !*c.error);
        EXPECT_EQ(error, c.error);
        if (!ok) continue;
        std::string got;
        for (const Item& it : items) got += it.name + "=" + it.value + ";";
        EXPECT_EQ(got, c.items);
    }
}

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
    };
    for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

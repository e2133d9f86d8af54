// Unit tests of fpbatch's pieces that need no worker: fingerprint
// comparison, JSON text, batch planning, the progress line, and reading
// lines and paths that come from outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/format.h"
#include "json/json.h"
#include "json/prints_jsonl.h"
#include "match/bit_errors.h"
#include "run/file_identity.h"
#include "run/file_list.h"
#include "run/gone_files.h"
#include "run/line_reader.h"
#include "run/paths.h"
#include "run/progress.h"
#include "run/resume.h"
#include "run/runner.h"
#include "support/test_files.h"

namespace {

// Fills the words from a generator with a fixed seed. The sequence of std::mt19937 is laid down by
// the standard, so a seed gives the same fingerprint on any platform. Two different seeds give
// words that differ in about half their bits, which is what the 0.4 to 0.6 ranges below rest on.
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
    // Start from random words, not zeros: words that the copy leaves untouched must look like
    // unrelated sound. Zero words would count as silence and be left out of a comparison.
    Fingerprint b = random_print(seed);
    const int n = static_cast<int>(a.size());
    // With shift 5, b[5] = a[0] up to b[255] = a[250], and b[0] to b[4] stay random. With shift
    // -32, b[0] = a[32] up to b[223] = a[255], and the last 32 words stay random.
    for (int i = 0; i < n; ++i)
        if (i + shift >= 0 && i + shift < n) b[static_cast<std::size_t>(i + shift)] = a[static_cast<std::size_t>(i)];
    return b;
}

} // namespace

// Compares one fingerprint with several variants twice: directly at offset 0 with bit_errors_at,
// and over the range of offsets with best_alignment. A shifted copy shows why both are needed: it
// looks unrelated at offset 0 and is exact at its own offset.
TEST(FpbatchCompare, FindsTheRateAndTheBestOffset)
{
    const Fingerprint a = random_print(1);
    Fingerprint inverted = a;
    for (auto& v : inverted) v = ~v;
    Fingerprint one_bit = a;
    // Flips a single bit, so the expected rate is 1 of 256 * 32 = 8192 bits. 1/8192 is a power of
    // two and has no rounding error, so the low and high bounds can be the same number.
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
        // The count is in bits, not words: 256 words of 32 bits, 8192 in all, since at offset 0
        // the two fingerprints overlap completely.
        EXPECT_EQ(direct.compared, 256u * 32u);
        EXPECT_GE(error_rate(direct), c.rate_at_0_low);
        EXPECT_LE(error_rate(direct), c.rate_at_0_high);
        BitErrors best = best_alignment(a, c.b);
        if (c.best_rate >= 0) {
            EXPECT_EQ(best.offset, c.best_offset);
            EXPECT_DOUBLE_EQ(error_rate(best), c.best_rate);
            // Only words that face each other count. At offset 5 that is 251 words or 8032 bits,
            // at offset -32 it is 224 words or 7168 bits. The sign of the offset makes no
            // difference here.
            EXPECT_EQ(best.compared, (256u - static_cast<unsigned>(std::abs(c.best_offset))) * 32u);
        } else {
            // For these cases the winning offset depends on chance, so it is not checked. The
            // inverted copy has rate 1.0 at offset 0, yet other offsets give about one half, and
            // the lowest of many such rates lies a little under 0.5. Hence the lower bound of 0.4.
            EXPECT_GT(error_rate(best), 0.4);
        }
    }
}

TEST(FpbatchCompare, EqualRatesPreferTheOffsetNearestZero)
{
    // A constant fingerprint matches itself at every offset.
    Fingerprint a;
    // With equal words the rate is 0 at any offset, so only the tie rule decides. A search that
    // kept the first or the last of equal rates would report one end of its range instead of 0.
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
    // The members are offset, differing bits and compared bits. The rates are derived from them:
    // 2422 / 8192 = 0.295654 and 2389 / 8160 = 0.292770. The 8160 bits are the 255 words that
    // still overlap at offset -1.
    c.direct = BitErrors{0, 2422, 8192};
    c.best = BitErrors{-1, 2389, 8160};
    // Only B's flag is set. The "a_content":true expected below comes from the default of
    // Comparison.
    c.b_content = false;
    c.verdict = "possibly the same recording";
    // The path of B holds a stray byte 0xE9, so this also checks that paths go through the same
    // escaping as json_string. One step of offset is 11.632653 ms, and its sign is kept in
    // best_offset_ms.
    EXPECT_EQ(json_comparison("a.mp3", "b\xe9.m4a", c),
              "{\"a\":\"a.mp3\",\"b\":\"b\\u00e9.m4a\",\"a_content\":true,\"b_content\":false,\"rate\":0.295654,"
              "\"differing\":2422,\"compared\":8192,\"best_offset\":-1,\"best_offset_ms\":-11.632653,"
              "\"best_rate\":0.292770,\"best_differing\":2389,\"best_compared\":8160,"
              "\"verdict\":\"possibly the same recording\",\"status\":\"compared\"}");
    // The third argument tells which side failed and is written as a string. A null pointer, as in
    // the next call, becomes a JSON null instead of a quoted word.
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
    // Two words are set and the other 254 stay zero. So many equal words make has_content say no,
    // which is why "content":false is expected although the file is done.
    done.values[0] = 0xdeadbeefu;
    done.values[255] = 1;
    std::string numbers = json_result(3, done, JsonStyle{});
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    // 3735928559 is 0xdeadbeef in decimal.
    EXPECT_EQ(numbers.rfind("{\"index\":3,\"path\":\"a.wav\",\"status\":\"done\",\"content\":false,\"values\":[3735928559,0,", 0), 0u)
        << numbers;
    // values[255] must come out as the last element, directly before the closing brackets, so
    // neither the end of the array nor its order can slip unnoticed.
    EXPECT_NE(numbers.find(",0,1]}"), std::string::npos) << numbers;
    // With both style flags on, the words are strings of eight hex digits, padded with zeros
    // ("00000000"), and the object also carries the code. The default style above has neither.
    std::string hex = json_result(3, done, JsonStyle{true, true});
    EXPECT_NE(hex.find("\"code\":0,\"content\":false,\"values\":[\"deadbeef\",\"00000000\","), std::string::npos) << hex;

    FileResult failed;
    failed.path = "b.wav";
    failed.outcome = Outcome::failed;
    failed.reason = "the worker died from signal 9";
    // A failed file gets its reason and a null instead of an array. A reader can thus tell it from
    // a fingerprint of zeros.
    EXPECT_EQ(json_result(0, failed, JsonStyle{}),
              "{\"index\":0,\"path\":\"b.wav\",\"status\":\"failed\",\"reason\":\"the worker died from "
              "signal 9\",\"values\":null}");
}

// Checks the plan by its properties instead of by fixed lists. The third argument is the batch
// size asked for, and 0 leaves the size to plan_batches.
TEST(FpbatchPlan, BatchesHoldAtMostFiftyAndKeepEveryWorkerBusy)
{
    // The counts lie around the points where the plan changes: fewer files than jobs, and just
    // below, at and above a full batch of 50.
    for (std::size_t files : {1u, 2u, 5u, 49u, 50u, 51u, 130u, 1000u, 100000u}) {
        for (unsigned jobs : {1u, 4u, 15u, 64u}) {
            SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(jobs) + " jobs");
            std::vector<std::size_t> sizes = plan_batches(files, jobs, 0);
            std::size_t sum = 0;
            for (std::size_t s : sizes) {
                EXPECT_GE(s, 1u);
                EXPECT_LE(s, static_cast<std::size_t>(MAX_RECORDS));
                // A batch may be at most one file larger than the last one. Without this a plan
                // such as 50, 50, 29, 1 for 130 files would pass the other checks and leave one
                // worker idle early.
                EXPECT_LE(s, sizes.back() + 1) << "uneven batches";
                sum += s;
            }
            EXPECT_EQ(sum, files);
            // With fewer files than jobs there is one batch per file; otherwise there are at least
            // as many batches as jobs.
            EXPECT_GE(sizes.size(), std::min<std::size_t>(files, jobs));
            // No more batches than needed: each start loads the plugin.
            EXPECT_LE(sizes.size(), std::max<std::size_t>((files + 49) / 50, jobs));
        }
    }
    // A size given by the caller is used as it is: full batches of 3 and then the rest, neither
    // evened out nor fitted to the 4 jobs. A size above the number of files gives one batch, and
    // no files give no batch at all.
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
    // The line must stay shorter than the width, not just equal to it, because a terminal may wrap
    // once its last column is written, and a wrapped line cannot be redrawn in place. The loop
    // also covers widths too small for most of the parts.
    for (int columns = 2; columns <= 200; ++columns) {
        std::string line = progress_line(p, columns);
        EXPECT_LT(static_cast<int>(line.size()), columns) << columns;
    }
    p.running = 4;
    std::string wide = progress_line(p, 120);
    EXPECT_EQ(wide.find('['), 0u) << wide;
    // 120 files in 4000 ms are 30.0 files/s, and the 180 files left take 6 s at that rate. The
    // failed files are part of the 120 finished ones.
    for (const char* part : {"120/300 files, 7 failed", "4 running", "0:04 elapsed", "30.0 files/s", "0:06 left"})
        EXPECT_NE(wide.find(part), std::string::npos) << part << " in " << wide;
    // An 80-column terminal still gets a bar and the time left.
    std::string narrow = progress_line(p, 80);
    EXPECT_EQ(narrow.find('['), 0u) << narrow;
    EXPECT_NE(narrow.find("0:06 left"), std::string::npos) << narrow;
    // With nothing finished there is no rate to divide by, so the time left is shown as dashes
    // instead of a number.
    p.finished = 0;
    EXPECT_NE(progress_line(p, 120).find("--:-- left"), std::string::npos);
}

// Sends strings through json_result and back through json_string_field, the path a name takes when
// a later run reads an earlier output. The bytes must come back unchanged, even those that are not
// UTF-8, or a finished file would not be recognised by its name.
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
        // An ASSERT, since the comparison after it would otherwise look at a value that was never
        // read.
        ASSERT_TRUE(json_string_field(line, "path", back)) << line;
        EXPECT_EQ(back, s);
        ASSERT_TRUE(json_string_field(line, "reason", back));
        EXPECT_EQ(back, r.reason);
    }
    // Escapes other programs write, and lines that are not complete objects.
    std::string v;
    EXPECT_TRUE(json_string_field("{\"a\":[1,{\"b\":\"}\"}],\"path\":\"\\u00e9\\ud83c\\udfb5\\u20ac\"}", "path", v));
    EXPECT_EQ(v, "\xe9\xf0\x9f\x8e\xb5\xe2\x82\xac");
    // In the second and third texts the field itself is readable, but the object is cut short or
    // followed by more text. They are refused as well, so a line that was only partly written does
    // not count. A missing key and a value that is not a string also give false.
    for (const char* bad : {"{\"path\":\"cut", "{\"path\":\"x\"", "{\"path\":\"x\"} trailing", "{\"other\":\"x\"}",
                            "{\"path\":3}", "", "[\"path\",\"x\"]"})
        EXPECT_FALSE(json_string_field(bad, "path", v)) << bad;
}

TEST(FpbatchCompare, FingerprintsWithoutContentAreRecognised)
{
    const Fingerprint varied = random_print(9);
    auto mostly = [&](std::uint32_t word, int same) {
        Fingerprint f = varied;
        // Spreads the copies of the word evenly. The step 256 / same is at least 1, so the indices
        // differ and exactly that many words are set: 128 copies land on every second word. The
        // words left over are random and hardly ever equal to it.
        for (int i = 0; i < same; ++i) f[static_cast<std::size_t>(i * 256 / same)] = word;
        return f;
    };
    Fingerprint zero{};
    // The limit lies at nine tenths of the words: 0.9 * 256 = 230.4, so 231 equal words mean no
    // content and 230 still count as content. Which word is repeated does not matter, and the
    // equal words need not be next to each other.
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
    // Two silent fingerprints agree in all bits, so going by the rate alone they would be called
    // the same recording. The content check has to win over the rate, also when only one side is
    // silent.
    EXPECT_EQ(std::string(compare_prints(zero, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, zero).verdict), NO_CONTENT_VERDICT);
    EXPECT_EQ(std::string(compare_prints(varied, varied).verdict), "same recording");
}

namespace {

// a's first words, then zero words (digital silence).
Fingerprint sound_then_silence(const Fingerprint& a, int words)
{
    // The braces set the words to zero, and the copy then replaces the first ones. The count must
    // lie between 0 and 256.
    Fingerprint b{};
    std::copy(a.begin(), a.begin() + words, b.begin());
    return b;
}

} // namespace

TEST(FpbatchCompare, LinesNameTheOffsetOnceAndWhatTheVerdictRestsOn)
{
    const Fingerprint a = random_print(21);
    // The bit counts follow from the overlap: 255 words are 8160 bits, 252 are 8064, and 100 words
    // with sound are 3200. One step of about 11.63 ms rounds to 12 ms, four to 47 ms. With 40
    // words of sound, fewer than the 64 needed, nothing is compared and the rate reads 1.0000 of 0
    // bits. A second rate line appears only when the best offset is not 0.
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
        // B's sound ends, then silence: only the words with sound count.
        {"100 words, then silence",
         sound_then_silence(a, 100),
         {"bit error rate at offset 0:  0.0000  (0 of 3200 bits differ)",
          "verdict: same recording  (rate 0.0000 at offset 0; no offset within 32 is lower)"}},
        {"40 words, then silence",
         sound_then_silence(a, 40),
         {"bit error rate at offset 0:  1.0000  (0 of 0 bits differ)",
          "verdict: too little sound to compare  (fewer than 64 sub-fingerprints with sound on both sides face each other)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = comparison_lines("x", "y", compare_prints(a, c.b));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "A: x");
        EXPECT_EQ(lines[1], "B: y");
        // Must stop the test when the counts differ, because the loop below indexes both lists
        // with the same range.
        ASSERT_EQ(lines.size() - 2, c.lines.size());
        // An empty expected line stands for a line that must be there but whose text is not
        // checked. It is the rate at offset 0 of a shifted copy, which depends on the random
        // words.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            if (!c.lines[i].empty()) EXPECT_EQ(lines[i + 2], c.lines[i]);
    }
    // Against silence there is no verdict, whatever the rates.
    EXPECT_EQ(comparison_lines("x", "y", compare_prints(a, Fingerprint{})).back(),
              "verdict: no content to compare  (B has no content: silent or constant audio)");
}

namespace {

// A name back from its visible form, read left to right: \xNN is that
// byte, \uNNNN that character in UTF-8, any other backslash a backslash.
std::string read_back(const std::string& shown)
{
    // Reads exactly n hex digits starting at the given place. It returns false when the text ends
    // too soon or a character is no hex digit. The value may then be half built, so it is used
    // only after a true result. "1b" gives 1, then 1 * 16 + 11 = 27.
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
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // in the next test, so the byte is made unsigned first.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) return true;
            // Steps over the rest of the character. Its continuation bytes, looked at on their
            // own, would be taken for stray ones. The loop adds the last 1.
            i += len - 1;
        }
    }
    // The first three marks stand for the C1 range with its two ends and CSI; the others turn text
    // direction. A plain byte search is enough here, because the text is known to be valid UTF-8
    // by now, where a match cannot begin in the middle of a character.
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
        // If two names had the same visible form, reading that form back could match only one of
        // them. Getting the raw name back therefore proves that the forms differ, without
        // comparing pairs.
        EXPECT_EQ(read_back(shown), c.raw) << "two names would look the same";
    }
    // ESC and the text of its escape, a newline and a Windows folder's "\n"
    // look different.
    EXPECT_NE(visible_text("\x1b"), visible_text("\\x1b"));
    // The newline shows as a\x0ab, while the folder's backslash and n stay as they are.
    EXPECT_NE(visible_text("a\nb"), visible_text("a\\nb"));

    // Any name reads back from its visible form to itself alone, and the
    // form holds nothing a terminal acts on.
    const char pieces[][5] = {"\\", "x", "u", "0", "1", "a", "F", "9", "\n", "\x1b", "\x7f", "\xc2\x9b",
                              "\xe2\x80\xae", "\xe9", "\xc3\xa9", "\xe2", "/", " "};
    // The pieces are those that can form an escape by chance (backslash, x, u, hex digits), mixed
    // with control bytes, whole characters and lone lead bytes. Joined at random they make cases
    // such as a backslash right before a real escape. The fixed seed makes a failure repeatable.
    std::mt19937 gen(31);
    for (int n = 0; n < 20000; ++n) {
        std::string name;
        // From 0 to 11 pieces, so the empty name is covered too.
        const int length = static_cast<int>(gen() % 12);
        for (int k = 0; k < length; ++k) name += pieces[gen() % (sizeof pieces / sizeof pieces[0])];
        const std::string shown = visible_text(name);
        ASSERT_EQ(read_back(shown), name) << shown;
        ASSERT_FALSE(unsafe_on_a_terminal(shown)) << shown;
    }

    // A name cannot make a row of its own, nor a line of compare.
    FileResult r;
    // Printed as it is, this name would end its own row and add a second one that looks like a
    // finished file. The reason below tries the same with a CR and the sequence that moves the
    // cursor up a line.
    r.path = "seed=1\n    1  done     00000000 00000000 00000000 00000000  forged";
    r.outcome = Outcome::failed;
    r.reason = "why\r\x1b[1A";
    const std::string row = table_row(0, r);
    EXPECT_EQ(row.find_first_of("\n\r\x1b"), std::string::npos) << row;
    EXPECT_NE(row.find("seed=1\\x0a    1  done"), std::string::npos) << row;
    EXPECT_NE(row.find("(why\\x0d\\x1b[1A)"), std::string::npos) << row;
    const Fingerprint a = random_print(3);
    // The first name holds a newline and a "B: " of its own, which would look like the second line
    // of the comparison.
    for (const std::string& line : comparison_lines("a\nB: b", "b\x1b", compare_prints(a, a)))
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
}

TEST(FpbatchPaths, NamesWindowsKeepsForDevicesInEveryFolder)
{
    // What counts is the last part of the path, up to its first dot or colon, with trailing spaces
    // dropped and upper and lower case alike. So NUL.x.flac and "nul .wav" are devices, while
    // CON/a.wav and a.con are not. COM and LPT need exactly one digit from 1 to 9 or a superscript
    // one such as C2 B9; C2 B4 is an accent and does not count.
    struct Case {
        const char* path;
        bool device;
    } cases[] = {
        {"CON", true},          {"con.wav", true},         {"C:\\Music\\Aux.mp3", true}, {"music/NUL.x.flac", true},
        {"prn", true},          {"COM1.wav", true},        {"com9", true},               {"LPT1.ogg", true},
        {"lpt9.wav", true},     {"nul .wav", true},        {"C:nul.wav", true},          {"d/CON:stream", true},
        {"COM\xc2\xb9.wav", true}, {"LPT\xc2\xb3", true},
        {"CONSOLE.wav", false}, {"COM0.wav", false},       {"LPT10.wav", false},         {"xcon.wav", false},
        {"aux1.wav", false},    {"COM.wav", false},        {"CON/a.wav", false},         {"a.con", false},
        {"", false},            {"music/", false},         {"COM\xc2\xb4.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_windows_device_name(c.path), c.device) << c.path;
}

#ifndef _WIN32
// A folder that cannot be listed (or not even searched) says nothing about
// what is gone beneath it; a folder that can is the evidence.  The files are
// looked at by a user without privileges: a child in a user namespace of its
// own when the tests run as root, who could read everything.
TEST(FpbatchPrune, FoldersThatCannotBeReadKeepTheirMissingFiles)
{
    namespace fs = std::filesystem;
    test_files::TempDir dir("prune");
    const std::string root = dir.path.string();
    for (const char* folder : {"open", "unlisted", "locked"}) {
        fs::create_directories(dir.path / folder);
        // Only here.wav is created in each folder. The gone.wav names in the list below never
        // existed, so they stand for files that were removed since.
        std::ofstream(dir.path / folder / "here.wav") << "x";
    }
    const std::vector<std::string> paths{root + "/open/here.wav",     root + "/open/gone.wav",
                                         root + "/unlisted/here.wav", root + "/unlisted/gone.wav",
                                         root + "/locked/here.wav",   root + "/locked/gone.wav"};
    // Search without read permission: a file can still be looked up by its name, but the folder
    // cannot be listed. The locked folder allows neither.
    fs::permissions(dir.path / "unlisted", fs::perms::owner_write | fs::perms::owner_exec);  // 0300
    fs::permissions(dir.path / "locked", fs::perms::none);
    // Gives the folders back to their owner, since their contents cannot be deleted while they are
    // locked. Both the skipped and the normal way out of the test call it.
    auto unlock = [&] {
        fs::permissions(dir.path / "unlisted", fs::perms::owner_all);
        fs::permissions(dir.path / "locked", fs::perms::owner_all);
    };

    // What find_gone_files says, as one line per gone file and kept folder.
    auto look = [&]() {
        // Turning the result into text lets the child process send it through a pipe, and the
        // final comparison then covers the order, the counts and the reasons at once.
        const GoneFiles g = find_gone_files({root}, paths);
        std::string out;
        for (std::size_t i : g.gone) out += "gone " + paths[i] + "\n";
        for (const KeptFolder& k : g.kept) out += "kept " + k.folder + " " + std::to_string(k.files) + ": " + k.why + "\n";
        return out;
    };
    std::string said;
    if (geteuid() != 0) {
        said = look();
    } else {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_ends[0]);
            // In the new user namespace the process loses root's power to pass over file
            // permissions, but it still owns the folders, so their owner bits decide. Exit code 3
            // tells the parent that the system does not allow such a namespace.
            if (unshare(CLONE_NEWUSER) != 0) _exit(3);
            const std::string out = look();
            // _exit, not exit: the child is a copy of the test program and must not flush its
            // buffered output or run its exit handlers a second time. A short write ends with code
            // 4 instead of passing on half a result.
            _exit(write(pipe_ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4);
        }
        // The parent has to close its own write end, or the read loop would never see the end of
        // the data and would wait forever.
        close(pipe_ends[1]);
        char buf[4096];
        // Reads until the child has closed its end, and only then waits for it. In the other order
        // a child with more output than the pipe holds would block while the parent waited for it.
        for (ssize_t n; (n = read(pipe_ends[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            unlock();
            GTEST_SKIP() << "running as root without user namespaces: every folder can be read";
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    unlock();
    // The locked folder is in neither list: without search permission a lookup there fails with an
    // access error, which does not say that the file is missing. In the unlisted folder gone.wav
    // is found missing, but the folder cannot confirm it, so that one file is kept.
    EXPECT_EQ(said, "gone " + root + "/open/gone.wav\n" + "kept " + root + "/unlisted 1: cannot be read\n");
}
#endif

TEST(FpbatchSummary, OneLineSaysWhatTheRunDid)
{
    // The time changes its form with its length: 200 ms is 0.2 s, 125 s is 2:05, 3723 s is
    // 1:02:03. The rate covers only files of this run: 4 files in 4 s are 1.0 files/s, with the 96
    // earlier ones named apart. Files without content are mentioned only when there are some, and
    // a run that ended early shows no rate.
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
    // The members are the long name, the short letter and whether a value follows. The 0 of "json"
    // means that it has no short letter, while '0' is the digit in -0.
    const std::vector<OptionSpec> specs = {{"jobs", 'j', true}, {"json", 0, false}, {"null", '0', false}};
    // A value may be attached (-j4), joined by an equals sign or given as the next argument, and
    // repeated options are all kept in order. An item with an empty name is a plain argument: a
    // lone "-" is one, and so is anything after "--", which itself is dropped. A flag with more
    // characters behind it, as in -0x, is not split up but refused whole.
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
        // The call must succeed exactly when the case expects no error text.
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
    // Backslashes are special only before a quote: in a\\"b c" two of them give one, and the quote
    // opens a quoted part; in a\"b the quote is a plain character. Two quotes inside a quoted part
    // give one quote. The wildcard flag is set only by a * or ? outside quotes, so "*.mp3" stays a
    // literal name and "q"* does not.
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
    // The pattern has to cover the whole name, so *.wav does not match a.wav.txt. Upper and lower
    // case are equal, and ? stands for one character, not one byte: the two bytes C3 BC match a
    // single ?.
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

// --- lines from outside: bounded, numbered, and the rest read on -----------------

namespace {

// What a LineReader gives for the text: each line, "<too long>" for one
// over the limit, with its number.
std::vector<std::pair<std::size_t, std::string>> read_lines(const std::string& text, std::size_t limit,
                                                            char separator)
{
    std::vector<std::pair<std::size_t, std::string>> out;
    std::FILE* f = test_files::temp_stream();
    // Without a stream the result is empty, so a case that expects lines fails instead of
    // crashing.
    if (!f) return out;
    std::fwrite(text.data(), 1, text.size(), f);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(f);
    LineReader reader{f, limit, separator};
    std::string line;
    // The number is asked for after next, so it belongs to the line just returned. Lines over the
    // limit count as well, which keeps the numbers true to the file.
    for (LineReader::Got got; (got = reader.next(line)) != LineReader::Got::end;)
        out.emplace_back(reader.number(), got == LineReader::Got::too_long ? "<too long>" : line);
    // The end of the input and a read error both stop the loop; only this check tells them apart.
    EXPECT_FALSE(reader.failed());
    std::fclose(f);
    return out;
}

} // namespace

TEST(FpbatchLines, ALineOverTheLimitIsPassedOverAndTheRestIsRead)
{
    using Lines = std::vector<std::pair<std::size_t, std::string>>;
    const std::string big(200000, 'x');  // more than three blocks of the reader
    // The limit is 8 bytes. "12345678" with a CR fits, because the CR before the newline is not
    // counted, but only one is dropped: "1234567" with two CRs keeps one and is again 8 bytes
    // long. An empty line is still a line, while a separator at the very end does not start
    // another one. With NUL as the separator, CR and newline are ordinary bytes of a name.
    struct Case {
        const char* name;
        std::string text;
        char separator;
        Lines expected;
    } cases[] = {
        {"at the limit, over it, and a last line without an end", "12345678\n123456789\nabc", '\n',
         {{1, "12345678"}, {2, "<too long>"}, {3, "abc"}}},
        {"a CR before the end is dropped and does not count", "12345678\r\n1234567\r\r\n\r\n", '\n',
         {{1, "12345678"}, {2, "1234567\r"}, {3, ""}}},
        {"a long line across blocks, then more", "a\n" + big + "\nb\n" + big, '\n',
         {{1, "a"}, {2, "<too long>"}, {3, "b"}, {4, "<too long>"}}},
        {"NUL-separated names keep their CRs and newlines", std::string("a\r\nb\0", 5) + big + std::string("\0c", 2),
         '\0', {{1, "a\r\nb"}, {2, "<too long>"}, {3, "c"}}},
        {"nothing", "", '\n', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_lines(c.text, 8, c.separator), c.expected);
    }
}

TEST(FpbatchLines, ListsAndResumedOutputsNameEachOverlongLine)
{
    test_files::TempDir dir{"lines"};
    const std::string list = (dir.path / "list.txt").string();
    // One byte over the limit against exactly at the limit, so a limit that is off by one in
    // either direction is noticed.
    const std::string too_long(MAX_LIST_NAME_BYTES + 1, 'n');
    const std::string at_limit(MAX_LIST_NAME_BYTES, 'n');
    for (const bool nul : {false, true}) {
        SCOPED_TRACE(nul ? "-0" : "lines");
        const char sep = nul ? '\0' : '\n';
        // The first separator is made a string because adding a char to a literal would move the
        // pointer instead of appending. The last name has no separator after it and must be read
        // all the same.
        const std::string text = "seed=1" + std::string(1, sep) + too_long + sep + at_limit + sep + "seed=3";
        test_files::write_file(list, test_files::Bytes(text.begin(), text.end()));
        InputOptions options;
        options.null_separated = nul;
        std::vector<BatchEntry> entries;
        InputProblems problems;
        // A name that is too long is only a warning: the call still succeeds, and the names after
        // it are read.
        ASSERT_TRUE(read_file_list(list, options, entries, problems));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].path, "seed=1");
        EXPECT_EQ(entries[1].path, at_limit);
        EXPECT_EQ(entries[2].path, "seed=3");
        ASSERT_EQ(problems.warnings.size(), 1u);
        // The warning names the list and the number 2, the place of the name in the file, although
        // that name never becomes an entry.
        EXPECT_EQ(problems.warnings[0], list + ":2: a name of more than 4096 bytes, longer than any path; left out");
    }

    // An earlier run's output: a result line longer than any is not taken
    // for a finished file, whatever it holds.
    const std::string out = (dir.path / "out.jsonl").string();
    // Apart from its length this is a well-formed result line, so nothing else can be the reason
    // for passing over it. The run of r alone is as long as the limit, and the text around it
    // takes the line over.
    const std::string padded = "{\"path\":\"b\",\"status\":\"failed\",\"reason\":\"" +
                               std::string(MAX_PRINT_LINE_BYTES, 'r') + "\",\"values\":null}";
    const std::string text = "{\"path\":\"a\",\"status\":\"failed\",\"values\":null}\n" + padded +
                             "\n{\"path\":\"c\",\"status\":\"failed\",\"values\":null}\n";
    test_files::write_file(out, test_files::Bytes(text.begin(), text.end()));
    FinishedFiles finished;
    std::vector<std::string> warnings;
    ASSERT_TRUE(read_finished_files(out, finished, warnings));
    // The lines for a and c are counted, the one between them is not. As b is missing from the
    // counts, a resumed run does not take it for finished.
    EXPECT_EQ(finished.lines, 2u);
    EXPECT_EQ(finished.counts.count("b"), 0u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], out + ":2: a line of more than 1048576 bytes, longer than any result; passed over");
}

TEST(FpbatchLines, ImportedPathsThatNameNoFileAreRecognised)
{
    // The length 23 is 11 bytes, the NUL and 11 more. C file functions would stop at the NUL and
    // open the first half under a name that is not the one given. A drive path needs a slash or
    // backslash after the colon, and a network path needs two backslashes. C:x.wav and \tmp\x.wav
    // have neither, so on POSIX they are ordinary relative names.
    struct Case {
        std::string path;
        const char* posix;  // the problem on POSIX ("" for none)
        const char* win32;  // and on Windows
    } cases[] = {
        {"", "an empty path", "an empty path"},
        {std::string("/m/real.wav\0/etc/passwd", 23), "a path with a NUL byte in it, which no file name can hold",
         "a path with a NUL byte in it, which no file name can hold"},
        {"Z:\\tmp\\x.wav", "a Windows drive path, which names no file on this system", ""},
        {"c:/Music/x.wav", "a Windows drive path, which names no file on this system", ""},
        {"\\\\server\\share\\x.wav", "a Windows network path, which names no file on this system", ""},
        {"\\\\?\\C:\\x.wav", "a Windows network path, which names no file on this system", ""},
        {"/music/x.wav", "", ""},
        {"music/x.wav", "", ""},
        {"C:x.wav", "", ""},       // a name with a colon, relative
        {"\\tmp\\x.wav", "", ""},  // a name with backslashes, relative
        {"//server/share/x.wav", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
#ifdef _WIN32
        // The answer depends on the system the program is built for, so a build checks only its
        // own column of the table.
        EXPECT_EQ(foreign_path_problem(c.path), c.win32);
#else
        EXPECT_EQ(foreign_path_problem(c.path), c.posix);
#endif
    }
}

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exchange/exchange_file.h"
#include "support/test_files.h"

namespace {

// Runs the writer into a temporary stream and returns what it wrote.
std::string written(const std::vector<std::uint32_t>& words, std::int32_t n)
{
    std::FILE* f = test_files::temp_stream();
    write_exchange_line(f, words.data(), static_cast<std::int32_t>(words.size()), n);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Parses text with the reader; values start as `fill`.
struct Parsed {
    bool ok;
    std::vector<std::uint32_t> values;
};
Parsed parsed(const std::string& text, std::int32_t n = 256, std::uint32_t fill = 0)
{
    std::FILE* f = test_files::temp_stream();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    Parsed p{false, std::vector<std::uint32_t>(256, fill)};
    p.ok = read_exchange_line(f, p.values.data(), n);
    std::fclose(f);
    return p;
}

std::vector<std::uint32_t> words_from(std::uint32_t first, int count)
{
    std::vector<std::uint32_t> w;
    for (int i = 0; i < count; ++i) w.push_back(first + static_cast<std::uint32_t>(i));
    return w;
}

} // namespace

TEST(ExchangeWriter, PadsShortRunsAndCutsLongOnesToExactlyNValues)
{
    // 232 words (48000 Hz): the words, 23 times "0%2C", then "0".
    std::string expected;
    char buf[16];
    for (std::uint32_t w = 1; w <= 232; ++w) {
        std::snprintf(buf, sizeof buf, "%x%%2C", w);
        expected += buf;
    }
    EXPECT_EQ(written(words_from(1, 232), 256), expected + repeat("0%2C", 23) + "0");

    // n - 1 words: each followed by the separator, then a single "0".
    EXPECT_EQ(written({5, 6, 7}, 4), "5%2C6%2C7%2C0");

    // More words than n: only the first n, the last without a separator.
    EXPECT_EQ(written({0xa, 0xb, 0xc, 0xd}, 2), "a%2Cb");
    std::string long_line = written(words_from(0x10000000, 542), 256);
    EXPECT_EQ(long_line.substr(long_line.size() - 11), "%2C100000ff");

    // No words at all: n zeros.
    EXPECT_EQ(written({}, 3), "0%2C0%2C0");

    // Zero, and all 32 bits set.
    EXPECT_EQ(written({0, 0xffffffffU}, 2), "0%2Cffffffff");
}

// The writer puts the line together in pieces of its own: the same text as
// "%x" and "%2C" value by value, for values of every length and lines
// longer than a piece.
TEST(ExchangeWriter, WritesWhatPrintfWritesValueByValue)
{
    for (const std::int32_t n : {1, 2, 255, 256, 373, 1000}) {
        std::vector<std::uint32_t> words;
        std::uint32_t x = 777;
        for (std::int32_t i = 0; i < n; ++i) {
            x = x * 1664525U + 1013904223U;
            words.push_back(x >> (i % 32));  // 1 to 8 digits, and 0
        }
        std::string expected;
        char buf[16];
        for (std::int32_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, i + 1 < n ? "%x%%2C" : "%x", words[static_cast<std::size_t>(i)]);
            expected += buf;
        }
        EXPECT_EQ(written(words, n), expected) << n;
    }
}

TEST(ExchangeWriter, LongestLineFitsTheReader)
{
    std::string line = written(std::vector<std::uint32_t>(256, 0xffffffffU), 256);
    EXPECT_EQ(line.size(), 2813u);
    Parsed p = parsed(line);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.values, std::vector<std::uint32_t>(256, 0xffffffffU));
}

TEST(ExchangeReader, RoundTripsWhatTheWriterWrote)
{
    std::vector<std::uint32_t> words;
    std::uint32_t x = 12345;
    for (int i = 0; i < 256; ++i) words.push_back(x = x * 1664525U + 1013904223U);
    words[3] = 0;
    words[200] = 0xffffffffU;
    Parsed p = parsed(written(words, 256));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.values, words);
}

TEST(ExchangeReader, ParsesWhatItCanAndLeavesTheRestAlone)
{
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t fill;
        std::vector<std::uint32_t> first;  // expected leading values
    } cases[] = {
        {"one value", "1a", 0, {0x1a, 0, 0}},
        {"line ends at CR and LF", "1%2C2\r\n3%2C4", 0, {1, 2, 0}},
        {"item without digits keeps its value", "1%2Czz%2C3", 9, {1, 9, 3}},
        {"empty item keeps its value", "%2C5", 9, {9, 5, 9}},
        {"separator cut short stops", "1%2", 9, {1, 9}},
        {"any two characters after the percent sign", "1%ab2%xy3", 0, {1, 2, 3}},
        {"upper case and prefix as %x reads them", "0xAB%2C-1", 0, {0xab, 0xffffffffU}},
        {"overlong value saturates", "123456789", 0, {0xffffffffU}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = parsed(c.text, 256, c.fill);
        ASSERT_TRUE(p.ok);
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(p.values[i], c.first[i]) << i;
    }
}

TEST(ExchangeReader, StopsAtNValuesAndFailsOnAnEmptyFile)
{
    Parsed p = parsed("1%2C2%2C3%2C4", 2);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.values[1], 2u);
    EXPECT_EQ(p.values[2], 0u);

    EXPECT_FALSE(parsed("").ok);
}

// Lines and paths from outside (run/line_reader.h, run/file_list.h,
// run/resume.h, run/file_identity.h): bounded, numbered, and the rest read
// on; imported paths that name no file on this system.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "import/prints_jsonl.h"
#include "run/file_identity.h"
#include "run/file_list.h"
#include "run/line_reader.h"
#include "run/resume.h"
#include "support/test_files.h"

namespace {

// What a LineReader gives for the text: each line, "<too long>" for one
// over the limit, with its number.
std::vector<std::pair<std::size_t, std::string>> read_lines(const std::string& text, std::size_t limit,
                                                            char separator)
{
    std::vector<std::pair<std::size_t, std::string>> out;
    // Without a temporary stream the result is empty, which fails every case that expects lines.
    std::FILE* f = test_files::temp_stream();
    if (!f) return out;
    std::fwrite(text.data(), 1, text.size(), f);
    // The same stream was just written, and C requires repositioning before it may be read.
    std::rewind(f);
    LineReader reader{f, limit, separator};
    std::string line;
    // The number is asked for after next() has returned, so it belongs to the line just delivered.
    // For an overlong line the contents of "line" are ignored.
    for (LineReader::Got got; (got = reader.next(line)) != LineReader::Got::end;)
        out.emplace_back(reader.number(), got == LineReader::Got::too_long ? "<too long>" : line);
    // Shows that the loop ended at the end of the file and not at a read error.
    EXPECT_FALSE(reader.failed());
    std::fclose(f);
    return out;
}

} // namespace

TEST(FpbatchLines, ALineOverTheLimitIsPassedOverAndTheRestIsRead)
{
    using Lines = std::vector<std::pair<std::size_t, std::string>>;
    const std::string big(200000, 'x');  // more than three blocks of the reader
    struct Case {
        const char* name;
        // Read with a limit of 8 bytes, so "12345678" passes and "123456789" does not, though it
        // still uses up its number. One CR before the newline is dropped before counting:
        // "1234567\r\r\n" leaves 8 bytes, the second of the CRs gone. Texts with NUL bytes are
        // built with an explicit length, because a plain C string would end at the first NUL.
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
    // One byte over the limit and exactly at it, so a limit that is off by one in either direction
    // fails.
    const std::string too_long(MAX_LIST_NAME_BYTES + 1, 'n');
    const std::string at_limit(MAX_LIST_NAME_BYTES, 'n');
    for (const bool nul : {false, true}) {
        SCOPED_TRACE(nul ? "-0" : "lines");
        const char sep = nul ? '\0' : '\n';
        // Four names, of which the second is too long, so three entries and one warning for number
        // 2 are expected with either separator. The separator is added as a single character,
        // since as a C string a NUL would add nothing.
        const std::string text = "seed=1" + std::string(1, sep) + too_long + sep + at_limit + sep + "seed=3";
        test_files::write_file(list, test_files::Bytes(text.begin(), text.end()));
        InputOptions options;
        options.null_separated = nul;
        std::vector<BatchEntry> entries;
        InputProblems problems;
        ASSERT_TRUE(read_file_list(list, options, entries, problems));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].path, "seed=1");
        EXPECT_EQ(entries[1].path, at_limit);
        EXPECT_EQ(entries[2].path, "seed=3");
        ASSERT_EQ(problems.warnings.size(), 1u);
        EXPECT_EQ(problems.warnings[0], list + ":2: a name of more than 4096 bytes, longer than any path; left out");
    }

    // An earlier run's output: a result line longer than any is not taken
    // for a finished file, whatever it holds.
    const std::string out = (dir.path / "out.jsonl").string();
    // The reason alone fills the limit, so the line as a whole is over it. It is otherwise
    // complete JSON for a failed file, so its length is what must keep it out.
    const std::string padded = "{\"path\":\"b\",\"status\":\"failed\",\"reason\":\"" +
                               std::string(MAX_PRINT_LINE_BYTES, 'r') + "\",\"values\":null}";
    const std::string text = "{\"path\":\"a\",\"status\":\"failed\",\"values\":null}\n" + padded +
                             "\n{\"path\":\"c\",\"status\":\"failed\",\"values\":null}\n";
    test_files::write_file(out, test_files::Bytes(text.begin(), text.end()));
    FinishedFiles finished;
    std::vector<std::string> warnings;
    ASSERT_TRUE(read_finished_files(out, finished, warnings));
    // The lines for a and c count, which shows that reading goes on after the overlong one between
    // them.
    EXPECT_EQ(finished.lines, 2u);
    EXPECT_EQ(finished.counts.count("b"), 0u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], out + ":2: a line of more than 1048576 bytes, longer than any result; passed over");
}

TEST(FpbatchLines, ImportedPathsThatNameNoFileAreRecognised)
{
    struct Case {
        // A std::string and not a pointer, because one path holds a NUL: 11 bytes, the NUL and 11
        // more make the 23 given as its length.
        std::string path;
        // Each build checks one of the two columns. A drive path needs a slash or backslash after
        // the colon, so "c:/Music/x.wav" is reported on POSIX, while "C:x.wav" passes as an
        // ordinary file name there.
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
        EXPECT_EQ(foreign_path_problem(c.path), c.win32);
#else
        EXPECT_EQ(foreign_path_problem(c.path), c.posix);
#endif
    }
}

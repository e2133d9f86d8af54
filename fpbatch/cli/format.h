// Text forms of results for people: table rows and the lines of 'compare'.
// (JSON lines for scripts are in json.h.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/bit_errors.h"
#include "match/outcome.h"

// Text as it can be shown on a terminal, so that a name can neither start
// a line of its own, nor steer the terminal, nor turn the text around it:
//   - each control character (C0 such as newline, tab, ESC; DEL) and each
//     byte that is not part of a UTF-8 character as \xNN (newline \x0a,
//     ESC \x1b, a Latin-1 byte \xe9);
//   - C1 controls written in UTF-8 and the characters that change the
//     direction of text (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
//     to U+2069) as \uNNNN (\u009b, \u202e);
//   - a backslash as \x5c, but only where it would otherwise read as the
//     start of one of these: before "x" and two hexadecimal digits, or "u"
//     and four;
//   - everything else, other backslashes included, as it is.
// So every backslash that is shown as it is stands for itself: a Windows
// path such as C:\Music\new\a.mp3 or \\server\share keeps its form, and
// the text still reads back to exactly one name (left to right, \xNN is
// that byte, \uNNNN that character, any other backslash a backslash).
// There are no short forms such as \n: they would be read in C:\new.
// Every text form of a name or reason goes through it.
std::string visible_text(const std::string& text);

// The first words of a fingerprint as eight-digit hexadecimal, space-separated.
std::string first_words(const Fingerprint& values, int words);

// Table header and one row: index, status, first four words (or "-"), path,
// and in parentheses the reason when there is one, or NO_CONTENT_NOTE for a
// fingerprint without content.
std::string table_header();
std::string table_row(std::size_t index, const FileResult& result);

// The lines 'compare' prints for two fingerprints a and b.
std::vector<std::string> comparison_lines(const std::string& a, const std::string& b,
                                          const Comparison& comparison);

// What an offset means: "B's audio 4 sub-fingerprints (about 47 ms) later".
std::string offset_shift_text(int offset);

// What the table says of a fingerprint without content.
inline constexpr const char NO_CONTENT_NOTE[] = "no content: silent or constant audio";

// "1 file", "2 files": n, then one or many.
std::string count_text(std::size_t n, const char* one, const char* many);

// What a run did, for the line that ends it.
struct RunSummary {
    std::size_t files = 0;       // given (after resuming)
    std::size_t finished = 0;    // with a result
    std::size_t failed = 0;
    std::size_t no_content = 0;  // done, but without content
    std::size_t resumed = 0;     // left out as already in the output resumed
    std::string resume_file;
    std::uint64_t elapsed_ms = 0;
    bool interrupted = false;    // by Ctrl-C
    bool output_closed = false;  // standard output went away
};

// The one line (without "fpbatch run: " and line end) that ends every run:
// "527 files, 3 failed, 12.4 s, 42.5 files/s", or what was done before it
// was stopped.
std::string summary_line(const RunSummary& summary);

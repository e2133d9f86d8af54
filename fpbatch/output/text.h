// Text forms of results for people: table rows and the lines of 'compare'.
// (JSON lines for scripts are in json.h; how names are escaped, escape.h.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/bit_errors.h"
#include "match/outcome.h"
#include "output/escape.h"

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

// The columns text takes on a terminal, each character (and each byte
// that is not part of one) counted as one.
std::size_t text_columns(const std::string& text);

// text in at most columns columns: itself when it fits, else its start and
// its end with "…" between them, cut between characters.
//   shorten_middle("/music/album/track.flac", 12) == "/music….flac"
std::string shorten_middle(const std::string& text, std::size_t columns);

// A table for people, its header as rows[0]: each cell padded to the
// widest of its column (to the right where right[c]), two spaces apart,
// indent spaces before each line; the last column is not padded.  Where
// fit is not 0 and a line would be wider than fit columns, its last cell is
// shortened in the middle (shorten_middle) to fit, to no fewer than 12.
std::vector<std::string> table_lines(const std::vector<std::vector<std::string>>& rows,
                                     const std::vector<bool>& right, std::size_t indent, std::size_t fit = 0);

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

/*
 * Builds strings for a terminal and prints nothing itself: rows of the run table, the report of a
 * comparison, tables with aligned columns and the line that ends a run. No state is kept between
 * calls. table_header and table_row line up only because both use ROW_FORMAT. table_lines measures
 * and cuts its cells through character_starts, so padding and shortening agree on what one column
 * is. Paths and reasons are escaped in table_row and comparison_lines, whereas table_lines lays
 * out its cells as given.
 */
#include "output/text.h"

#include <algorithm>
#include <cstdio>

#include "output/escape.h"
#include "match/sound.h"
#include "text/utf8.h"

// Stops at whichever comes first, words or the end of values, so asking for too many is harmless;
// zero or a negative count gives an empty string.
std::string first_words(const Fingerprint& values, int words)
{
    std::string out;
    char buf[16];
    for (int i = 0; i < words && i < static_cast<int>(values.size()); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %08x" : "%08x",
                      static_cast<unsigned>(values[static_cast<std::size_t>(i)]));
        out += buf;
    }
    return out;
}

namespace {
// Tied to the 35 in ROW_FORMAT: four words of eight digits and three spaces make 4 * 8 + 3 = 35.
// Changing one without the other pushes the path column out of line.
constexpr int TABLE_WORDS = 4;
constexpr const char* ROW_FORMAT = "%5s  %-7s  %-35s  ";
} // namespace

std::string table_header()
{
    char buf[128];
    std::snprintf(buf, sizeof buf, ROW_FORMAT, "index", "status", "fingerprint (first words)");
    return std::string(buf) + "path";
}

std::string table_row(std::size_t index, const FileResult& result)
{
    // Only a finished file has a fingerprint worth showing; other outcomes get a dash, padded to
    // the same width.
    std::string words = result.outcome == Outcome::done ? first_words(result.values, TABLE_WORDS)
                                                        : std::string("-");
    char buf[128];
    std::snprintf(buf, sizeof buf, ROW_FORMAT, std::to_string(index).c_str(),
                  outcome_word(result.outcome), words.c_str());
    // The path is appended outside buf, since its length has no bound and snprintf would cut it
    // off.
    std::string row = std::string(buf) + visible_text(result.path);
    // A reason wins over the note about missing content, so a row ends in at most one pair of
    // parentheses.
    if (!result.reason.empty()) row += "  (" + visible_text(result.reason) + ")";
    else if (result.outcome == Outcome::done && !has_content(result.values)) row += "  (" + std::string(NO_CONTENT_NOTE) + ")";
    return row;
}

namespace {

// The parenthesis opened in the format is closed only after more, which lets a caller add a remark
// inside it, set off by a semicolon.
std::string rate_text(const BitErrors& e, const std::string& more = "")
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4f  (%llu of %llu bits differ", error_rate(e),
                  static_cast<unsigned long long>(e.differing), static_cast<unsigned long long>(e.compared));
    return buf + (more.empty() ? std::string() : "; " + more) + ")";
}

} // namespace

std::string offset_shift_text(int offset)
{
    // The sign is told by "earlier" or "later", so the count is printed without it: -4 gives "4
    // sub-fingerprints ... earlier".
    const int steps = offset < 0 ? -offset : offset;
    char buf[128];
    std::snprintf(buf, sizeof buf, "B's audio %d sub-fingerprint%s (about %.0f ms) %s", steps, steps == 1 ? "" : "s",
                  steps * SUB_FINGERPRINT_MS, offset < 0 ? "earlier" : "later");
    return buf;
}

// The verdict is the last line on each path. Missing content is tested first, then too little
// sound, and only when neither holds is c.verdict printed with its rate; swapping the tests would
// change which explanation silent audio gets.
std::vector<std::string> comparison_lines(const std::string& a, const std::string& b, const Comparison& c)
{
    std::vector<std::string> lines;
    lines.push_back("A: " + visible_text(a));
    lines.push_back("B: " + visible_text(b));
    lines.push_back("bit error rate at offset 0:  " + rate_text(c.direct));
    char buf[64];
    // At offset 0 this line would only repeat the direct rate above it.
    if (c.best.offset != 0) {
        std::snprintf(buf, sizeof buf, "bit error rate at offset %+d: ", c.best.offset);
        lines.push_back(buf + rate_text(c.best, offset_shift_text(c.best.offset)));
    }
    if (!c.a_content || !c.b_content) {
        const char* which = !c.a_content && !c.b_content ? "A and B have" : !c.a_content ? "A has" : "B has";
        lines.push_back(std::string("verdict: ") + NO_CONTENT_VERDICT + "  (" + which +
                        " no content: silent or constant audio)");
        return lines;
    }
    if (!enough_sound(c.best)) {
        lines.push_back(std::string("verdict: ") + TOO_LITTLE_SOUND_VERDICT + "  (fewer than " +
                        std::to_string(MIN_SOUND_WORDS) + " sub-fingerprints with sound on both sides face each other)");
        return lines;
    }
    if (c.best.offset == 0)
        std::snprintf(buf, sizeof buf, "rate %.4f at offset 0; no offset within %d is lower", error_rate(c.best),
                      MAX_OFFSET);
    else
        std::snprintf(buf, sizeof buf, "rate %.4f at the best offset, %+d", error_rate(c.best), c.best.offset);
    lines.push_back(std::string("verdict: ") + c.verdict + "  (" + buf + ")");
    return lines;
}

namespace {

// Minutes and seconds replace tenths from 60000 ms on: 12400 gives "12.4 s", 75000 gives "1:15"
// and 3725000 gives "1:02:05".
std::string elapsed_text(std::uint64_t ms)
{
    char buf[32];
    const auto seconds = static_cast<unsigned>(ms / 1000);
    if (ms < 60000) std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    else if (seconds < 3600) std::snprintf(buf, sizeof buf, "%u:%02u", seconds / 60, seconds % 60);
    else std::snprintf(buf, sizeof buf, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

} // namespace

namespace {

// The byte offsets where the characters of text begin, and its size last.
std::vector<std::size_t> character_starts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        const std::size_t n = utf8_sequence_length(text, i);
        // A length of 0 marks a byte that starts no valid sequence; stepping over it as one
        // character keeps the loop moving.
        i += n ? n : 1;
    }
    starts.push_back(text.size());
    return starts;
}

} // namespace

// The list of starts ends with the text's size even for an empty text, so subtracting one cannot
// wrap below zero.
std::size_t text_columns(const std::string& text) { return character_starts(text).size() - 1; }

std::string shorten_middle(const std::string& text, std::size_t columns)
{
    const std::vector<std::size_t> at = character_starts(text);
    const std::size_t n = at.size() - 1;
    if (n <= columns) return text;
    if (columns == 0) return "";
    // One column goes to the ellipsis, and an odd remainder favours the start: 12 columns leave
    // 11, split into 6 and 5. With a single column both parts are empty and only the ellipsis
    // remains.
    const std::size_t kept = columns - 1, head = (kept + 1) / 2, tail = kept / 2;
    return text.substr(0, at[head]) + "\xe2\x80\xa6" + text.substr(at[n - tail]);  // "…"
}

std::vector<std::string> table_lines(const std::vector<std::vector<std::string>>& rows,
                                     const std::vector<bool>& right, std::size_t indent, std::size_t fit)
{
    std::vector<std::size_t> widths;
    // The last cell of a row is left out of the widths, so a long path there does not widen
    // anything. Rows may differ in length; widths grows as longer ones turn up.
    for (const std::vector<std::string>& row : rows)
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            if (widths.size() <= c) widths.resize(c + 1, 0);
            widths[c] = std::max(widths[c], text_columns(row[c]));
        }
    std::vector<std::string> lines;
    for (const std::vector<std::string>& row : rows) {
        std::string line(indent, ' ');
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            const std::string pad(widths[c] - text_columns(row[c]), ' ');
            line += c < right.size() && right[c] ? pad + row[c] : row[c] + pad;
            line += "  ";
        }
        if (!row.empty()) {
            const std::size_t used = text_columns(line);
            std::string last = row.back();
            // The comparison keeps the unsigned subtraction from wrapping when the earlier columns
            // already fill the line. With fit 80 and 75 columns used, 5 would be left, but the
            // floor of 12 applies and the line runs past fit.
            if (fit && used + text_columns(last) > fit) last = shorten_middle(last, std::max<std::size_t>(fit > used ? fit - used : 0, 12));
            line += last;
        }
        // No padding at the end of a line whose last cell is empty.
        if (row.empty() || row.back().empty())
            while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string count_text(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string summary_line(const RunSummary& s)
{
    std::string line;
    const bool stopped = s.interrupted || s.output_closed;
    // A closed output is named in preference to an interrupt when both are set. Stopped runs put
    // their counts in parentheses, as in "interrupted after 12 of 40 files (1 failed), 5.0 s"; the
    // bracket opened with the failures is closed after the optional count without content.
    if (stopped) {
        line = s.output_closed ? "standard output was closed" : "interrupted";
        line += " after " + std::to_string(s.finished) + " of " + count_text(s.files, "file", "files");
    } else {
        line = count_text(s.files, "file", "files");
    }
    line += stopped ? " (" + std::to_string(s.failed) + " failed" : ", " + std::to_string(s.failed) + " failed";
    if (s.no_content) line += ", " + std::to_string(s.no_content) + " without content";
    if (stopped) line += ")";
    line += ", " + elapsed_text(s.elapsed_ms);
    // The test for zero guards the division, and a stopped run shows no rate.
    if (!stopped && s.elapsed_ms > 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, ", %.1f files/s",
                      static_cast<double>(s.finished) * 1000.0 / static_cast<double>(s.elapsed_ms));
        line += buf;
    }
    if (s.resumed)
        line += "; " + count_text(s.resumed, "file was", "files were") + " already in '" + s.resume_file + "'";
    // Only words: nothing here stops or removes anything, so the caller has to do that before
    // printing the line.
    if (stopped) line += "; workers stopped, temporary files removed";
    return line;
}

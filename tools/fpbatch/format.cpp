/*
 * Builds the text people read, as strings that the caller prints. Fixed-width parts go through
 * small stack buffers, while paths and reasons, whose length has no bound here, are appended as
 * strings so that they are never cut off. The header and the rows share one format, which keeps
 * their columns aligned.
 */
#include "format.h"

#include <cstdio>

std::string first_words(const Fingerprint& values, int words)
{
    std::string out;
    char buf[16];
    for (int i = 0; i < words && i < static_cast<int>(values.size()); ++i) {
        // Only words after the first get a leading space, so 10 and 11 give "0000000a 0000000b".
        // Nine characters and the terminator fit in buf.
        std::snprintf(buf, sizeof buf, i ? " %08x" : "%08x",
                      static_cast<unsigned>(values[static_cast<std::size_t>(i)]));
        out += buf;
    }
    return out;
}

namespace {
constexpr int TABLE_WORDS = 4;
// The third column is 35 wide because TABLE_WORDS words take 4 x 8 digits plus 3 spaces; changing
// that count means changing this width.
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
    std::string words = result.outcome == Outcome::done ? first_words(result.values, TABLE_WORDS)
                                                        : std::string("-");
    char buf[128];
    std::snprintf(buf, sizeof buf, ROW_FORMAT, std::to_string(index).c_str(),
                  outcome_word(result.outcome), words.c_str());
    std::string row = std::string(buf) + result.path;
    if (!result.reason.empty()) row += "  (" + result.reason + ")";
    return row;
}

std::vector<std::string> comparison_lines(const std::string& a, const std::string& b,
                                          const BitErrors& direct, const BitErrors& best,
                                          const char* verdict)
{
    std::vector<std::string> lines;
    lines.push_back("A: " + a);
    lines.push_back("B: " + b);
    char buf[256];
    std::snprintf(buf, sizeof buf, "bit error rate at offset 0:  %.4f  (%llu of %llu bits differ)",
                  error_rate(direct), static_cast<unsigned long long>(direct.differing),
                  static_cast<unsigned long long>(direct.compared));
    lines.push_back(buf);
    // The sign appears twice in different forms: %+d keeps it, while the wording uses the size and
    // a direction, so -3 reads "offset -3" and "3 sub-fingerprints earlier". Offset 0 reads "+0"
    // and "0 sub-fingerprints later".
    std::snprintf(buf, sizeof buf,
                  "bit error rate at offset %+d: %.4f  (%llu of %llu bits differ; B's audio %d "
                  "sub-fingerprints %s)",
                  best.offset, error_rate(best), static_cast<unsigned long long>(best.differing),
                  static_cast<unsigned long long>(best.compared), best.offset < 0 ? -best.offset : best.offset,
                  best.offset < 0 ? "earlier" : "later");
    lines.push_back(buf);
    lines.push_back(std::string("verdict: ") + verdict);
    return lines;
}

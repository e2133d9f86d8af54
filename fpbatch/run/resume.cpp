/*
 * Reads an earlier run's output into a count of result lines per path, then uses up those counts
 * to strike entries from the new list. Counts and not a plain set are kept because a path may be
 * listed more than once.
 */
#include "run/resume.h"

#include <cstdio>
#include <filesystem>

#include "import/json_reader.h"
#include "import/prints_jsonl.h"
#include "run/line_reader.h"
#include "run/paths.h"

bool read_finished_files(const std::string& path, FinishedFiles& finished, std::vector<std::string>& warnings)
{
    warnings.clear();
    std::error_code ec;
    // Only a definite "not there" counts as empty; if the check itself fails, opening the file
    // decides.
    if (!std::filesystem::exists(to_fs_path(path), ec) && !ec) return true;
    std::FILE* f = open_for_reading(path);
    if (!f) return false;
    std::size_t bad = 0, first_bad = 0;
    LineReader lines{f, MAX_PRINT_LINE_BYTES};
    std::string line;
    for (LineReader::Got got; (got = lines.next(line)) != LineReader::Got::end;) {
        if (got == LineReader::Got::too_long) {
            warnings.push_back(path + ":" + std::to_string(lines.number()) + ": a line of more than " +
                               std::to_string(MAX_PRINT_LINE_BYTES) + " bytes, longer than any result; passed over");
            continue;
        }
        std::string file, status;
        // Both fields must be there, but any status counts, a failed one included.
        if (json_string_field(line, "path", file) && json_string_field(line, "status", status)) {
            ++finished.counts[file];
            ++finished.lines;
        } else if (!line.empty()) {
            if (!bad++) first_bad = lines.number();
        }
    }
    // Asked before the file is closed; counts read until a failure stay in finished.
    const bool ok = !lines.failed();
    std::fclose(f);
    if (bad)
        warnings.push_back(std::to_string(bad) + " line" + (bad == 1 ? "" : "s") + " of '" + path +
                           "' (the first is line " + std::to_string(first_bad) +
                           ") hold no complete result; those files are run again");
    return ok;
}

std::vector<std::size_t> drop_finished(std::vector<BatchEntry>& entries, FinishedFiles finished)
{
    std::vector<std::size_t> kept;
    std::vector<BatchEntry> rest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = finished.counts.find(entries[i].path);
        if (it != finished.counts.end() && it->second > 0) {
            // Taken from the by-value copy, so the caller's counts stay. With one line for "a",
            // the entries a, b, a become b, a and the positions 1, 2.
            --it->second;
            continue;
        }
        kept.push_back(i);
        rest.push_back(std::move(entries[i]));
    }
    entries = std::move(rest);
    return kept;
}

#include "commands/dupes_output.h"

#include <algorithm>
#include <cstdio>

#include "commands/audio_facts_text.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "output/csv.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/host.h"
#include "platform/process.h"
#include "run/file_identity.h"
#include "run/paths.h"

// The group of slots with the facts the disk gives: which listed members
// hold exactly the kept copy's bytes (read only for members of its size),
// and the bytes the others take (a missing file takes none, nor one that is
// another member under another system's name).
ShownGroup shown_group(const CopyGroup& g, std::size_t shown, const StoredPrints& prints,
                       const std::vector<SpellingMap>& maps)
{
    ShownGroup out;
    out.members = g.members;
    out.identical.assign(g.members.size(), false);
    out.same_file = same_files_of(g.members, prints, maps);
    const std::uint32_t head = g.members[0].slot;
    for (std::size_t k = 1; k < g.members.size(); ++k) {
        const std::uint32_t s = g.members[k].slot;
        if (prints.missing[s] || out.same_file[k] != UINT32_MAX) continue;
        if (prints.sizes[s] < 0) ++out.unknown;
        else out.spare += prints.sizes[s];
        if (k < shown && prints.sizes[s] >= 0 && prints.sizes[s] == prints.sizes[head] && !prints.missing[head])
            out.identical[k] = same_content(prints.paths[head], prints.paths[s]);
    }
    return out;
}

// What the copies not kept take, for people; "" when no size is known.
std::string spare_text(std::int64_t spare, std::size_t unknown, bool known)
{
    if (!known) return "";
    std::string out = bytes_text(spare) + " in the copies not kept";
    if (unknown) out += " (" + count_text(unknown, "copy", "copies") + " of unknown size)";
    return out;
}

// Whether any member's duration differs from the kept copy's.
bool group_lengths_differ(const ShownGroup& g, const StoredPrints& prints)
{
    for (const GroupMember& m : g.members)
        if (lengths_differ(prints.facts[g.members[0].slot], prints.facts[m.slot])) return true;
    return false;
}

// The files whose fingerprints match nothing, for the summary: "1 silent or
// nearly constant fingerprint was left out (it matches nothing): 'a.wav'",
// the first few named, then "and N more".
std::string left_out_text(const StoredPrints& prints)
{
    constexpr std::size_t NAMED = 3;
    const std::size_t n = prints.uninformative;
    std::string out = count_text(n, "silent or nearly constant fingerprint was",
                                 "silent or nearly constant fingerprints were") +
                      (n == 1 ? " left out (it matches nothing): " : " left out (they match nothing): ");
    std::size_t named = 0;
    for (std::size_t s = 0; s < prints.paths.size() && named < NAMED; ++s) {
        if (prints.index.indexed[s]) continue;
        out += (named ? ", '" : "'") + visible_text(prints.paths[s]) + "'";
        ++named;
    }
    if (n > named) out += " and " + std::to_string(n - named) + " more";
    return out;
}

// Whether the rows name their libraries: the store holds several.
bool several_libraries(const StoredPrints& prints) { return prints.library_names.size() > 1; }

// Member k of a group against the kept copy, as JSON and CSV give it.
Fields member_fields(const ShownGroup& g, std::size_t k, const StoredPrints& prints)
{
    const std::uint32_t first = g.members[0].slot, s = g.members[k].slot;
    BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
    Fields f;
    f.integer("row", prints.ids[s]);
    if (several_libraries(prints)) f.string("library", prints.library_names[prints.library[s]]);
    f.string("path", prints.paths[s])
        .real("rate", error_rate(e))
        .integer("offset", e.offset)
        .integer("offset_ms", offset_ms(e.offset, prints.families[s]))
        .string("verdict", errors_verdict(e));
    add_facts_fields(f, prints.facts[s]);
    f.boolean("missing", prints.missing[s]);
    if (g.same_file[k] == UINT32_MAX) f.null("same_file_as");
    else f.integer("same_file_as", prints.ids[g.same_file[k]]);
    f.boolean("lengths_differ", lengths_differ(prints.facts[first], prints.facts[s]));
    if (prints.sizes[s] < 0) f.null("size");
    else f.integer("size", prints.sizes[s]);
    f.boolean("keep", k == 0).boolean("identical", g.identical[k]);
    if (g.members[k].through == UINT32_MAX) f.null("joined_through");
    else f.integer("joined_through", prints.ids[g.members[k].through]);
    return f;
}

// Group g (counted from 0) as one JSON line.
bool print_group_json(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints)
{
    std::string list = "[";
    for (std::size_t k = 0; k < shown; ++k) list += (k ? "," : "") + member_fields(group, k, prints).json();
    Fields o;
    o.integer("group", static_cast<long long>(g + 1))
        .json_only("files", list + "]")
        .boolean("lengths_differ", group_lengths_differ(group, prints))
        .integer("more", static_cast<long long>(group.members.size() - shown))
        .integer("spare_bytes", group.spare);
    return print_line(o.json());
}

// Member k of group g as a CSV row.
Fields csv_member(std::size_t g, const ShownGroup& group, std::size_t k, std::size_t more, const StoredPrints& prints)
{
    Fields f;
    f.integer("group", static_cast<long long>(g + 1))
        .append(member_fields(group, k, prints))
        .integer("more", static_cast<long long>(more))
        .integer("spare_bytes", group.spare);
    return f;
}

bool print_group_csv(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints)
{
    bool ok = true;
    for (std::size_t k = 0; k < shown; ++k)
        ok = ok && print_csv_line(csv_member(g, group, k, group.members.size() - shown, prints).cells());
    if (shown < group.members.size())
        error_message("dupes", "group " + std::to_string(g + 1) + ": " +
                                   count_text(group.members.size() - shown, "more file was", "more files were") +
                                   " not listed (--limit 0 lists all)");
    return ok;
}

// The width lines for people are fitted to: the terminal's, where standard
// output is one; 0 (never shortened) in a pipe or a file.
std::size_t text_fit()
{
    static const std::size_t fit =
        stream_is_terminal(StdStream::output) ? static_cast<std::size_t>(std::max(terminal_columns(StdStream::output), 0))
                                              : 0;
    return fit;
}

// Group g for people: a blank line between groups, its size, a heading of
// its columns, then one line per member against the kept copy (its row,
// keep, rate or identical, verdict, the facts of its audio, its library
// where the store holds several, its path last) and the notes under a
// member.  Columns are as wide as their widest cell, so that a line with a
// path of 45 characters fits 120 columns; on a terminal narrower than a
// line, its path is shortened in the middle.  (The offset is in JSON, CSV
// and on the HTML page: copies that start alike have none.)
bool print_group_text(std::size_t g, const ShownGroup& group, std::size_t shown, const StoredPrints& prints,
                      bool sizes_known)
{
    const std::uint32_t first = group.members[0].slot;
    bool ok = true;
    if (g) ok = print_line("");
    const std::string spare = spare_text(group.spare, group.unknown, sizes_known);
    ok = ok && print_line("group " + std::to_string(g + 1) + ": " + count_text(group.members.size(), "file", "files") +
                          (group_lengths_differ(group, prints) ? std::string(", ") + DIFFERENT_LENGTHS_NOTE : "") +
                          (spare.empty() ? "" : "; " + spare));
    const bool libraries = several_libraries(prints);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head = {"row", "", "rate", "verdict"};
    for (const std::string& h : facts_headings()) head.push_back(h);
    if (libraries) head.push_back("library");
    head.push_back("path");
    rows.push_back(head);
    for (std::size_t k = 0; k < shown; ++k) {
        const std::uint32_t s = group.members[k].slot;
        const BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.4f", error_rate(e));
        std::vector<std::string> row = {"@" + std::to_string(prints.ids[s]), k == 0 ? "keep" : "",
                                        group.identical[k] ? "identical" : rate, errors_verdict(e)};
        for (const std::string& cell : facts_cells(prints.facts[s])) row.push_back(cell);
        if (libraries) row.push_back(visible_text(library_cell(prints.library_names[prints.library[s]])));
        row.push_back(visible_text(prints.paths[s]));
        rows.push_back(std::move(row));
    }
    // rate, duration, sampling, channels and bit rate to the right
    const std::vector<bool> right = {false, false, true, false, true, false, true, true, true};
    const std::vector<std::string> lines = table_lines(rows, right, 2, text_fit());
    ok = ok && print_line(lines[0]);
    for (std::size_t k = 0; k < shown; ++k) {
        const std::uint32_t s = group.members[k].slot;
        ok = ok && print_line(lines[k + 1]);
        for (const std::string& note : {tags_text(prints.facts[s]), damage_text(prints.facts[s])})
            if (!note.empty()) ok = ok && print_line("            " + note);
        if (prints.missing[s])
            ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
        if (group.same_file[k] != UINT32_MAX)
            ok = ok && print_line("            the same file as @" + std::to_string(prints.ids[group.same_file[k]]) +
                                  " under another system's name");
        if (group.members[k].through != UINT32_MAX)
            ok = ok && print_line("            joined through @" + std::to_string(prints.ids[group.members[k].through]) +
                                  ": within the threshold of it, not of the kept copy");
        if (lengths_differ(prints.facts[first], prints.facts[s]))
            ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
    }
    if (shown < group.members.size())
        ok = ok && print_line("  and " + count_text(group.members.size() - shown, "more file", "more files") +
                              " (--limit 0 lists all)");
    return ok;
}

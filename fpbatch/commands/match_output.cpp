/*
 * Turns one query and its answer into a JSON line, CSV rows, lines for people or a group of the
 * HTML page. JSON and CSV share the functions that build the field lists, so a field added there
 * reaches both, while the text and HTML forms word their notes separately and test the same
 * conditions in the same order. Nothing here searches the store; the functions work on the Query
 * and QueryAnswer handed to them. The print functions return false once a line could not be
 * written and print nothing after it.
 */
#include "commands/match_output.h"

#include <cstdio>

#include "commands/audio_facts_text.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "match/bit_errors.h"
#include "match/sound.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/host.h"
#include "run/paths.h"

// Rounded to four decimals, so a rate just under a threshold can look equal to it: 0.34996 is
// below 0.35 and prints as 0.3500.
std::string rate_text(const BitErrors& e)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", error_rate(e));
    return buf;
}

// The sign is printed even for zero and above (+4, +0), as it tells which of the two files starts
// later. The family is needed because the step between sub-fingerprints differs a little between
// the two.
std::string offset_text(int offset, int family)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+d (%+ld ms)", offset, offset_ms(offset, family));
    return buf;
}

// A query's own fields, as JSON and CSV give them; with library, its
// library after its row.
Fields query_fields(const Query& q, const QueryAnswer& a, bool library)
{
    Fields f;
    // "query" is the argument as typed, by which a script can pair answers with its input; "path"
    // is the label, which for a stored row given as @12 is that row's path.
    f.string("query", q.arg).string("path", q.label);
    if (q.row) f.integer("row", q.row);
    else f.null("row");
    // A query that is not stored still gets the field, as null, so the CSV columns are the same
    // for all queries of a run.
    if (library && q.row) f.string("library", q.library);
    else if (library) f.null("library");
    add_facts_fields(f, q.facts);
    f.string("status", a.status);
    if (!q.problem.empty()) f.string("reason", q.problem);
    else f.absent("reason");
    return f;
}

// The query's family, how many stored files of the other family were not
// compared and how many matches are past the limit, after the query's other
// fields.
Fields& family_fields(const Query& q, const QueryAnswer& a, Fields& f)
{
    // This is the query's own family, known with or without --same-family; a.family is filled only
    // when the search was held to one family.
    if (q.family) f.integer("family", q.family);
    else f.null("family");
    return f.integer("other_family", static_cast<long long>(a.other_family))
        .integer("more", static_cast<long long>(a.more));
}

// One match's fields (its facts against the query's), with library its
// library after its row; with no match, the same fields empty (null).
Fields match_fields(const Listed* m, const AudioFacts& query, bool library)
{
    // The order is a contract: the CSV header comes from the empty branch, which walks this list,
    // and the cells of a match from the branch below it, which adds its fields one by one. The
    // names from duration_ms to damaged stand for what add_facts_fields adds. A field added,
    // dropped or moved in one place has to be changed in the other, or cells end up under the
    // wrong heading.
    static const char* const names[] = {"row",         "path",     "rate",     "differing", "compared",
                                        "offset",      "offset_ms", "verdict", "duration_ms", "codec",
                                        "bit_rate",    "channels", "sample_rate", "artist",  "title",
                                        "album",       "track",    "decodable_ms", "damaged", "missing",
                                        "lengths_differ"};
    Fields f;
    if (!m) {
        for (const char* name : names) {
            f.null(name);
            // Comparing pointers is enough here, as name is itself taken from the array. It puts
            // library right after row, where the filled branch has it.
            if (library && name == names[0]) f.null("library");
        }
        return f;
    }
    const BitErrors& e = m->hit.errors;
    f.integer(names[0], m->row.id);
    if (library) f.string("library", m->row.library);
    f.string(names[1], m->row.path)
        .real(names[2], error_rate(e))
        .integer(names[3], static_cast<long long>(e.differing))
        .integer(names[4], static_cast<long long>(e.compared))
        .integer(names[5], e.offset)
        .integer(names[6], offset_ms(e.offset, m->row.rate_family))
        .string(names[7], errors_verdict(e));
    add_facts_fields(f, m->row.facts);
    // missing is what the store recorded when the folder was last indexed; the HTML page looks at
    // the disk instead, so the two can differ.
    f.boolean("missing", m->row.missing).boolean("lengths_differ", lengths_differ(query, m->row.facts));
    return f;
}

// The JSON line of one query (library: see match_fields).
bool print_answer_json(const Query& q, const QueryAnswer& a, bool library)
{
    std::string list = "[";
    for (std::size_t k = 0; k < a.matches.size(); ++k)
        list += (k ? "," : "") + match_fields(&a.matches[k], q.facts, library).json();
    Fields f = query_fields(q, a, library);
    // The array is for JSON alone, as CSV gives each match a row of its own. The family fields are
    // added after it, so they come last in the object.
    f.json_only("matches", list + "]");
    return print_line(family_fields(q, a, f).json());
}

// The CSV rows of one query: one per match, or one with empty match fields.
// The header goes before the first query's rows.
bool print_answer_csv(const Query& q, const QueryAnswer& a, bool header, bool library)
{
    Fields query = query_fields(q, a, library);
    family_fields(q, a, query);
    bool ok = true;
    if (header) {
        // A copy, because append changes the object it is called on and query is needed again for
        // each row.
        Fields names = query;
        ok = print_csv_line(names.append(match_fields(nullptr, q.facts, library), "match_").names());
    }
    if (a.matches.empty()) {
        Fields row = query;
        return ok && print_csv_line(row.append(match_fields(nullptr, q.facts, library), "match_").cells());
    }
    for (const Listed& m : a.matches) {
        Fields row = query;
        ok = ok && print_csv_line(row.append(match_fields(&m, q.facts, library), "match_").cells());
    }
    return ok;
}

// What a query was not compared with: "not compared: 3 stored files of the
// 48000 Hz family (--same-family)", or "" when it was compared with all.
std::string not_compared_text(const QueryAnswer& a)
{
    if (!a.other_family) return "";
    // a.family is set whenever other_family is, so this names the other of the two: 44100 gives
    // 48000, and 48000 gives 44100.
    return "not compared: " + count_text(a.other_family, "stored file", "stored files") + " of the " +
           std::to_string(a.family == 44100 ? 48000 : 44100) + " Hz family (--same-family)";
}

// The lines for people of one query: its name, then its matches or why
// there are none; each with its library where libraries names the store's.
bool print_answer_text(const Query& q, const QueryAnswer& a, const std::vector<std::string>& libraries)
{
    std::string head = visible_text(q.label);
    if (q.row && !libraries.empty()) head += "  (row @" + std::to_string(q.row) + ", " + visible_text(library_phrase(q.library)) + ")";
    else if (q.row) head += "  (row @" + std::to_string(q.row) + ")";
    // facts_text pads its first column to line up in the table of matches; in the heading that
    // padding would leave a gap, so the leading blanks are cut.
    if (q.has_print) head += "  " + facts_text(q.facts).substr(facts_text(q.facts).find_first_not_of(' '));
    if (const std::string tags = tags_text(q.facts); !tags.empty()) head += "  " + tags;
    bool ok = print_line(head);
    if (const std::string damage = damage_text(q.facts); !damage.empty()) ok = ok && print_line("  " + damage);
    // The order of these tests matters: a failed or uninformative query has no matches either, and
    // would otherwise be reported as having no copy in the store.
    if (!q.has_print) {
        ok = ok && print_line("  no fingerprint: " + visible_text(q.problem));
    } else if (std::string(a.status) == "uninformative") {
        ok = ok && print_line(a.little_sound ? std::string("  ") + TOO_LITTLE_SOUND_VERDICT + ": this fingerprint matches nothing"
                                             : "  silent or nearly constant: this fingerprint matches nothing");
    } else if (a.matches.empty()) {
        ok = ok && print_line("  no stored file is the same recording");
    } else {
        char buf[96];
        // The widths have to stay the same as in the format used for each match below, and those
        // of facts_head have to fit the columns of facts_text. The line takes 67 characters when
        // no cell is wider than its column, well within the buffer.
        std::snprintf(buf, sizeof buf, "  %-8s  %-6s  %-16s  %-27s  ", "row", "rate", "offset", "verdict");
        char facts_head[96];
        std::snprintf(facts_head, sizeof facts_head, "%9s  %-10s  %8s  %4s  %12s  ", "duration", "codec", "sampling",
                      "ch", "bit rate");
        std::string library_head;
        if (!libraries.empty()) {
            library_head = "library";
            library_head.resize(library_width(libraries), ' ');
            library_head += "  ";
        }
        ok = ok && print_line(std::string(buf) + facts_head + library_head + "path");
        for (const Listed& m : a.matches) {
            std::snprintf(buf, sizeof buf, "  %-8s  %-6s  %-16s  %-27s  ", ("@" + std::to_string(m.row.id)).c_str(),
                          rate_text(m.hit.errors).c_str(), offset_text(m.hit.errors.offset, m.row.rate_family).c_str(),
                          errors_verdict(m.hit.errors));
            std::string library_cell_text;
            if (!libraries.empty()) {
                library_cell_text = library_cell(m.row.library);
                library_cell_text.resize(library_width(libraries), ' ');
                library_cell_text = visible_text(library_cell_text) + "  ";
            }
            ok = ok && print_line(buf + facts_text(m.row.facts) + "  " + library_cell_text + visible_text(m.row.path));
            for (const std::string& note : {tags_text(m.row.facts), damage_text(m.row.facts)})
                if (!note.empty()) ok = ok && print_line("            " + note);
            if (m.row.missing)
                ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
            if (lengths_differ(q.facts, m.row.facts))
                ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
        }
        if (a.more)
            ok = ok && print_line("  and " + std::to_string(a.more) + " more below the threshold (--limit 0 lists all)");
    }
    // Outside the branches above, so it is also said when nothing matched: the copy may be among
    // the files left out.
    if (a.other_family) ok = ok && print_line("  " + not_compared_text(a));
    return ok;
}

// One query's part of the HTML page: its matches, each with its stored row.
void report_group(const Query& q, const QueryAnswer& a, bool libraries, ReportGroup& group)
{
    group.libraries = libraries;
    group.title = q.label + (q.row ? "  (row @" + std::to_string(q.row) + ")" : "");
    group.reference = q.words;
    if (!q.has_print) group.note = "no fingerprint: " + q.problem;
    else if (std::string(a.status) == "uninformative")
        group.note = a.little_sound ? std::string(TOO_LITTLE_SOUND_VERDICT) + ": this fingerprint matches nothing"
                                    : "silent or nearly constant: this fingerprint matches nothing";
    else if (a.matches.empty()) group.note = "no stored file is the same recording";
    else group.note = count_text(a.matches.size(), "stored file", "stored files") + "; each against this file";
    std::size_t missing = 0;
    for (const Listed& match : a.matches) {
        ReportMember m;
        m.row = match.row;
        m.rate = error_rate(match.hit.errors);
        m.offset = match.hit.errors.offset;
        m.offset_ms = offset_ms(m.offset, match.row.rate_family);
        m.verdict = errors_verdict(match.hit.errors);
        if (lengths_differ(q.facts, m.row.facts)) m.warning = DIFFERENT_LENGTHS_NOTE;
        // Asked of the disk now, for each match, so that the page shows the state at the time it
        // was written and not that of the last indexing.
        m.missing = path_kind(system_form(m.row.path).c_str()) == PathKind::missing;
        missing += m.missing;
        group.members.push_back(std::move(m));
    }
    // Added after the loop, when the count is known. With three matches and one file gone the note
    // reads "3 stored files; each against this file; 1 of them is no longer there (marked
    // missing)".
    if (missing)
        group.note += "; " + std::to_string(missing) + (missing == 1 ? " of them is" : " of them are") +
                      " no longer there (marked missing)";
    if (a.other_family) group.note += "; " + not_compared_text(a);
}

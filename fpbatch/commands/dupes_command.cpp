// fpbatch dupes: the groups of stored files that hold the same recording.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/audio_facts_text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "json/json.h"
#include "store/store_location.h"
#include "store/store_groups.h"
#include "store/stored_prints.h"
#include "platform/process.h"
#include "platform/host.h"
#include "report/fields.h"
#include "report/html_report.h"
#include "run/paths.h"

// fpbatch dupes --help.
extern const char DUPES_HELP[] =
    "Usage: fpbatch dupes --db STORE [OPTIONS]\n"
    "\n"
    "Prints the groups of stored files that hold the same recording: files\n"
    "whose bit error rate with another of the group is below the threshold.\n"
    "Each member shows its row, its rate, offset and verdict against the\n"
    "group's first file, the facts of its audio (duration, codec, sample rate,\n"
    "channels, bit rate) and its path: a member joined through another may be\n"
    "further from the first, so decide by its own verdict (and compare it:\n"
    "fpbatch compare --db STORE @ROW @ROW).  Silent or nearly constant\n"
    "fingerprints are left out.  Pairs are found through an index of the\n"
    "stored words: a copy that keeps no word nearly whole (a mono downmix of a\n"
    "stereo file) joins a group only through another member; 'match' compares\n"
    "with every stored file, and so does dupes with --exact.\n"
    "\n"
    "What is compared: the fingerprint covers only the first 3.3 seconds of\n"
    "audio, so files that begin alike group together however they go on (a\n"
    "10 s excerpt with its full track, a medley with the track it opens with).\n"
    "A member whose duration differs from the first file's by more than 3 s is\n"
    "marked \"same start, different lengths\", and so is its group: look at the\n"
    "durations before deleting anything.  A file that was gone when its folder\n"
    "was last indexed is marked \"missing\" and never heads a group: the first\n"
    "file, which the others are held against, is one that was there.\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required)\n"
    "  --json               one JSON object per group:\n"
    "                       {\"group\":1,\"files\":[{\"row\":...,\"path\":...,\n"
    "                        \"rate\":...,\"offset\":...,\"offset_ms\":...,\n"
    "                        \"verdict\":...,\"duration_ms\":...,\"codec\":...,\n"
    "                        \"bit_rate\":...,\"channels\":...,\"sample_rate\":...,\n"
    "                        \"missing\":false,\"lengths_differ\":false}],\n"
    "                        \"lengths_differ\":false,\"more\":0}\n"
    "                       more: members past the limit, not listed\n"
    "  --csv                CSV instead (RFC 4180, UTF-8): a header row, then one\n"
    "                       row per member with the JSON's fields,\n"
    "                       group,row,path,rate,offset,offset_ms,verdict,\n"
    "                       duration_ms,codec,bit_rate,channels,sample_rate,\n"
    "                       missing,lengths_differ,more\n"
    "                       (a text cell that begins with =, +, -, @, a tab or\n"
    "                       a CR gets a ' before it: spreadsheets run such cells)\n"
    "  --html FILE          also write the groups into FILE, a new HTML page that\n"
    "                       opens from disk in a browser: each member's path,\n"
    "                       verdict, rate, offset and what the store holds of\n"
    "                       it, a picture of its bits against the first file's,\n"
    "                       files no longer there marked missing; click a\n"
    "                       column's heading to sort\n"
    "  --threshold R        bit error rate below which two files count as the\n"
    "                       same recording (default 0.30; see below)\n"
    "  --exact              compare every two stored files, not only those the\n"
    "                       index pairs: also groups copies that keep no word\n"
    "                       whole, but the time grows with the square of the\n"
    "                       store (about 8 us per pair and processor)\n"
    "  --limit N            list at most N files of each group, and say how\n"
    "                       many more it holds (default 50; 0: all)\n"
    "  -j, --jobs N         threads (default: one per processor)\n"
    "  --pg-timeout S       a store on a PostgreSQL server gives up a statement that\n"
    "                       waits S seconds for a lock another session holds, or\n"
    "                       for its answer (default 60; 0: no limit)\n"
    "  -h, --help           this text\n"
    "\n"
    "Verdict: rate below 0.25 \"same recording\", below 0.35 \"possibly the same\n"
    "recording\", otherwise \"different recordings\".\n"
    "\n"
    "Choosing a threshold: measured on real music (7-second windows of 147\n"
    "game-music tracks; docs/thresholds.md has the table),\n"
    "no two unrelated windows of 541,967 pairs came below 0.375, and most lie\n"
    "near 0.47.  Copies through MP3, AAC, Vorbis, MP2 or WMA at 128 kbit/s\n"
    "lie below 0.15; at 64 kbit/s, starting 0.3 s late or with the tempo\n"
    "changed by 4 % mostly below 0.25 (97 % below 0.30); with added noise or\n"
    "strong bass up to 0.48.  A lower threshold gives fewer copies and no\n"
    "false ones; a higher one finds more copies, but in a large store some\n"
    "unrelated files come near 0.40.\n"    "The default, 0.30, keeps a margin below 0.375: groups join through any\n"
    "member, and a store of n files has n*n/2 pairs.\n"
    "\n"
    "What is compared: the first 6.67 s of audio (at 44100 Hz) give 256\n"
    "sub-fingerprints; their words rest on about the first 3.3 s, so two\n"
    "files that begin alike compare alike whatever follows.  A stereo file's\n"
    "fingerprint is taken from its right channel (a mono downmix of it is\n"
    "not the same audio: near 0.21).  Files are analysed in one of two rate\n"
    "families, the 44100 Hz family (11025, 22050, 44100 Hz) and the\n"
    "48000 Hz family (8000 to 48000 Hz otherwise), with other frames and\n"
    "bands: fingerprints of different families cannot be compared.  To find\n"
    "a copy, query a file at a rate of the stored file's family.\n"    "\n"
    "Exit codes: 0 some group found, 4 none (as grep's 1), 2 wrong command\n"
    "line, 3 the store cannot be used.\n";

namespace {

// Files listed per group unless --limit says otherwise.
constexpr std::size_t DEFAULT_GROUP_LIMIT = 50;

struct DupesOptions {
    std::string db;
    bool json = false;
    std::size_t limit = DEFAULT_GROUP_LIMIT;  // 0: no limit
    bool exact = false;                       // compare every pair
    bool csv = false;
    std::string html;
    double threshold = DUPES_RATE;
    unsigned threads = cpu_count();
};

// How many of a group's n files are listed.
std::size_t shown_of(const DupesOptions& o, std::size_t n)
{
    return o.limit && o.limit < n ? o.limit : n;
}

// Reads the command line; returns an exit code to end with, or -1 to go on.
int parse_dupes_options(const Args& args, DupesOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    const std::vector<OptionSpec> specs = {
        {"db", 0, true}, {"json", 0, false}, {"threshold", 0, true}, {"jobs", 'j', true}, {"csv", 0, false},
        {"html", 0, true}, {"limit", 0, true}, {"exact", 0, false}, PG_TIMEOUT_OPTION,
    };
    if (!parse_items("dupes", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help(DUPES_HELP), EXIT_OK;
    for (const Item& it : items) {
        long n = 0;
        int code = -1;
        if (take_store_option("dupes", it, code)) {
            if (code >= 0) return code;
        } else if (it.name == "db") {
            o.db = it.value;
        } else if (it.name == "json") {
            o.json = true;
        } else if (it.name == "csv") {
            o.csv = true;
        } else if (it.name == "html") {
            o.html = it.value;
            if (int code = check_new_output("dupes", "--html", o.html); code >= 0) return code;
        } else if (it.name == "threshold") {
            if (!parse_threshold("dupes", it.value, o.threshold)) return EXIT_USAGE;
        } else if (it.name == "jobs") {
            if (!parse_number(it.value, 1, 1024, n))
                return usage_error("dupes", "-j needs a number of threads from 1 to 1024, not '" + it.value + "'");
            o.threads = static_cast<unsigned>(n);
        } else if (it.name == "exact") {
            o.exact = true;
        } else if (it.name == "limit") {
            if (!parse_number(it.value, 0, 1000000000L, n))
                return usage_error("dupes", "--limit needs a number of files (0 for all), not '" + it.value + "'");
            o.limit = static_cast<std::size_t>(n);
        } else {
            return usage_error("dupes", "takes no files: it looks at the whole store ('" + it.value + "')");
        }
    }
    if (o.db.empty()) return usage_error("dupes", "name the store with --db STORE");
    if (o.json && o.csv) return usage_error("dupes", "choose one of --json and --csv");
    return -1;
}

// A group's members with its first file first: the one stored first among
// those that were there when their folders were last indexed (a missing
// file is never the one to keep), or the first of all when every one is
// missing.
std::vector<std::uint32_t> headed_by_present(const std::vector<std::uint32_t>& members, const StoredPrints& prints)
{
    std::vector<std::uint32_t> out = members;
    for (std::size_t k = 0; k < out.size(); ++k)
        if (!prints.missing[out[k]]) {
            const std::uint32_t head = out[k];
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
            out.insert(out.begin(), head);
            break;
        }
    return out;
}

// Whether any member's duration differs from the first file's.
bool group_lengths_differ(const std::vector<std::uint32_t>& members, const StoredPrints& prints)
{
    for (std::uint32_t s : members)
        if (lengths_differ(prints.facts[members[0]], prints.facts[s])) return true;
    return false;
}

// A member of a group against the group's first file (see
// headed_by_present), as JSON and CSV give it.
Fields member_fields(std::uint32_t first, std::uint32_t s, const StoredPrints& prints)
{
    BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
    Fields f;
    f.integer("row", prints.ids[s])
        .string("path", prints.paths[s])
        .real("rate", error_rate(e))
        .integer("offset", e.offset)
        .integer("offset_ms", offset_ms(e.offset, prints.families[s]))
        .string("verdict", rate_verdict(error_rate(e)));
    add_facts_fields(f, prints.facts[s]);
    f.boolean("missing", prints.missing[s]).boolean("lengths_differ", lengths_differ(prints.facts[first], prints.facts[s]));
    return f;
}

// Group g (counted from 0) as one JSON line.
bool print_group_json(std::size_t g, const std::vector<std::uint32_t>& members, std::size_t shown,
                      const StoredPrints& prints)
{
    std::string list = "[";
    for (std::size_t k = 0; k < shown; ++k)
        list += (k ? "," : "") + member_fields(members[0], members[k], prints).json();
    JsonObject o;
    o.integer("group", static_cast<long long>(g + 1))
        .raw("files", list + "]")
        .boolean("lengths_differ", group_lengths_differ(members, prints))
        .integer("more", static_cast<long long>(members.size() - shown));
    return print_line(o.text());
}

// Group g as CSV rows, one per member.
Fields csv_member(std::size_t g, std::uint32_t first, std::uint32_t s, std::size_t more, const StoredPrints& prints)
{
    Fields f;
    f.integer("group", static_cast<long long>(g + 1))
        .append(member_fields(first, s, prints))
        .integer("more", static_cast<long long>(more));
    return f;
}

bool print_group_csv(std::size_t g, const std::vector<std::uint32_t>& members, std::size_t shown,
                     const StoredPrints& prints)
{
    bool ok = true;
    for (std::size_t k = 0; k < shown; ++k)
        ok = ok && print_csv_line(csv_member(g, members[0], members[k], members.size() - shown, prints).cells());
    if (shown < members.size())
        error_message("dupes", "group " + std::to_string(g + 1) + ": " + std::to_string(members.size() - shown) +
                                   " more files were not listed (--limit 0 lists all)");
    return ok;
}

// Group g for people: a blank line between groups, its size, then one line
// per member against the group's first file.
bool print_group_text(std::size_t g, const std::vector<std::uint32_t>& members, std::size_t shown,
                      const StoredPrints& prints)
{
    const std::uint32_t first = members[0];
    bool ok = true;
    if (g) ok = print_line("");
    ok = ok && print_line("group " + std::to_string(g + 1) + ": " + count_text(members.size(), "file", "files") +
                          (group_lengths_differ(members, prints) ? std::string(", ") + DIFFERENT_LENGTHS_NOTE : ""));
    for (std::size_t k = 0; k < shown; ++k) {
        const std::uint32_t s = members[k];
        BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        char buf[128];
        std::snprintf(buf, sizeof buf, "  %-8s  %.4f  %+4d (%+5ld ms)  %-27s  ",
                      ("@" + std::to_string(prints.ids[s])).c_str(), error_rate(e), e.offset,
                      offset_ms(e.offset, prints.families[s]), rate_verdict(error_rate(e)));
        ok = ok && print_line(buf + facts_text(prints.facts[s]) + "  " + visible_text(prints.paths[s]));
        if (prints.missing[s])
            ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
        if (lengths_differ(prints.facts[first], prints.facts[s]))
            ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
    }
    if (shown < members.size())
        ok = ok && print_line("  and " + std::to_string(members.size() - shown) + " more files (--limit 0 lists all)");
    return ok;
}

// The stored rows of one group, read when the group is printed: slot k of
// prints is the group's row k (rows removed meanwhile left out), members
// the slots with the group's first file first (headed_by_present).
struct GroupRows {
    StoredPrints prints;
    std::vector<StoredFile> rows;
    std::vector<std::uint32_t> members;
};

bool read_group(FingerprintStore& store, const std::vector<std::int64_t>& ids, GroupRows& g, std::string& error)
{
    g = GroupRows{};
    for (std::int64_t id : ids) {
        StoredFile row;
        bool found = false;
        if (!store.find_id(id, row, found, error)) return false;
        if (!found) continue;  // removed meanwhile
        g.members.push_back(static_cast<std::uint32_t>(g.rows.size()));
        g.prints.index.prints.push_back(row.words);
        g.prints.ids.push_back(row.id);
        g.prints.paths.push_back(row.path);
        g.prints.families.push_back(row.rate_family);
        g.prints.facts.push_back(row.facts);
        g.prints.missing.push_back(row.missing);
        g.rows.push_back(std::move(row));
    }
    g.members = headed_by_present(g.members, g.prints);
    return true;
}

// The HTML page of the groups: every member's stored row against the
// group's first file.  Returns -1, or the exit code after printing why not.
int write_dupes_page(const DupesOptions& o, FingerprintStore& store, const std::vector<std::vector<std::int64_t>>& groups,
                     const std::string& summary)
{
    std::vector<ReportGroup> page;
    std::string error;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        GroupRows rows;
        if (!read_group(store, groups[g], rows, error)) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        const std::vector<std::uint32_t>& members = rows.members;
        if (members.empty()) continue;
        ReportGroup group;
        group.title = "group " + std::to_string(g + 1) + ": " + std::to_string(members.size()) + " files";
        group.reference = rows.prints.index.prints[members[0]];
        std::size_t missing = 0;
        for (std::size_t k = 0; k < shown_of(o, members.size()); ++k) {
            const std::uint32_t s = members[k];
            ReportMember m;
            m.row = rows.rows[s];
            const BitErrors e = best_alignment(group.reference, m.row.words);
            m.rate = error_rate(e);
            m.offset = e.offset;
            m.offset_ms = offset_ms(e.offset, m.row.rate_family);
            m.verdict = rate_verdict(m.rate);
            m.is_reference = s == members[0];
            m.missing = path_kind(system_form(m.row.path).c_str()) == PathKind::missing;
            missing += m.missing;
            group.members.push_back(std::move(m));
        }
        if (missing) group.note = std::to_string(missing) + " of these files are no longer there (marked missing)";
        if (const std::size_t more = members.size() - shown_of(o, members.size()))
            group.note += (group.note.empty() ? "" : "; ") + std::to_string(more) + " more files not shown (--limit 0 shows all)";
        page.push_back(std::move(group));
    }
    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%g", o.threshold);
    const std::vector<std::string> lines = {
        "store: " + shown_location(o.db), summary,
        std::string("bit error rate below ") + threshold + " with another member; each member against the group's first file",
    };
    return write_new_output("dupes", o.html, html_report("Copies of the same recording", lines, page, "the first"));
}

} // namespace

int command_dupes(const Args& args)
{
    DupesOptions o;
    if (int code = parse_dupes_options(args, o); code >= 0) return code;

    std::unique_ptr<FingerprintStore> store = open_command_store("dupes", o.db, StoreAccess::read);
    if (!store) return EXIT_IO;
    std::string error;
    StoreGroups found;
    if (o.exact) {
        // Every pair compared: every fingerprint in memory.
        StoredPrints prints;
        if (!load_stored_prints(*store, prints, error)) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        for (const std::vector<std::uint32_t>& g : find_groups_exact(prints.index, o.threshold, o.threads)) {
            std::vector<std::int64_t> rows;
            for (std::uint32_t s : g) rows.push_back(prints.ids[s]);
            found.groups.push_back(std::move(rows));
        }
        found.prints = prints.ids.size();
        found.uninformative = prints.uninformative;
        found.first_row = prints.ids.empty() ? 0 : prints.ids.front();
    } else if (!find_store_groups(*store, o.threshold, o.threads, found, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }
    const std::vector<std::vector<std::int64_t>>& groups = found.groups;
    bool ok = true;
    // The CSV header, also when there is no group (and a store without
    // fingerprints has no fields to name).
    if (o.csv && found.first_row) {
        GroupRows first;
        if (!read_group(*store, {found.first_row}, first, error)) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        if (!first.members.empty()) ok = print_csv_line(csv_member(0, 0, 0, 0, first.prints).names());
    }
    std::size_t files = 0;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        GroupRows rows;
        if (!read_group(*store, groups[g], rows, error)) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        files += rows.members.size();
        if (rows.members.empty()) continue;
        const std::size_t shown = shown_of(o, rows.members.size());
        ok = o.json  ? print_group_json(g, rows.members, shown, rows.prints)
             : o.csv ? print_group_csv(g, rows.members, shown, rows.prints)
                     : print_group_text(g, rows.members, shown, rows.prints);
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    std::string summary = count_text(groups.size(), "group", "groups") + " of the same recording, " +
                          std::to_string(files) + " of " + count_text(found.prints, "fingerprint", "fingerprints") +
                          " in them";
    if (found.uninformative)
        summary += "; " +
                   count_text(found.uninformative, "silent or nearly constant fingerprint was",
                              "silent or nearly constant fingerprints were") +
                   " left out (they match nothing)";
    if (!o.html.empty())
        if (int code = write_dupes_page(o, *store, groups, summary); code >= 0) return code;
    error_message("dupes", summary);
    return groups.empty() ? EXIT_NO_MATCH : EXIT_OK;
}

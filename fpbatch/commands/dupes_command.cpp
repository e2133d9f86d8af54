// fpbatch dupes: the groups of stored files that hold the same recording.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/audio_facts_text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "output/json.h"
#include "store/store_location.h"
#include "store/stored_prints.h"
#include "platform/process.h"
#include "platform/host.h"
#include "output/fields.h"
#include "output/html_report.h"
#include "run/paths.h"

// fpbatch dupes --help, before the options.
const char DUPES_USAGE[] =
    "Usage: fpbatch dupes --db STORE [OPTIONS]\n"
    "\n"
    "Prints the groups of stored files that hold the same recording: files\n"
    "whose bit error rate with another of the group is below the threshold.\n"
    "Each member shows its row, its rate, offset and verdict against the\n"
    "group's first file, the facts of its audio (duration, codec, sample rate,\n"
    "channels, bit rate), its library where the store holds several (- for\n"
    "the unnamed one) and its path: a member joined through another may be\n"
    "further from the first, so decide by its own verdict (and compare it:\n"
    "fpbatch compare --db STORE @ROW @ROW).  Silent or nearly constant\n"
    "fingerprints are left out.  Pairs are found through an index of the\n"
    "stored words: a copy that keeps no word nearly whole (a mono downmix of a\n"
    "stereo file) joins a group only through another member; 'match' compares\n"
    "with every stored file, and so does dupes with --exact.\n"
    "\n"
    "What is compared: the first 6.67 s of audio (at 44100 Hz) give the 256\n"
    "sub-fingerprints, and their words rest on the first 3.3 seconds of audio,\n"
    "so files that begin alike group together however they go on (a 10 s\n"
    "excerpt with its full track, a medley with the track it opens with).  A\n"
    "member whose duration differs from the first file's by more than 3 s is\n"
    "marked \"same start, different lengths\", and so is its group: look at the\n"
    "durations before deleting anything.  A stereo file's fingerprint is taken\n"
    "from its right channel (a mono downmix of it is not the same audio: near\n"
    "0.21); files of the 44100 Hz family (11025, 22050, 44100 Hz) and of the\n"
    "48000 Hz family (8000 to 48000 Hz otherwise) are compared too.  A\n"
    "file that was gone when its folder was last indexed is marked \"missing\"\n"
    "and never heads a group: the first file, which the others are held\n"
    "against, is one that was there.  docs/thresholds.md says more.\n"
    "\n";

// What follows the options in fpbatch dupes --help.
const char DUPES_NOTES[] =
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
    "unrelated files come near 0.40.\n"
    "The default, 0.30, keeps a margin below 0.375: groups join through any\n"
    "member, and a store of n files has n*n/2 pairs.\n"
    "\n"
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
    std::string library;  // with library_named: only the files of this library
    bool library_named = false;
};

// How many of a group's n files are listed.
std::size_t shown_of(const DupesOptions& o, std::size_t n)
{
    return o.limit && o.limit < n ? o.limit : n;
}

// dupes' options, into o; it takes no operands.
CommandOptions options_of(DupesOptions& o)
{
    return {"dupes", DUPES_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(o.db)},
        {"json", 0, nullptr,
         "one JSON object per group:\n"
         "{\"group\":1,\"files\":[{\"row\":...,\"path\":...,\n"
         " \"rate\":...,\"offset\":...,\"offset_ms\":...,\n"
         " \"verdict\":...,\"duration_ms\":...,\"codec\":...,\n"
         " \"bit_rate\":...,\"channels\":...,\"sample_rate\":...,\n"
         " \"missing\":false,\"lengths_differ\":false}],\n"
         " \"lengths_differ\":false,\"more\":0}\n"
         "more: members past the limit, not listed;\n"
         "\"library\" after \"row\" where the store holds\n"
         "several libraries (in CSV too)",
         set_flag(o.json)},
        {"csv", 0, nullptr,
         "CSV instead (RFC 4180, UTF-8): a header row, then one\n"
         "row per member with the JSON's fields,\n"
         "group,row,path,rate,offset,offset_ms,verdict,\n"
         "duration_ms,codec,bit_rate,channels,sample_rate,\n"
         "missing,lengths_differ,more\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(o.csv)},
        {"html", 0, "FILE",
         "also write the groups into FILE, a new HTML page that\n"
         "opens from disk in a browser: each member's path,\n"
         "verdict, rate, offset and what the store holds of\n"
         "it, a picture of its bits against the first file's,\n"
         "files no longer there marked missing; click a\n"
         "column's heading to sort",
         call([&o](const std::string& command, const std::string& value) {
             o.html = value;
             return check_new_output(command, "--html", o.html);
         })},
        {"threshold", 0, "R",
         "bit error rate below which two files count as the\n"
         "same recording (default 0.30; see below)",
         call([&o](const std::string& command, const std::string& value) {
             return parse_threshold(command, value, o.threshold) ? -1 : EXIT_USAGE;
         })},
        {"exact", 0, nullptr,
         "compare every two stored files, not only those the\n"
         "index pairs: also groups copies that keep no word\n"
         "whole, but the time grows with the square of the\n"
         "store (about 8 us per pair and processor)",
         set_flag(o.exact)},
        library_option(o.library, o.library_named,
                       "only the files of this library, as if the store\n"
                       "held no other (a store on a server)"),
        {"limit", 0, "N",
         "list at most N files of each group, and say how\n"
         "many more it holds (default 50; 0: all)",
         call([&o](const std::string& command, const std::string& value) {
             long n = 0;
             if (!parse_number(value, 0, 1000000000L, n))
                 return usage_error(command, "--limit needs a number of files (0 for all), not '" + value + "'");
             o.limit = static_cast<std::size_t>(n);
             return -1;
         })},
        jobs_option(o.threads, "threads", "threads (default: one per processor)"),
        pg_timeout_option(),
    }, DUPES_NOTES, [](const std::string& command, const std::string& value) {
        return usage_error(command, "takes no files: it looks at the whole store ('" + value + "')");
    }};
}

// Reads the command line; returns an exit code to end with, or -1 to go on.
int parse_dupes_options(const Args& args, DupesOptions& o)
{
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(o), items); code >= 0) return code;
    if (o.db.empty()) return usage_error("dupes", "name the store with --db STORE");
    if (o.json && o.csv) return usage_error("dupes", "choose one of --json and --csv");
    return check_library_location("dupes", o.db, o.library_named);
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

// Whether the rows name their libraries: the store holds several.
bool several_libraries(const StoredPrints& prints) { return prints.library_names.size() > 1; }

// A member of a group against the group's first file (see
// headed_by_present), as JSON and CSV give it.
Fields member_fields(std::uint32_t first, std::uint32_t s, const StoredPrints& prints)
{
    BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
    Fields f;
    f.integer("row", prints.ids[s]);
    if (several_libraries(prints)) f.string("library", prints.library_names[prints.library[s]]);
    f.string("path", prints.paths[s])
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
    Fields o;
    o.integer("group", static_cast<long long>(g + 1))
        .json_only("files", list + "]")
        .boolean("lengths_differ", group_lengths_differ(members, prints))
        .integer("more", static_cast<long long>(members.size() - shown));
    return print_line(o.json());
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
        std::string library;
        if (several_libraries(prints)) {
            library = library_cell(prints.library_names[prints.library[s]]);
            library.resize(library_width(prints.library_names), ' ');
            library = visible_text(library) + "  ";
        }
        ok = ok && print_line(buf + facts_text(prints.facts[s]) + "  " + library + visible_text(prints.paths[s]));
        if (prints.missing[s])
            ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
        if (lengths_differ(prints.facts[first], prints.facts[s]))
            ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
    }
    if (shown < members.size())
        ok = ok && print_line("  and " + std::to_string(members.size() - shown) + " more files (--limit 0 lists all)");
    return ok;
}

// The HTML page of the groups: every member's stored row against the
// group's first file.  Returns -1, or the exit code after printing why not.
int write_dupes_page(const DupesOptions& o, FingerprintStore& store, const StoredPrints& prints,
                     const std::vector<std::vector<std::uint32_t>>& groups, const std::string& summary)
{
    std::vector<ReportGroup> page;
    std::string error;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<std::uint32_t>& members = groups[g];
        ReportGroup group;
        group.libraries = several_libraries(prints);
        group.title = "group " + std::to_string(g + 1) + ": " + std::to_string(members.size()) + " files";
        group.reference = prints.index.prints[members[0]];
        std::size_t missing = 0;
        for (std::size_t k = 0; k < shown_of(o, members.size()); ++k) {
            const std::uint32_t s = members[k];
            ReportMember m;
            bool found = false;
            if (!store.find_id(prints.ids[s], m.row, found, error)) {
                error_message("dupes", error);
                return EXIT_IO;
            }
            if (!found) continue;  // removed meanwhile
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

void with_dupes_options(const OptionsUse& use)
{
    DupesOptions o;
    use(options_of(o));
}

int command_dupes(const Args& args)
{
    DupesOptions o;
    if (int code = parse_dupes_options(args, o); code >= 0) return code;

    StoredPrints prints;
    std::unique_ptr<FingerprintStore> store =
        open_command_prints("dupes", o.db, prints, o.library_named ? &o.library : nullptr);
    if (!store) return EXIT_IO;
    std::string error;
    // Every library of the store, also those of failed rows alone, and with
    // --library, where the prints are that library's alone: the rows name
    // theirs when the store holds several (the others' names go after those
    // the prints use).
    std::vector<std::string> libraries;
    if (!shown_libraries("dupes", *store, libraries)) return EXIT_IO;
    for (const std::string& name : libraries)
        if (std::find(prints.library_names.begin(), prints.library_names.end(), name) == prints.library_names.end())
            prints.library_names.push_back(name);

    std::vector<std::vector<std::uint32_t>> groups = o.exact ? find_groups_exact(prints.index, o.threshold, o.threads)
                                                             : find_groups(prints.index, o.threshold, o.threads);
    for (std::vector<std::uint32_t>& g : groups) g = headed_by_present(g, prints);
    bool ok = true;
    // The CSV header, also when there is no group (and a store without
    // fingerprints has no fields to name).
    if (o.csv && !prints.ids.empty()) ok = print_csv_line(csv_member(0, 0, 0, 0, prints).names());
    std::size_t files = 0;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        files += groups[g].size();
        const std::size_t shown = shown_of(o, groups[g].size());
        ok = o.json  ? print_group_json(g, groups[g], shown, prints)
             : o.csv ? print_group_csv(g, groups[g], shown, prints)
                     : print_group_text(g, groups[g], shown, prints);
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    std::string summary = count_text(groups.size(), "group", "groups") + " of the same recording, " +
                          std::to_string(files) + " of " + count_text(prints.ids.size(), "fingerprint", "fingerprints") +
                          " in them";
    if (prints.uninformative)
        summary += "; " +
                   count_text(prints.uninformative, "silent or nearly constant fingerprint was",
                              "silent or nearly constant fingerprints were") +
                   " left out (they match nothing)";
    if (!o.html.empty())
        if (int code = write_dupes_page(o, *store, prints, groups, summary); code >= 0) return code;
    error_message("dupes", summary);
    return groups.empty() ? EXIT_NO_MATCH : EXIT_OK;
}

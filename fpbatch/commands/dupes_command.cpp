// fpbatch dupes: the groups of stored files that hold the same recording.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/audio_facts_text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "match/grouping.h"
#include "output/fields.h"
#include "output/html_report.h"
#include "output/json.h"
#include "output/text.h"
#include "platform/host.h"
#include "platform/process.h"
#include "run/file_identity.h"
#include "run/paths.h"
#include "store/copy_rank.h"
#include "store/store_location.h"
#include "store/stored_prints.h"

// fpbatch dupes --help, before the options.
const char DUPES_USAGE[] =
    "Usage: fpbatch dupes --db STORE [OPTIONS]\n"
    "\n"
    "Prints the groups of stored files that hold the same recording.  Each\n"
    "group is held against the copy to keep, its best (see --prefer), listed\n"
    "first and marked \"keep\": a file joins it when its bit error rate with\n"
    "the kept copy is below the threshold.  A file within the threshold only\n"
    "of another member joins too when it is possibly the same recording of\n"
    "the kept copy (below 0.35), and says through which member (\"joined\n"
    "through @ROW\"); one further away is left out, and may head or join\n"
    "another group, so no chain of copies each near the last joins files far\n"
    "apart.  Each member shows its row, its rate, offset and verdict against\n"
    "the kept copy (\"identical\" for a file of the same size and bytes), the\n"
    "facts of its audio (duration, codec, sample rate, channels, bit rate),\n"
    "its library where the store holds several (- for the unnamed one) and\n"
    "its path; each group, and the summary, the bytes the copies not\n"
    "kept take (files of unknown size, as imported rows, left out).  Silent\n"
    "or nearly constant fingerprints are left out.  Pairs are found through\n"
    "an index of the stored words: a copy that keeps no word nearly whole (a\n"
    "mono downmix of a stereo file) is found only through another member;\n"
    "'match' compares with every stored file, and so does dupes with --exact.\n"
    "\n"
    "What is compared: the first 6.67 s of audio (at 44100 Hz) give the 256\n"
    "sub-fingerprints, and their words rest on the first 3.3 seconds of audio,\n"
    "so files that begin alike group together however they go on (a 10 s\n"
    "excerpt with its full track, a medley with the track it opens with).  A\n"
    "member whose duration differs from the kept copy's by more than 3 s is\n"
    "marked \"same start, different lengths\", and so is its group: look at the\n"
    "durations before deleting anything.  A stereo file's fingerprint is taken\n"
    "from its right channel (a mono downmix of it is not the same audio: near\n"
    "0.21); files of the 44100 Hz family (11025, 22050, 44100 Hz) and of the\n"
    "48000 Hz family (8000 to 48000 Hz otherwise) are compared too.  A file\n"
    "that was gone when its folder was last indexed is marked \"missing\" and\n"
    "is never kept.  docs/thresholds.md says more.\n"
    "\n"
    "The copy to keep: lossless (flac, alac, pcm_*, ape, wavpack, ...) before\n"
    "lossy (mp3, aac, vorbis, opus, wma...) before an unknown codec, then the\n"
    "higher bit rate, the higher sample rate, the longer duration, the row\n"
    "stored first; --prefer rules go before these, a missing file is last and\n"
    "a damaged one (cut short of the length its header claims) after every\n"
    "whole one.\n"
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
    "The default, 0.30, keeps a margin below 0.375: a store of n files has\n"
    "n*n/2 pairs.\n"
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
    std::vector<PreferRule> prefer;  // before the default order of copies to keep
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
         " \"artist\":...,\"title\":...,\"album\":...,\"track\":...,\n"
         " \"decodable_ms\":...,\"damaged\":false,\n"
         " \"missing\":false,\"lengths_differ\":false,\n"
         " \"size\":...,\"keep\":true,\"identical\":false,\n"
         " \"joined_through\":null}],\n"
         " \"lengths_differ\":false,\"more\":0,\n"
         " \"spare_bytes\":...}\n"
         "more: members past the limit, not listed;\n"
         "spare_bytes: what all members but the kept one\n"
         "take (known sizes of files still there);\n"
         "\"library\" after \"row\" where the store holds\n"
         "several libraries (in CSV too)",
         set_flag(o.json)},
        {"csv", 0, nullptr,
         "CSV instead (RFC 4180, UTF-8): a header row, then one\n"
         "row per member with the JSON's fields,\n"
         "group,row,path,rate,offset,offset_ms,verdict,\n"
         "duration_ms,codec,bit_rate,channels,sample_rate,\n"
         "artist,title,album,track,decodable_ms,damaged,\n"
         "missing,lengths_differ,size,keep,identical,\n"
         "joined_through,more,spare_bytes\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(o.csv)},
        {"html", 0, "FILE",
         "also write the groups into FILE, a new HTML page that\n"
         "opens from disk in a browser: each member's path,\n"
         "verdict, rate, offset and what the store holds of\n"
         "it, a picture of its bits against the kept copy's,\n"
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
        {"prefer", 0, "RULE",
         "which copy to keep first, before the order above\n"
         "(again for more rules, the first given first):\n"
         "folder:PATH  files beneath the folder PATH\n"
         "lossy        lossy before lossless\n"
         "smaller      the smaller file",
         call([&o](const std::string& command, const std::string& value) {
             PreferRule rule;
             if (value == "lossy") rule.kind = PreferRule::lossy;
             else if (value == "smaller") rule.kind = PreferRule::smaller;
             else if (value.rfind("folder:", 0) == 0 && value.size() > 7) rule.folder = stored_path(value.substr(7));
             else return usage_error(command, "--prefer takes folder:PATH, lossy or smaller, not '" + value + "'");
             o.prefer.push_back(rule);
             return -1;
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


int parse_dupes_options(const Args& args, DupesOptions& o)
{
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(o), items); code >= 0) return code;
    if (o.db.empty()) return usage_error("dupes", "name the store with --db STORE");
    if (o.json && o.csv) return usage_error("dupes", "choose one of --json and --csv");
    return check_library_location("dupes", o.db, o.library_named);
}

// A group as dupes shows it: its members, the kept copy first, and what
// the disk says of them.
struct ShownGroup {
    std::vector<GroupMember> members;
    std::vector<bool> identical;  // by member: byte for byte the kept copy (listed members only)
    std::int64_t spare = 0;        // bytes of the members not kept, where known
    std::size_t unknown = 0;       // members not kept whose size is not known
};

// The group of slots with the facts the disk gives: which listed members
// hold exactly the kept copy's bytes (read only for members of its size),
// and the bytes the others take (a missing file takes none).
ShownGroup shown_group(const CopyGroup& g, std::size_t shown, const StoredPrints& prints)
{
    ShownGroup out;
    out.members = g.members;
    out.identical.assign(g.members.size(), false);
    const std::uint32_t head = g.members[0].slot;
    for (std::size_t k = 1; k < g.members.size(); ++k) {
        const std::uint32_t s = g.members[k].slot;
        if (prints.missing[s]) continue;
        if (prints.sizes[s] < 0) ++out.unknown;
        else out.spare += prints.sizes[s];
        if (k < shown && prints.sizes[s] >= 0 && prints.sizes[s] == prints.sizes[head] && !prints.missing[head])
            out.identical[k] = same_content(prints.paths[head], prints.paths[s]);
    }
    return out;
}

// n bytes for people: "512 bytes", "12.3 MB", "1.05 GB" (powers of 1000).
std::string bytes_text(std::int64_t n)
{
    if (n < 1000) return count_text(static_cast<std::size_t>(n), "byte", "bytes");
    static const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(n) / 1000;
    std::size_t u = 0;
    while (v >= 999.5 && u + 1 < std::size(UNITS)) v /= 1000, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s", v, UNITS[u]);
    return buf;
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
        .string("verdict", rate_verdict(error_rate(e)));
    add_facts_fields(f, prints.facts[s]);
    f.boolean("missing", prints.missing[s]).boolean("lengths_differ", lengths_differ(prints.facts[first], prints.facts[s]));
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
        error_message("dupes", "group " + std::to_string(g + 1) + ": " + std::to_string(group.members.size() - shown) +
                                   " more files were not listed (--limit 0 lists all)");
    return ok;
}

// Group g for people: a blank line between groups, its size, then one line
// per member against the kept copy.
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
    for (std::size_t k = 0; k < shown; ++k) {
        const std::uint32_t s = group.members[k].slot;
        BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        char rate[16];
        std::snprintf(rate, sizeof rate, "%.4f", error_rate(e));
        char buf[160];
        std::snprintf(buf, sizeof buf, "  %-8s  %-4s  %-9s  %+4d (%+5ld ms)  %-27s  ",
                      ("@" + std::to_string(prints.ids[s])).c_str(), k == 0 ? "keep" : "",
                      group.identical[k] ? "identical" : rate, e.offset, offset_ms(e.offset, prints.families[s]),
                      rate_verdict(error_rate(e)));
        std::string library;
        if (several_libraries(prints)) {
            library = library_cell(prints.library_names[prints.library[s]]);
            library.resize(library_width(prints.library_names), ' ');
            library = visible_text(library) + "  ";
        }
        ok = ok && print_line(buf + facts_text(prints.facts[s]) + "  " + library + visible_text(prints.paths[s]));
        for (const std::string& note : {tags_text(prints.facts[s]), damage_text(prints.facts[s])})
            if (!note.empty()) ok = ok && print_line("            " + note);
        if (prints.missing[s])
            ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
        if (group.members[k].through != UINT32_MAX)
            ok = ok && print_line("            joined through @" + std::to_string(prints.ids[group.members[k].through]) +
                                  ": within the threshold of it, not of the kept copy");
        if (lengths_differ(prints.facts[first], prints.facts[s]))
            ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
    }
    if (shown < group.members.size())
        ok = ok && print_line("  and " + std::to_string(group.members.size() - shown) + " more files (--limit 0 lists all)");
    return ok;
}

// The HTML page of the groups: every member's stored row against the
// group's kept copy.  Returns -1, or the exit code after printing why not.
int write_dupes_page(const DupesOptions& o, FingerprintStore& store, const StoredPrints& prints,
                     const std::vector<ShownGroup>& groups, const std::string& summary, bool sizes_known)
{
    std::vector<ReportGroup> page;
    std::string error;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ShownGroup& members = groups[g];
        ReportGroup group;
        group.libraries = several_libraries(prints);
        const std::string spare = spare_text(members.spare, members.unknown, sizes_known);
        group.title = "group " + std::to_string(g + 1) + ": " + std::to_string(members.members.size()) + " files" +
                      (spare.empty() ? "" : "; " + spare);
        group.reference = prints.index.prints[members.members[0].slot];
        std::size_t missing = 0;
        for (std::size_t k = 0; k < shown_of(o, members.members.size()); ++k) {
            const std::uint32_t s = members.members[k].slot;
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
            m.is_reference = m.keep = k == 0;
            m.identical = members.identical[k];
            if (members.members[k].through != UINT32_MAX) m.joined_through = prints.ids[members.members[k].through];
            m.missing = path_kind(system_form(m.row.path).c_str()) == PathKind::missing;
            missing += m.missing;
            group.members.push_back(std::move(m));
        }
        if (missing) group.note = std::to_string(missing) + " of these files are no longer there (marked missing)";
        if (const std::size_t more = members.members.size() - shown_of(o, members.members.size()))
            group.note += (group.note.empty() ? "" : "; ") + std::to_string(more) + " more files not shown (--limit 0 shows all)";
        page.push_back(std::move(group));
    }
    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%g", o.threshold);
    const std::vector<std::string> lines = {
        "store: " + shown_location(o.db), summary,
        std::string("bit error rate below ") + threshold +
            " with the group's kept copy (the best: see --prefer); each member against it",
    };
    return write_new_output("dupes", o.html, html_report("Copies of the same recording", lines, page, "the kept copy"));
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

    const std::vector<RatedPair> pairs = o.exact ? exact_pairs(prints.index, o.threshold, o.threads)
                                                 : candidate_pairs(prints.index, o.threshold, o.threads);
    const std::vector<std::uint32_t> rank = copy_ranks(prints, o.prefer, path_is_under);
    const std::vector<CopyGroup> copies =
        group_copies(prints.ids.size(), pairs, rank, o.threshold, index_pair_rate(prints.index));
    std::vector<ShownGroup> groups;
    std::int64_t spare = 0;
    std::size_t unknown = 0;
    bool sizes_known = false;  // imported rows know no size: their groups say nothing of space
    for (const CopyGroup& g : copies) {
        groups.push_back(shown_group(g, shown_of(o, g.members.size()), prints));
        spare += groups.back().spare;
        unknown += groups.back().unknown;
        for (const GroupMember& m : g.members) sizes_known = sizes_known || prints.sizes[m.slot] >= 0;
    }
    bool ok = true;
    // The CSV header, also when there is no group (and a store without
    // fingerprints has no fields to name).
    if (o.csv && !prints.ids.empty()) {
        ShownGroup any;
        any.members.push_back(GroupMember{});
        any.identical.push_back(false);
        ok = print_csv_line(csv_member(0, any, 0, 0, prints).names());
    }
    std::size_t files = 0;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        files += groups[g].members.size();
        const std::size_t shown = shown_of(o, groups[g].members.size());
        ok = o.json  ? print_group_json(g, groups[g], shown, prints)
             : o.csv ? print_group_csv(g, groups[g], shown, prints)
                     : print_group_text(g, groups[g], shown, prints, sizes_known);
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    std::string summary = count_text(groups.size(), "group", "groups") + " of the same recording, " +
                          std::to_string(files) + " of " + count_text(prints.ids.size(), "fingerprint", "fingerprints") +
                          " in them";
    if (const std::string total = spare_text(spare, unknown, sizes_known); !total.empty()) summary += "; " + total;
    if (prints.uninformative)
        summary += "; " +
                   count_text(prints.uninformative, "silent or nearly constant fingerprint was",
                              "silent or nearly constant fingerprints were") +
                   " left out (they match nothing)";
    if (!o.html.empty())
        if (int code = write_dupes_page(o, *store, prints, groups, summary, sizes_known); code >= 0) return code;
    error_message("dupes", summary);
    return groups.empty() ? EXIT_NO_MATCH : EXIT_OK;
}

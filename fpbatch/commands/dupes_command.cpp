// fpbatch dupes: the groups of stored files that hold the same recording.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/audio_facts_text.h"
#include "commands/commands.h"
#include "commands/dupes_actions.h"
#include "commands/dupes_decisions.h"
#include "commands/dupes_output.h"
#include "commands/dupes_selection.h"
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
#include "store/store.h"
#include "store/store_groups.h"
#include "store/store_location.h"
#include "store/stored_prints.h"

// fpbatch dupes --help, before the options.
const char DUPES_USAGE[] =
    "Usage: fpbatch dupes --db STORE [OPTIONS] [FOLDER...]\n"
    "       fpbatch dupes --db STORE --not-same|--same-again @ROW @ROW...\n"
    "       fpbatch dupes --db STORE --decisions FILE\n"
    "\n"
    "Prints the groups of stored files that hold the same recording.  Each\n"
    "group is held against the copy to keep, its best (see --prefer), listed\n"
    "first and marked \"keep\": a file joins it when its bit error rate with\n"
    "the kept copy is below the threshold.  A file within the threshold only\n"
    "of another member joins too when it is possibly the same recording of\n"
    "the kept copy (below 0.35), and says through which member (\"joined\n"
    "through @ROW\"); one further away is left out, and may head or join\n"
    "another group, so no chain of copies each near the last joins files far\n"
    "apart.  Each member shows its row, its rate (and in JSON, CSV and HTML\n"
    "its offset) and verdict against the kept copy (\"identical\" for a file\n"
    "of the same size and bytes), the facts of its audio (duration, codec,\n"
    "sample rate, channels, bit rate), its library where the store holds\n"
    "several (- for the unnamed one) and its path, under a heading of the\n"
    "columns; each group, and the summary, the bytes the copies not kept\n"
    "take (files of unknown size, as imported rows, left out).  Silent\n"
    "or nearly constant fingerprints are left out.  In a store of up to 1,024\n"
    "files every two are compared.  In a larger one pairs are found through\n"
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
    "\n"
    "Narrowing: with FOLDERs, only the groups with a member beneath one of\n"
    "them (as paths are stored: a folder and what lies below it, \"/music/a\"\n"
    "holds \"/music/a/x.flac\", not \"/music/ab.flac\"); the group is whole,\n"
    "its members elsewhere too.  --against FOLDER looks the files beneath it\n"
    "up against the rest of the store: a group holds one of them and a file\n"
    "outside it, and two files beneath it alone make no group.  --min-size\n"
    "and --family leave files out before the groups are made, as if the store\n"
    "did not hold them: a group, and its kept copy, is made of the others.\n"
    "\n"
    "Decisions: --not-same @12 @15 records in the store that rows 12 and 15\n"
    "hold different recordings (with more rows, every two of them), and\n"
    "from then on they are never in one group: the one ranked lower joins\n"
    "or heads another.  --same-again removes the decision; --decisions FILE\n"
    "records those of a file of JSON lines, {\"not_same\":[12,15]} or\n"
    "{\"same_again\":[12,15]} (as the HTML page writes them; - for standard\n"
    "input).  Each prints what it recorded and lists no group.  Removing a\n"
    "row (forget, index --prune) removes its decisions.\n"

    "Acting on the copies not kept: nothing is moved or removed unless\n"
    "--move-to, --link, --trash or --script asks (one of them); with rows\n"
    "given (@ROW, as the HTML page's ticks write them), only those copies.\n"
    "Each copy is checked right before it is acted on: its stored row still\n"
    "the one grouped and the file of the stored size and modification time,\n"
    "and its group's kept copy too; a copy that changed since indexing, one\n"
    "that joined through another member, one whose length differs from the\n"
    "kept copy's and one under another system's name is left alone, and so\n"
    "said.\n"
    "A row of the same size, modification time and fingerprint as another\n"
    "under another system's name (\"/home/me/a.flac\" and wine's\n"
    "\"Z:\\home\\me\\a.flac\", or names --map joins) is the same file: shown\n"
    "so, never acted on, and its bytes are not counted as spare.\n"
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
    "Exit codes: 0 some group found (and with an action, every copy offered\n"
    "acted on), 1 some copy was left alone or its action failed, 4 no group\n"
    "(as grep's 1), 2 wrong command line, 3 the store cannot be used.\n";

namespace {

// Files listed per group unless --limit says otherwise.
constexpr std::size_t DEFAULT_GROUP_LIMIT = 50;

// Filled by the handlers that options_of binds to its fields, one option at a time and in the
// order typed. A handler sees its own option alone, so whatever depends on two options together is
// checked in parse_dupes_options once all are read.
struct DupesOptions {
    std::string db;
    bool json = false;
    std::size_t limit = DEFAULT_GROUP_LIMIT;  // 0: no limit
    bool exact = false;                       // compare every pair
    bool csv = false;
    std::string html;
    double threshold = DUPES_RATE;
    unsigned threads = cpu_count();
    // The name alone cannot say whether --library was given, as a library may be unnamed;
    // library_named tells, and where it is false a null pointer goes to the store instead of this
    // string.
    std::string library;  // with library_named: only the files of this library
    bool library_named = false;
    std::vector<PreferRule> prefer;  // before the default order of copies to keep
    DupesSelection select;           // the files and groups looked at
    bool not_same = false, same_again = false;
    std::vector<std::int64_t> rows;  // @ROW operands, for not_same and same_again
    std::string decisions;           // --decisions FILE
    ActionRequest act;               // what to do to the copies not kept
    // --move-to and --script both write act.action, the later one over the earlier, so this count
    // is what still shows that two were given. --link and --trash are plain flags and are added to
    // it in parse_dupes_options.
    int actions = 0;                 // how many of --move-to and --script were given
    bool link = false, trash = false;
};

// How many of a group's n files are listed.
std::size_t shown_of(const DupesOptions& o, std::size_t n)
{
    // A limit of 0 lists all; otherwise the smaller of the two: with limit 50, a group of 80 gives
    // 50 and one of 12 gives 12. The result is at least 1 for a group that has members, so the
    // kept copy, which is first, is listed whatever the limit.
    return o.limit && o.limit < n ? o.limit : n;
}

// dupes' options, into o; its operands are folders (DupesSelection::folders)
// and, for --not-same and --same-again, rows (@ROW).
CommandOptions options_of(DupesOptions& o)
{
    // The handlers hold o by reference, so the table returned must not be used after o is gone. A
    // handler returns -1 to go on with the next argument, or an exit code (0 or more) that ends
    // the command, after the message where it has one to give.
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
         " \"missing\":false,\"same_file_as\":null,\n"
         " \"lengths_differ\":false,\n"
         " \"size\":...,\"keep\":true,\"identical\":false,\n"
         " \"joined_through\":null}],\n"
         " \"lengths_differ\":false,\"more\":0,\n"
         " \"spare_bytes\":...}\n"
         "same_file_as: the row this one is under another\n"
         "system's name (see --map);\n"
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
         "missing,same_file_as,lengths_differ,size,keep,\n"
         "identical,joined_through,more,spare_bytes\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(o.csv)},
        {"html", 0, "FILE",
         "also write the groups into FILE, a new HTML page that\n"
         "opens from disk in a browser: each member's path,\n"
         "verdict, rate, offset and what the store holds of\n"
         "it, a picture of its bits against the kept copy's,\n"
         "files no longer there marked missing; click a\n"
         "column's heading to sort; an overview of the groups,\n"
         "largest space to free first; tick copies for the\n"
         "command line that acts on them or a decision file\n"
         "that keeps them apart (docs/output.md)",
         call([&o](const std::string& command, const std::string& value) {
             // check_new_output's answer is the handler's own, so a FILE it refuses ends the
             // command here, before the store is opened and a long comparison made for a page that
             // could not be written.
             o.html = value;
             return check_new_output(command, "--html", o.html);
         })},
        {"threshold", 0, "R",
         "bit error rate below which two files count as the\n"
         "same recording (default 0.30; see below)",
         call([&o](const std::string& command, const std::string& value) {
             // parse_threshold is given the command's name and answers with a bool; false is
             // turned into the usage exit code, with no message added here.
             return parse_threshold(command, value, o.threshold) ? -1 : EXIT_USAGE;
         })},
        {"prefer", 0, "RULE",
         "which copy to keep first, before the order above\n"
         "(again for more rules, the first given first):\n"
         "folder:PATH  files beneath the folder PATH\n"
         "lossy        lossy before lossless\n"
         "smaller      the smaller file",
         call([&o](const std::string& command, const std::string& value) {
             // A folder rule sets the folder alone and leaves kind at PreferRule's default.
             // "folder:" is 7 characters, so size() > 7 refuses a rule without a path, and
             // "folder:/music/a" gives "/music/a", put into the form of stored paths so that it
             // can be held against them.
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
             // The upper bound fits a long of 32 bits too, as on Windows, and the lower bound of 0
             // makes the cast to size_t below keep the value.
             if (!parse_number(value, 0, 1000000000L, n))
                 return usage_error(command, "--limit needs a number of files (0 for all), not '" + value + "'");
             o.limit = static_cast<std::size_t>(n);
             return -1;
         })},
        {"against", 0, "FOLDER",
         "the files beneath FOLDER against the rest of the\n"
         "store only: groups with a member beneath it and one\n"
         "outside it (see Narrowing above)",
         call([&o](const std::string& command, const std::string& value) {
             // An empty folder is refused, since an empty select.against is how the rest of the
             // command knows that --against was not given.
             if (value.empty()) return usage_error(command, "--against needs a folder");
             o.select.against = stored_path(value);
             return -1;
         })},
        {"min-size", 0, "BYTES",
         "leave out files smaller than BYTES (and imported\n"
         "rows, whose size is not known): 700k, 5M, 1G are\n"
         "powers of 1000",
         call([&o](const std::string& command, const std::string& value) {
             // The number goes straight into select.min_size, suffix worked out: 700k is 700,000
             // bytes.
             if (!parse_byte_count(value, o.select.min_size))
                 return usage_error(command, "--min-size needs a number of bytes (700k, 5M, 1G), not '" + value + "'");
             return -1;
         })},
        {"family", 0, "HZ",
         "only the files of this analysis family, 44100 or\n"
         "48000 (rows of no known family, imported, are left\n"
         "out)",
         call([&o](const std::string& command, const std::string& value) {
             if (value != "44100" && value != "48000")
                 return usage_error(command, "--family takes 44100 or 48000, not '" + value + "'");
             // The check above let two values through, so whatever is not 44100 here is 48000.
             o.select.family = value == "44100" ? 44100 : 48000;
             return -1;
         })},
        {"not-same", 0, nullptr,
         "record that the rows given (@ROW, two or more) hold\n"
         "different recordings (see Decisions above)",
         set_flag(o.not_same)},
        {"same-again", 0, nullptr, "remove that decision of the rows given", set_flag(o.same_again)},
        {"decisions", 0, "FILE", "record the decisions of FILE (JSON lines)", value_into(o.decisions)},
        {"move-to", 0, "DIR",
         "move every copy not kept into DIR, keeping the\n"
         "folders below the copies' common folder (never over\n"
         "a file there; across file systems copied, compared\n"
         "and then removed); their rows take the new paths",
         call([&o](const std::string&, const std::string& value) {
             // The folder is made a stored path at once, because the rows of moved files take
             // paths beneath it. Given twice, --move-to counts twice and is refused later, like
             // two different actions.
             o.act.action = DupesAction::move_to;
             o.act.target = stored_path(value);
             ++o.actions;
             return -1;
         })},
        {"link", 0, nullptr,
         "replace every copy not kept by a hard link to the\n"
         "kept copy, where both are on one file system",
         set_flag(o.link)},
        {"trash", 0, nullptr,
         "move every copy not kept to the trash (the\n"
         "freedesktop.org trash on Linux, the Recycle Bin on\n"
         "Windows); their rows are marked missing",
         set_flag(o.trash)},
        {"script", 0, "FILE",
         "write FILE, a new shell script of one rm line per\n"
         "copy not kept (a PowerShell script of Remove-Item\n"
         "lines when FILE ends in .ps1), each group's kept\n"
         "copy in a comment; nothing is run or removed",
         call([&o](const std::string& command, const std::string& value) {
             o.act.action = DupesAction::script;
             // The script's name is kept as typed: it is a file to write, not a place that stored
             // rows will name.
             o.act.target = value;
             ++o.actions;
             return check_new_output(command, "--script", value);
         })},
        {"map", 0, "FROM=TO",
         "the folder FROM of one system is TO of another\n"
         "(--map /mnt/music=Z:\\music; again for more): a row\n"
         "of the same size, time and fingerprint under both\n"
         "names is one file, never acted on",
         call([&o](const std::string& command, const std::string& value) {
             // The first = parts the two folders, so TO may hold another one and FROM may not:
             // "/mnt/a=Z:\b=c" gives "/mnt/a" and "Z:\b=c". The test below refuses a missing =, an
             // empty FROM and an empty TO.
             const std::size_t eq = value.find('=');
             if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
                 return usage_error(command, "--map takes FROM=TO, two folders, not '" + value + "'");
             // Neither side goes through stored_path, as one of them is a folder in another
             // system's spelling. Each --map adds a pair and replaces none.
             o.act.maps.push_back({value.substr(0, eq), value.substr(eq + 1)});
             return -1;
         })},
        jobs_option(o.threads, "threads", "threads (default: one per processor)"),
        pg_timeout_option(),
    }, DUPES_NOTES, [&o](const std::string& command, const std::string& value) {
        // Operands come here one by one. An empty one, such as an unset shell variable in quotes
        // leaves, is refused and not taken for a folder.
        if (value.empty()) return usage_error(command, "an empty folder name");
        std::int64_t id = 0;
        // What reads as a row reference is a row, whatever folders exist: "@12" is row 12, and a
        // folder of that name has to be written "./@12". Whether rows fit the other options is
        // known only when all are read, so it is checked in parse_dupes_options.
        if (parse_row_reference(value, id)) o.rows.push_back(id);
        else o.select.folders.push_back(stored_path(value));
        return -1;
    }};
}


// Returns -1 when o can be used, else the exit code with the reason already printed. The checks
// stand in an order that matters: act.action must be settled before the tests that ask whether
// there is an action.
int parse_dupes_options(const Args& args, DupesOptions& o)
{
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(o), items); code >= 0) return code;
    if (o.db.empty()) return usage_error("dupes", "name the store with --db STORE");
    if (o.json && o.csv) return usage_error("dupes", "choose one of --json and --csv");
    // Each term counts as 0 or 1, so the sum is how many of the three were given: --not-same with
    // --decisions makes 2 and is refused.
    if (o.not_same + o.same_again + !o.decisions.empty() > 1)
        return usage_error("dupes", "choose one of --not-same, --same-again and --decisions");
    // A decision is about pairs of rows, so one row decides nothing; folders narrow a list of
    // groups, and these two options list none.
    if ((o.not_same || o.same_again) && (o.rows.size() < 2 || !o.select.folders.empty()))
        return usage_error("dupes", std::string(o.not_same ? "--not-same" : "--same-again") +
                                        " takes two rows or more (@ROW), and no folder");
    // The two flags become the action here. With both given --trash overwrites --link, and an
    // action set by --move-to or --script is overwritten too, but the count two lines below
    // refuses every such mix before act.action is put to use.
    if (o.link) o.act.action = DupesAction::link;
    if (o.trash) o.act.action = DupesAction::trash;
    // One action at most: --move-to with --link makes 1 + 1 + 0 = 2 and is refused. Without this
    // test the last one set would be done to the files and the other dropped in silence.
    if (o.actions + o.link + o.trash > 1) return usage_error("dupes", "choose one of --move-to, --link, --trash and --script");
    // Rows with nothing to do to them are an error, not ignored: someone who forgot the action
    // would otherwise take the full list of groups for an answer about those rows. --link and
    // --trash count as an action here because they were turned into act.action above.
    if (!o.not_same && !o.same_again && !o.rows.empty() && o.act.action == DupesAction::none)
        return usage_error("dupes", "rows (@ROW) go with --not-same, --same-again or an action (--script, --move-to, "
                                    "--link, --trash); a folder named so is ./@ROW");
    // With an action, the rows given are the copies to act on (as the HTML
    // page's ticks name them).
    if (o.act.action != DupesAction::none) o.act.only_rows = o.rows;
    if ((o.not_same || o.same_again || !o.decisions.empty()) && o.act.action != DupesAction::none)
        return usage_error("dupes", "decisions (--not-same, --same-again, --decisions) list no group to act on");
    return check_library_location("dupes", o.db, o.library_named);
}

// The HTML page of the groups: every member's stored row against the
// group's kept copy.  Returns -1, or the exit code after printing why not.
int write_dupes_page(const DupesOptions& o, FingerprintStore& store, const StoredPrints& prints,
                     const std::vector<ShownGroup>& groups, const std::string& summary, bool sizes_known)
{
    // All pages' groups are gathered before anything is written, so an error while reading the
    // store returns without a half-written FILE.
    std::vector<ReportGroup> page;
    std::string error;
    std::int64_t spare = 0;
    std::size_t unknown = 0;
    // The totals for the page's head are summed again here from the groups' own figures, which
    // cover every member, also those past --limit.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ShownGroup& members = groups[g];
        spare += members.spare;
        unknown += members.unknown;
        ReportGroup group;
        group.libraries = several_libraries(prints);
        group.number = g + 1;
        group.files = members.members.size();
        group.spare = spare_text(members.spare, members.unknown, sizes_known);
        // -1 stands for "nothing to say of space", which is not the same as 0 bytes to free; it
        // follows the text, which is empty in the same case.
        group.spare_bytes = group.spare.empty() ? -1 : members.spare;
        group.title = "group " + std::to_string(g + 1) + ": " + count_text(members.members.size(), "file", "files") +
                      (group_lengths_differ(members, prints) ? std::string(", ") + DIFFERENT_LENGTHS_NOTE : "") +
                      (group.spare.empty() ? "" : "; " + group.spare);
        // Member 0 is the kept copy, and the words of every member are held against its words. A
        // slot indexes the arrays of prints side by side (ids, facts, sizes, index.prints), so the
        // groups must be those made for, or renumbered to, this very prints.
        group.reference = prints.index.prints[members.members[0].slot];
        const AudioFacts& kept = prints.facts[members.members[0].slot];
        std::size_t missing = 0;
        // Stops at the limit because members.identical is filled for listed members alone, and
        // each member costs a read of the store and a look at the disk.
        for (std::size_t k = 0; k < shown_of(o, members.members.size()); ++k) {
            const std::uint32_t s = members.members[k].slot;
            ReportMember m;
            bool found = false;
            // Reads the whole row anew by its number, since the page shows more of it than prints
            // holds. A failed read ends the page, while a row that is no longer there is passed
            // over and the others are still shown.
            if (!store.find_id(prints.ids[s], m.row, found, error)) {
                error_message("dupes", error);
                return EXIT_IO;
            }
            if (!found) continue;  // removed meanwhile
            // Rate, offset and verdict come from one alignment of the words just read, so the
            // three agree with each other and with the picture of the bits. It is made against the
            // kept copy even for a member that joined through another one.
            const BitErrors e = best_alignment(group.reference, m.row.words);
            m.rate = error_rate(e);
            m.offset = e.offset;
            // The offset is turned into milliseconds by the member's own rate family, as one step
            // does not last equally long in both families.
            m.offset_ms = offset_ms(e.offset, m.row.rate_family);
            m.verdict = errors_verdict(e);
            m.is_reference = m.keep = k == 0;
            m.identical = members.identical[k];
            // Slots mean nothing outside this run, so they are turned into row numbers, which the
            // reader can give back as @ROW. UINT32_MAX means the member joined by its own rate
            // with the kept copy and leaves the field as it was.
            if (members.members[k].through != UINT32_MAX) m.joined_through = prints.ids[members.members[k].through];
            if (members.same_file[k] != UINT32_MAX) m.same_file_as = prints.ids[members.same_file[k]];
            if (lengths_differ(kept, prints.facts[s])) m.warning = DIFFERENT_LENGTHS_NOTE;
            // Asked of the disk now, not taken from the store's mark of the last indexing, so a
            // file removed since then shows as missing. The stored path is turned into the
            // system's form first.
            m.missing = path_kind(system_form(m.row.path).c_str()) == PathKind::missing;
            missing += m.missing;
            group.members.push_back(std::move(m));
        }
        // Counts the listed members only, as the others were not looked up on the disk.
        if (missing)
            group.note = std::to_string(missing) + (missing == 1 ? " of these files is" : " of these files are") +
                         " no longer there (marked missing)";
        // The difference is both the test and the number: 80 members at limit 50 give 30 and a
        // note, 50 members give 0 and none. It is added after the note on missing files when there
        // is one, with "; " between.
        if (const std::size_t more = members.members.size() - shown_of(o, members.members.size()))
            group.note += (group.note.empty() ? "" : "; ") + count_text(more, "more file", "more files") +
                          " not shown (--limit 0 shows all)";
        page.push_back(std::move(group));
    }
    // %g writes 0.3 and not 0.300000, and with its six significant digits it stays well within 32
    // characters.
    char threshold[32];
    std::snprintf(threshold, sizeof threshold, "%g", o.threshold);
    const std::vector<std::string> lines = {
        "store: " + shown_location(o.db), summary,
        std::string("bit error rate below ") + threshold +
            " with the group's kept copy (the best: see --prefer); each member against it",
    };
    ReportChoices choices;
    choices.shown = true;
    choices.store = shown_location(o.db);  // never a password in a file
    choices.total = spare_text(spare, unknown, sizes_known);
    return write_new_output("dupes", o.html, html_report("Copies of the same recording", lines, page, "the kept copy", choices));
}

} // namespace

// Lends the option table to the caller's function. The table points into o, which ends with this
// call, so use must not keep the table or its handlers for later.
void with_dupes_options(const OptionsUse& use)
{
    DupesOptions o;
    use(options_of(o));
}

// Either records decisions and returns, or goes from pairs to groups, prints them, writes the page
// and acts last. Each step returns on failure, so files are touched only after the list and the
// page came out whole.
int command_dupes(const Args& args)
{
    DupesOptions o;
    if (int code = parse_dupes_options(args, o); code >= 0) return code;
    // All rows go into one decision: @1 @2 @3 keeps every two of them apart. The flag is true for
    // --not-same and false for --same-again, which parsing has made exclusive. This happens before
    // the store is opened for reading below.
    if (o.not_same || o.same_again) return record_decisions(o.db, {RowDecision{o.rows, o.not_same}});
    if (!o.decisions.empty()) {
        std::vector<RowDecision> decisions;
        std::string why;
        // The file is read to its end before anything is recorded, so a bad line in it leaves the
        // store as it was.
        if (!read_decisions(o.decisions, decisions, why)) return usage_error("dupes", why);
        return record_decisions(o.db, decisions);
    }

    // Opened for reading, as grouping changes nothing; an action opens the store again for writing
    // by itself.
    std::unique_ptr<FingerprintStore> store =
        open_library_store("dupes", o.db, StoreAccess::read, o.library_named ? &o.library : nullptr);
    if (!store) return EXIT_IO;
    std::string error;
    // A store of more rows than a block holds: its pairs found a block of
    // fingerprints at a time, and only its groups' words read whole (a
    // store of so few informative prints that every two are compared is
    // read whole all the same).
    StoredPrints prints;
    std::vector<RatedPair> pairs;
    std::int64_t rows = 0;
    // The number of rows chooses the way: it is asked first so that a large store need not be read
    // whole to learn that it is large.
    if (!store->count(rows, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }
    bool in_memory = true;
    // A store of exactly GROUP_BLOCK_ROWS rows is still read whole. --exact is too, at any size,
    // because comparing every pair needs all words at hand.
    if (!o.exact && rows > static_cast<std::int64_t>(GROUP_BLOCK_ROWS)) {
        // Paths where a rule or a narrowing looks at them (the groups' rows
        // bring their own).
        const bool with_paths = !o.select.folders.empty() || !o.select.against.empty() ||
                                std::any_of(o.prefer.begin(), o.prefer.end(),
                                            [](const PreferRule& r) { return r.kind == PreferRule::beneath; });
        if (!find_store_pairs(*store, o.threshold, o.threads, with_paths, prints, pairs, error)) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        // Turns true again when so few prints are informative that every two are compared. The
        // whole store is then loaded below, and the pairs just found are replaced by those of that
        // comparison.
        in_memory = groups_compare_every_pair(prints.index);
    }
    if (in_memory && !load_stored_prints(*store, prints, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }
    // Every library of the store, also those of failed rows alone, and with
    // --library, where the prints are that library's alone: the rows name
    // theirs when the store holds several (the others' names go after those
    // the prints use).
    std::vector<std::string> libraries;
    if (!shown_libraries("dupes", *store, libraries)) return EXIT_IO;
    for (const std::string& name : libraries)
        if (std::find(prints.library_names.begin(), prints.library_names.end(), name) == prints.library_names.end())
            prints.library_names.push_back(name);

    // Decisions are stored by row number and bind later runs, so they are read each time, whatever
    // the options.
    std::vector<NotSamePair> apart;
    if (!store->not_same_pairs(apart, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }
    // Has to come after the prints are loaded, whose rows it looks up, and before group_copies,
    // which reads select.apart to keep those rows out of one group.
    keep_apart(prints, apart, o.select);
    if (in_memory) {
        // A small store's pairs come from comparing every two informative
        // prints: exact at any rate, and cheap there.
        const bool every_pair = o.exact || groups_compare_every_pair(prints.index);
        // When in_memory is false this is skipped and the pairs of find_store_pairs stand. A store
        // that fits in a block but is too large to compare every two goes through the index
        // instead.
        pairs = every_pair ? exact_pairs(prints.index, o.threshold, o.threads)
                           : candidate_pairs(prints.index, o.threshold, o.threads);
    }
    // Narrowing comes in two steps. Pairs are dropped here, before grouping, so a file left out by
    // --min-size or --family can neither be kept nor bring another one in; selected_groups then
    // picks among finished groups, which keeps a group whole when one member lies beneath a given
    // folder.
    pairs = selected_pairs(prints, o.select, std::move(pairs));
    const std::vector<std::uint32_t> rank = copy_ranks(prints, o.prefer, path_beneath);
    std::vector<CopyGroup> copies = selected_groups(
        prints, o.select,
        group_copies(prints.ids.size(), pairs, rank, o.threshold,
                     in_memory ? index_pair_rate(prints.index) : store_pair_rate(*store, prints, error), o.select.apart));
    // Taken before prints may be replaced by the groups' rows alone, else the summary would give
    // the grouped files as the size of the store: 40 of 40 where it is 40 of 100,000.
    const std::size_t stored = prints.ids.size();
    if (!in_memory) {
        StoredPrints shown;
        // store_pair_rate reads the store while group_copies runs and can report a failure only
        // through error, so error is looked at before the groups are used. Groups made after a
        // failed read would rest on wrong rates.
        if (error.empty()) groups_with_words(*store, prints, copies, shown, error);
        if (!error.empty()) {
            error_message("dupes", error);
            return EXIT_IO;
        }
        // From here on prints holds the groups' rows only, and the slots in copies are those of
        // the new arrays. pairs and rank were made for the old ones and must not be used with
        // prints any more.
        prints = std::move(shown);
    }
    std::vector<ShownGroup> groups;
    std::int64_t spare = 0;
    std::size_t unknown = 0;
    bool sizes_known = false;  // imported rows know no size: their groups say nothing of space
    for (const CopyGroup& g : copies) {
        // The limit goes in so that the costly comparison byte for byte is made for listed members
        // alone; the spare bytes are of the whole group.
        groups.push_back(shown_group(g, shown_of(o, g.members.size()), prints, o.act.maps));
        spare += groups.back().spare;
        unknown += groups.back().unknown;
        // A negative size means not known. One known size in any group is enough to speak of space
        // everywhere, and all members count here, listed or not.
        for (const GroupMember& m : g.members) sizes_known = sizes_known || prints.sizes[m.slot] >= 0;
    }
    bool ok = true;
    // The CSV header, also when there is no group (and a store without
    // fingerprints has no fields to name).
    if (o.csv && !prints.ids.empty()) {
        // A group of one made-up member, there only to ask csv_member for its field names, so the
        // header cannot drift from the rows. Each list by member needs its one entry, and the slot
        // must exist in prints, hence the test for an empty store.
        ShownGroup any;
        any.members.push_back(GroupMember{});
        any.identical.push_back(false);
        any.same_file.push_back(UINT32_MAX);
        ok = print_csv_line(csv_member(0, any, 0, 0, prints).names());
    }
    std::size_t files = 0;
    // Stops at the first write that fails, as when the reader of a pipe has gone. files counts
    // whole groups, also the members that --limit hides.
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        files += groups[g].members.size();
        const std::size_t shown = shown_of(o, groups[g].members.size());
        ok = o.json  ? print_group_json(g, groups[g], shown, prints)
             : o.csv ? print_group_csv(g, groups[g], shown, prints)
                     : print_group_text(g, groups[g], shown, prints, sizes_known);
    }
    // Output may still sit in the buffer, so the flush is what shows a full disk or a closed pipe.
    // Returning here also means that no copy is moved or removed when its group could not be
    // shown.
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    std::string summary = count_text(groups.size(), "group", "groups") + " of the same recording, " +
                          std::to_string(files) + " of " + count_text(stored, "fingerprint", "fingerprints") +
                          " in them";
    if (const std::string total = spare_text(spare, unknown, sizes_known); !total.empty()) summary += "; " + total;
    if (prints.uninformative) summary += "; " + left_out_text(prints);
    // Written before the action, so the page shows the files where they were when grouped, and a
    // page that fails stops the command with every copy still in place.
    if (!o.html.empty())
        if (int code = write_dupes_page(o, *store, prints, groups, summary, sizes_known); code >= 0) return code;
    error_message("dupes", summary);
    // Comes before the action: with nothing to act on the exit code is that of no group, not 0.
    if (groups.empty()) return EXIT_NO_MATCH;
    // The location and library are passed on as given, so the store opened for writing is narrowed
    // to the same library whose rows were grouped. The exit code is then the action's own.
    if (o.act.action != DupesAction::none)
        return act_on_copies(o.act, o.db, o.library_named ? &o.library : nullptr, prints, groups);
    return EXIT_OK;
}

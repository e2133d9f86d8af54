// fpbatch dupes: the groups of stored files that hold the same recording.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "json/json.h"
#include "library/stored_prints.h"
#include "platform/process.h"

// fpbatch dupes --help.
extern const char DUPES_HELP[] =
    "Usage: fpbatch dupes --db STORE [OPTIONS]\n"
    "\n"
    "Prints the groups of stored files that hold the same recording: files\n"
    "whose bit error rate with another of the group is below the threshold.\n"
    "Each member shows its row, its rate, offset and verdict against the\n"
    "group's first file, and its path: a member joined through another may\n"
    "be further from the first, so decide by its own verdict (and compare\n"
    "it: fpbatch compare --db STORE @ROW @ROW).  Silent or nearly constant\n"
    "fingerprints are left out.\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required)\n"
    "  --json               one JSON object per group:\n"
    "                       {\"group\":1,\"files\":[{\"row\":...,\"path\":...,\n"
    "                        \"rate\":...,\"offset\":...,\"offset_ms\":...,\n"
    "                        \"verdict\":...}]}\n"
    "  --threshold R        bit error rate below which two files count as the\n"
    "                       same recording (default 0.30; see below)\n"
    "  -j, --jobs N         threads (default: one per processor)\n"
    "  -h, --help           this text\n"
    "\n"
    "Verdict: rate below 0.25 \"same recording\", below 0.35 \"possibly the same\n"
    "recording\", otherwise \"different recordings\".\n"
    "\n"
    "Choosing a threshold: measured on real music (7-second windows of 147\n"
    "game-music tracks; README.md, \"Choosing a threshold\", has the table),\n"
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

struct DupesOptions {
    std::string db;
    bool json = false;
    double threshold = DUPES_RATE;
    unsigned threads = cpu_count();
};

// Reads the command line; returns an exit code to end with, or -1 to go on.
int parse_dupes_options(const Args& args, DupesOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    const std::vector<OptionSpec> specs = {
        {"db", 0, true}, {"json", 0, false}, {"threshold", 0, true}, {"jobs", 'j', true},
    };
    if (!parse_items("dupes", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help(DUPES_HELP), EXIT_OK;
    for (const Item& it : items) {
        long n = 0;
        if (it.name == "db") {
            o.db = it.value;
        } else if (it.name == "json") {
            o.json = true;
        } else if (it.name == "threshold") {
            if (!parse_threshold("dupes", it.value, o.threshold)) return EXIT_USAGE;
        } else if (it.name == "jobs") {
            if (!parse_number(it.value, 1, 1024, n))
                return usage_error("dupes", "-j needs a number of threads from 1 to 1024, not '" + it.value + "'");
            o.threads = static_cast<unsigned>(n);
        } else {
            return usage_error("dupes", "takes no files: it looks at the whole store ('" + it.value + "')");
        }
    }
    if (o.db.empty()) return usage_error("dupes", "name the store with --db STORE");
    return -1;
}

// Group g (counted from 0) as one JSON line: each member against the
// group's first file (the one stored first).
bool print_group_json(std::size_t g, const std::vector<std::uint32_t>& members, const StoredPrints& prints)
{
    const std::uint32_t first = members[0];
    std::string list = "[";
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::uint32_t s = members[k];
        BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        JsonObject j;
        j.integer("row", prints.ids[s])
            .string("path", prints.paths[s])
            .real("rate", error_rate(e))
            .integer("offset", e.offset)
            .integer("offset_ms", offset_ms(e.offset, prints.families[s]))
            .string("verdict", rate_verdict(error_rate(e)));
        list += (k ? "," : "") + j.text();
    }
    JsonObject o;
    o.integer("group", static_cast<long long>(g + 1)).raw("files", list + "]");
    return print_line(o.text());
}

// Group g for people: a blank line between groups, its size, then one line
// per member against the group's first file.
bool print_group_text(std::size_t g, const std::vector<std::uint32_t>& members, const StoredPrints& prints)
{
    const std::uint32_t first = members[0];
    bool ok = true;
    if (g) ok = print_line("");
    ok = ok && print_line("group " + std::to_string(g + 1) + ": " + count_text(members.size(), "file", "files"));
    for (std::uint32_t s : members) {
        BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        char buf[128];
        std::snprintf(buf, sizeof buf, "  %-8s  %.4f  %+4d (%+5ld ms)  %-27s  ",
                      ("@" + std::to_string(prints.ids[s])).c_str(), error_rate(e), e.offset,
                      offset_ms(e.offset, prints.families[s]), rate_verdict(error_rate(e)));
        ok = ok && print_line(buf + prints.paths[s]);
    }
    return ok;
}

} // namespace

int command_dupes(const Args& args)
{
    DupesOptions o;
    if (int code = parse_dupes_options(args, o); code >= 0) return code;

    std::unique_ptr<FingerprintStore> store = open_command_store("dupes", o.db, StoreAccess::read);
    if (!store) return EXIT_IO;
    StoredPrints prints;
    std::string error;
    if (!load_stored_prints(*store, prints, error)) {
        error_message("dupes", error);
        return EXIT_IO;
    }

    std::vector<std::vector<std::uint32_t>> groups = find_groups(prints.index, o.threshold, o.threads);
    bool ok = true;
    std::size_t files = 0;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        files += groups[g].size();
        ok = o.json ? print_group_json(g, groups[g], prints) : print_group_text(g, groups[g], prints);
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
    error_message("dupes", summary);
    return groups.empty() ? EXIT_NO_MATCH : EXIT_OK;
}

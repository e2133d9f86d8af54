// fpbatch dupes: the groups of stored files that hold the same recording.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/audio_facts_text.h"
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
    "Each member shows its row, its rate and offset against the group's first\n"
    "file, the facts of its audio (duration, codec, sample rate, channels, bit\n"
    "rate) and its path.  Silent or nearly constant fingerprints are left out.\n"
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
    "                        \"lengths_differ\":false}\n"
    "  --threshold R        bit error rate below which two files count as the\n"
    "                       same recording (default 0.15)\n"
    "  -j, --jobs N         threads (default: one per processor)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 printed, 2 wrong command line, 3 the store cannot be used.\n";

namespace {

struct DupesOptions {
    std::string db;
    bool json = false;
    double threshold = SAME_RECORDING_RATE;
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

// Group g (counted from 0) as one JSON line: each member against the
// group's first file (see headed_by_present).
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
        add_facts_json(j, prints.facts[s]);
        j.boolean("missing", prints.missing[s]).boolean("lengths_differ", lengths_differ(prints.facts[first], prints.facts[s]));
        list += (k ? "," : "") + j.text();
    }
    JsonObject o;
    o.integer("group", static_cast<long long>(g + 1))
        .raw("files", list + "]")
        .boolean("lengths_differ", group_lengths_differ(members, prints));
    return print_line(o.text());
}

// Group g for people: a blank line between groups, its size, then one line
// per member against the group's first file.
bool print_group_text(std::size_t g, const std::vector<std::uint32_t>& members, const StoredPrints& prints)
{
    const std::uint32_t first = members[0];
    bool ok = true;
    if (g) ok = print_line("");
    ok = ok && print_line("group " + std::to_string(g + 1) + ": " + std::to_string(members.size()) + " files" +
                          (group_lengths_differ(members, prints) ? std::string(", ") + DIFFERENT_LENGTHS_NOTE : ""));
    for (std::uint32_t s : members) {
        BitErrors e = best_alignment(prints.index.prints[first], prints.index.prints[s]);
        char buf[96];
        std::snprintf(buf, sizeof buf, "  %-8s  %.4f  %+4d (%+5ld ms)  ", ("@" + std::to_string(prints.ids[s])).c_str(),
                      error_rate(e), e.offset, offset_ms(e.offset, prints.families[s]));
        ok = ok && print_line(buf + facts_text(prints.facts[s]) + "  " + visible_text(prints.paths[s]));
        if (prints.missing[s])
            ok = ok && print_line("            missing: the file was gone when its folder was last indexed");
        if (lengths_differ(prints.facts[first], prints.facts[s]))
            ok = ok && print_line(std::string("            ") + DIFFERENT_LENGTHS_NOTE);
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
    for (std::vector<std::uint32_t>& g : groups) g = headed_by_present(g, prints);
    bool ok = true;
    std::size_t files = 0;
    for (std::size_t g = 0; g < groups.size() && ok; ++g) {
        files += groups[g].size();
        ok = o.json ? print_group_json(g, groups[g], prints) : print_group_text(g, groups[g], prints);
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    std::string summary = std::to_string(groups.size()) + " groups of the same recording, " + std::to_string(files) +
                          " of " + std::to_string(prints.ids.size()) + " fingerprints in them";
    if (prints.uninformative)
        summary += "; " + std::to_string(prints.uninformative) +
                   " silent or nearly constant fingerprints were left out (they match nothing)";
    error_message("dupes", summary);
    return EXIT_OK;
}

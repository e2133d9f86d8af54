// fpbatch match: the stored files that hold the same recording as a file
// or a stored row.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/command_support.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "json/json.h"
#include "commands/store_commands.h"
#include "run/file_identity.h"
#include "library/stored_prints.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/runner.h"

namespace {

struct Query {
    std::string arg;          // as given
    std::string label;        // the path (or the row's path)
    std::int64_t row = 0;     // the stored row it is, 0 when none
    std::uint32_t slot = UINT32_MAX;  // its slot in the library, when stored
    bool has_print = false;
    Fingerprint words{};
    std::string problem;      // why there is no fingerprint
};

std::string rate_text(const BitErrors& e)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", error_rate(e));
    return buf;
}

std::string offset_text(int offset, int family)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%+d (%+ld ms)", offset, offset_ms(offset, family));
    return buf;
}

} // namespace

int command_match(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    const std::vector<OptionSpec> specs = {
        {"db", 0, true}, {"json", 0, false}, {"threshold", 0, true}, {"worker", 0, true}, {"timeout", 0, true},
    };
    if (!parse_items("match", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help("match"), EXIT_OK;
    std::string db;
    bool json = false;
    LookupSettings settings;
    RunSettings run;
    std::vector<Query> queries;
    for (const Item& it : items) {
        if (it.name == "db") {
            db = it.value;
        } else if (it.name == "json") {
            json = true;
        } else if (it.name == "threshold") {
            if (!parse_threshold("match", it.value, settings.max_rate)) return EXIT_USAGE;
        } else if (it.name == "worker") {
            run.worker = it.value;
        } else if (it.name == "timeout") {
            if (!parse_timeout("match", it.value, run.timeout_ms)) return EXIT_USAGE;
        } else {
            Query q;
            q.arg = it.value;
            queries.push_back(q);
        }
    }
    if (db.empty()) return usage_error("match", "name the store with --db STORE");
    if (queries.empty()) return usage_error("match", "name the files (or stored rows, @ROW) to look up");

    std::unique_ptr<FingerprintStore> store = open_command_store("match", db, StoreAccess::read);
    if (!store) return EXIT_IO;
    StoredPrints library;
    std::string error;
    if (!load_stored_prints(*store, library, error)) {
        error_message("match", error);
        return EXIT_IO;
    }

    // Stored rows and unchanged stored files come from the store; every
    // other file is fingerprinted now, all in one run.
    std::vector<BatchEntry> audio;
    std::vector<std::size_t> audio_query;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        Query& q = queries[i];
        StoredFile row;
        bool found = false;
        std::int64_t id = 0;
        const bool is_file = file_exists(q.arg.c_str());
        if (!is_file && parse_row_reference(q.arg, id)) {
            if (!store->find_id(id, row, found, error)) {
                error_message("match", error);
                return EXIT_IO;
            }
            if (!found) return usage_error("match", "the store has no row " + q.arg);
        } else {
            if (!store->find_path(stored_path(q.arg), row, found, error)) {
                error_message("match", error);
                return EXIT_IO;
            }
            FileIdentity now;
            if (found && is_file && (!file_identity(q.arg, now) || now.size != row.size || now.mtime_ns != row.mtime_ns))
                found = false;  // changed since it was stored
            if (!found && !is_file)
                return usage_error("match", "'" + q.arg + "' is neither a file nor a stored path (a row is @ROW)");
        }
        if (found) {
            q.row = row.id;
            q.label = row.path;
            if (row.status == Outcome::done) {
                q.has_print = true;
                q.words = row.words;
                slot_of_row(library, row.id, q.slot);
            } else {
                q.problem = "stored as failed: " + row.reason;
            }
        } else {
            q.label = q.arg;
            audio.push_back({q.arg, false});
            audio_query.push_back(i);
        }
    }
    if (!audio.empty()) {
        interrupt_watch();
        if (!resolve_worker("match", run)) return EXIT_IO;
        run.jobs = cpu_count();
        std::vector<FileResult> results;
        RunEnd end = run_files(audio, run, RunCallbacks{}, results);
        if (end == RunEnd::no_temp) {
            error_message("match", NO_TEMP_MESSAGE);
            return EXIT_IO;
        }
        if (end == RunEnd::interrupted) {
            error_message("match", "interrupted");
            return EXIT_INTERRUPTED;
        }
        for (std::size_t k = 0; k < results.size(); ++k) {
            Query& q = queries[audio_query[k]];
            if (results[k].outcome == Outcome::done) {
                q.has_print = true;
                q.words = results[k].values;
            } else {
                q.problem = "could not be fingerprinted: " + results[k].reason;
            }
        }
    }

    LookupScratch scratch;
    bool ok = true, any_failed = false;
    for (const Query& q : queries) {
        std::vector<Match> matches;
        const char* status = "matched";
        if (!q.has_print) {
            status = "failed";
            any_failed = true;
        } else if (is_uninformative(q.words)) {
            status = "uninformative";
        } else {
            matches = index_lookup(library.index, q.words, settings, scratch, q.slot);
            if (matches.empty()) status = "none";
        }
        if (json) {
            JsonObject o;
            o.string("query", q.arg).string("path", q.label);
            if (q.row) o.integer("row", q.row);
            else o.null("row");
            o.string("status", status);
            if (!q.problem.empty()) o.string("reason", q.problem);
            std::string list = "[";
            for (std::size_t k = 0; k < matches.size(); ++k) {
                const Match& m = matches[k];
                const int family = library.families[m.slot];
                JsonObject j;
                j.integer("row", library.ids[m.slot])
                    .string("path", library.paths[m.slot])
                    .real("rate", error_rate(m.errors))
                    .integer("differing", static_cast<long long>(m.errors.differing))
                    .integer("compared", static_cast<long long>(m.errors.compared))
                    .integer("offset", m.errors.offset)
                    .integer("offset_ms", offset_ms(m.errors.offset, family))
                    .string("verdict", rate_verdict(error_rate(m.errors)));
                list += (k ? "," : "") + j.text();
            }
            o.raw("matches", list + "]");
            ok = ok && print_line(o.text());
            continue;
        }
        std::string head = q.label;
        if (q.row) head += "  (row @" + std::to_string(q.row) + ")";
        ok = ok && print_line(head);
        if (!q.has_print) {
            ok = ok && print_line("  no fingerprint: " + q.problem);
        } else if (std::string(status) == "uninformative") {
            ok = ok && print_line("  silent or nearly constant: this fingerprint matches nothing");
        } else if (matches.empty()) {
            ok = ok && print_line("  no stored file is the same recording");
        } else {
            char buf[96];
            std::snprintf(buf, sizeof buf, "  %-8s  %-6s  %-16s  %-27s  %s", "row", "rate", "offset", "verdict",
                          "path");
            ok = ok && print_line(buf);
            for (const Match& m : matches) {
                std::snprintf(buf, sizeof buf, "  %-8s  %-6s  %-16s  %-27s  ",
                              ("@" + std::to_string(library.ids[m.slot])).c_str(), rate_text(m.errors).c_str(),
                              offset_text(m.errors.offset, library.families[m.slot]).c_str(),
                              rate_verdict(error_rate(m.errors)));
                ok = ok && print_line(buf + library.paths[m.slot]);
            }
        }
    }
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    return any_failed ? EXIT_SOME_FAILED : EXIT_OK;
}

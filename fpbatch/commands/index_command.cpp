// fpbatch index: fingerprints the files that are new or changed since they
// were stored and stores them.
#include <cstdio>
#include <map>
#include <vector>

#include "commands/command_support.h"
#include "commands/worker_options.h"
#include "cli/commands.h"
#include "run/file_list.h"
#include "cli/help.h"
#include "run/file_identity.h"
#include "commands/store_commands.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/progress.h"
#include "run/rate_probe.h"
#include "run/runner.h"

namespace {

// Results are stored in transactions of at most this many files, and at
// least every COMMIT_MS: an interrupted run keeps what it finished.
constexpr std::size_t COMMIT_FILES = 200;
constexpr std::uint64_t COMMIT_MS = 2000;

struct IndexOptions {
    RunSettings settings;
    std::string db;
    bool prune = false;
    bool show_progress = true;
    std::vector<BatchEntry> entries;
};

int parse_index_options(const Args& args, IndexOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    std::vector<OptionSpec> specs = {
        {"db", 0, true},        {"files-from", 0, true}, {"null", '0', false},
        {"all-files", 0, false}, {"prune", 0, false},    {"no-progress", 0, false},
    };
    add_worker_option_specs(specs, WorkerOptions::many_files);
    if (!parse_items("index", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help("index"), EXIT_OK;
    o.settings.jobs = cpu_count();
    InputOptions input;
    for (const Item& it : items) {
        int code = -1;
        if (take_worker_option("index", it, o.settings, code)) {
            if (code >= 0) return code;
        } else if (it.name == "db") {
            o.db = it.value;
        } else if (it.name == "null") {
            input.null_separated = true;
        } else if (it.name == "all-files") {
            input.all_files = true;
        } else if (it.name == "prune") {
            o.prune = true;
        } else if (it.name == "no-progress") {
            o.show_progress = false;
        }
    }
    if (o.db.empty()) return usage_error("index", "name the store with --db STORE");
    if (int code = collect_inputs("index", items, input, o.entries); code >= 0) return code;
    bool named = false;
    for (const Item& it : items) named = named || it.name.empty() || it.name == "files-from";
    if (!named && !o.prune) return usage_error("index", "no audio files or folders given");
    if (o.entries.empty() && named) error_message("index", "warning: no audio files in what was given");
    return -1;
}

struct Known {
    std::int64_t size, mtime_ns;
    bool done;
};

} // namespace

int command_index(const Args& args)
{
    IndexOptions o;
    if (int code = parse_index_options(args, o); code >= 0) return code;
    std::unique_ptr<FingerprintStore> store = open_command_store("index", o.db, StoreAccess::write);
    if (!store) return EXIT_IO;

    std::string error;
    std::map<std::string, Known> known;
    std::vector<std::int64_t> gone;
    if (!store->each(
            [&](const StoredFile& r) {
                known[r.path] = {r.size, r.mtime_ns, r.status == Outcome::done};
                if (o.prune && !file_exists(r.path.c_str())) gone.push_back(r.id);
                return true;
            },
            error)) {
        error_message("index", error);
        return EXIT_IO;
    }
    if (!gone.empty() && !store->remove(gone, error)) {
        error_message("index", error);
        return EXIT_IO;
    }

    // What to fingerprint: files not stored yet, changed since (size or
    // modification time), or failed last time.  The store itself is never
    // one of them.
    const std::string self = stored_path(o.db);
    std::vector<BatchEntry> work;
    std::vector<FileIdentity> identities;
    std::size_t unchanged = 0, unreadable = 0, seen_twice = 0;
    std::map<std::string, bool> listed;
    for (const BatchEntry& e : o.entries) {
        std::string path = stored_path(e.path);
        if (path == self || path == self + "-wal" || path == self + "-shm" || path == self + "-journal") continue;
        if (listed[path]) {
            ++seen_twice;
            continue;
        }
        listed[path] = true;
        FileIdentity id;
        if (!file_identity(path, id)) {
            error_message("index", "warning: '" + e.path + "' is not a file that can be read; not stored");
            ++unreadable;
            continue;
        }
        auto k = known.find(path);
        if (k != known.end() && k->second.done && k->second.size == id.size && k->second.mtime_ns == id.mtime_ns) {
            ++unchanged;
            continue;
        }
        work.push_back({path, false});
        identities.push_back(id);
    }

    interrupt_watch();
    std::size_t stored = 0, failed = 0;
    bool store_ok = true;
    std::vector<StoredFile> pending;
    std::uint64_t last_commit = monotonic_ms();
    auto commit = [&]() {
        if (pending.empty() || !store_ok) return;
        // The analysis family of the fingerprinted files, which the worker
        // does not report (0 where it cannot be found).
        std::vector<std::string> done;
        std::vector<std::size_t> where;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (pending[k].status != Outcome::done) continue;
            done.push_back(pending[k].path);
            where.push_back(k);
        }
        std::vector<int> families = probe_rate_families(o.settings.worker, done);
        for (std::size_t k = 0; k < where.size(); ++k) pending[where[k]].rate_family = families[k];
        if (!store->put(pending, error)) {
            store_ok = false;
            return;
        }
        stored += pending.size();
        pending.clear();
        last_commit = monotonic_ms();
    };

    RunEnd end = RunEnd::completed;
    if (!work.empty()) {
        if (!resolve_worker("index", o.settings)) return EXIT_IO;
        ProgressBar bar = progress_start(o.show_progress);
        RunCallbacks callbacks;
        callbacks.on_ready = [&](std::size_t index, const FileResult& r) {
            StoredFile row;
            row.path = work[index].path;
            row.size = identities[index].size;
            row.mtime_ns = identities[index].mtime_ns;
            row.fingerprinted_at = unix_now();
            if (r.outcome == Outcome::done) {
                row.status = Outcome::done;
                row.words = r.values;
            } else {
                ++failed;
                row.status = Outcome::failed;
                row.reason = r.reason.empty() ? "not fingerprinted" : r.reason;
                progress_clear(bar);
                error_message("index", "'" + row.path + "' could not be fingerprinted: " + row.reason);
            }
            pending.push_back(row);
            if (pending.size() >= COMMIT_FILES || monotonic_ms() - last_commit >= COMMIT_MS) commit();
            return store_ok;
        };
        callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };
        o.settings.keep_results = false;
        std::vector<FileResult> results;
        end = run_files(work, o.settings, callbacks, results);
        progress_clear(bar);
        commit();  // what was finished stays, also when interrupted
    }

    if (!store_ok) {
        error_message("index", error);
        error_message("index", std::to_string(stored) + " files were stored before that; run the same command "
                                                        "again to go on");
        return EXIT_IO;
    }
    if (end == RunEnd::no_temp) {
        error_message("index", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    std::int64_t rows = 0;
    store->count(rows, error);
    std::string summary = "stored " + std::to_string(stored) + " files (" + std::to_string(failed) +
                          " failed), " + std::to_string(unchanged) + " unchanged";
    if (o.prune) summary += ", " + std::to_string(gone.size()) + " gone files dropped";
    if (unreadable) summary += ", " + std::to_string(unreadable) + " unreadable";
    if (seen_twice) summary += ", " + std::to_string(seen_twice) + " named twice";
    summary += "; the store holds " + std::to_string(rows) + " files";
    if (end == RunEnd::interrupted || interrupt_requested()) {
        error_message("index", "interrupted: " + summary + "; run the same command again to go on");
        return EXIT_INTERRUPTED;
    }
    print_line(summary);
    return failed || unreadable ? EXIT_SOME_FAILED : EXIT_OK;
}

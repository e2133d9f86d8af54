// fpbatch index: fingerprints the files that are new or changed since they
// were stored and stores them.
#include <cstdio>
#include <map>
#include <vector>

#include "commands/command_inputs.h"

#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "commands/worker_options.h"
#include "json/json.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/file_identity.h"
#include "run/file_list.h"
#include "run/progress.h"
#include "run/rate_probe.h"
#include "run/runner.h"

// fpbatch index --help.
extern const char INDEX_HELP[] =
    "Usage: fpbatch index --db STORE [OPTIONS] FILE|FOLDER|-...\n"
    "\n"
    "Fingerprints the files that are not in the store yet, that changed since\n"
    "(size or modification time) or that failed last time, and stores them;\n"
    "unchanged files are passed over.  Folders are walked as by 'run'.  STORE\n"
    "is an SQLite database file, made when missing.  Files are stored under\n"
    "their absolute paths.  Results are committed as they come in, so an\n"
    "interrupted index keeps what it finished and the next run goes on from\n"
    "there.  Several index commands may write to one store at once.\n"
    "\n"
    "Options:\n"
    "  --db STORE           the store (required)\n"
    "  --prune              also drop the rows of files that no longer exist\n"
    "  -j, --jobs N         run up to N workers at once (default: one per\n"
    "                       processor)\n"
    "  --files-from LIST    also read names from LIST (\"-\": standard input)\n"
    "  -0, --null           lists hold NUL-separated names\n"
    "  --all-files          folders give every file, not just audio files\n"
    "  --worker PATH        the worker program (default: fpworker beside fpbatch)\n"
    "  --batch-size N       files per batch, 1 to 50\n"
    "  --timeout MS         stop a worker that has run for MS milliseconds\n"
    "  --no-progress        no progress bar\n"
    "  -q, --quiet          print nothing but errors and warnings (no summary,\n"
    "                       no progress bar)\n"
    "  --json               the summary as one JSON object:\n"
    "                       {\"stored\":12,\"failed\":1,\"unchanged\":30,\n"
    "                        \"unreadable\":0,\"named_twice\":0,\"dropped\":0,\n"
    "                        \"rows\":42}  (dropped: by --prune)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 stored, 1 some file could not be fingerprinted or read (it\n"
    "is reported and, when fingerprinting failed, stored as failed), 2 wrong\n"
    "command line, 3 the store cannot be used or written (nothing of the\n"
    "transaction is stored), 130 interrupted.\n";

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
    bool quiet = false;
    bool json = false;
    std::vector<BatchEntry> entries;
};

int parse_index_options(const Args& args, IndexOptions& o)
{
    std::vector<Item> items;
    bool help = false;
    std::vector<OptionSpec> specs = {
        {"db", 0, true},        {"files-from", 0, true}, {"null", '0', false},
        {"all-files", 0, false}, {"prune", 0, false},    {"no-progress", 0, false},
        {"quiet", 'q', false},   {"json", 0, false},
    };
    add_worker_option_specs(specs, WorkerOptions::many_files);
    if (!parse_items("index", args, specs, items, help)) return EXIT_USAGE;
    if (help) return print_help(INDEX_HELP), EXIT_OK;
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
        } else if (it.name == "quiet") {
            o.quiet = true;
            o.show_progress = false;
        } else if (it.name == "json") {
            o.json = true;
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

// What the store holds already: size, time and outcome by path.
struct Known {
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
    bool done = false;
};

// What a run of index did, for its summary line.
struct IndexCounts {
    std::size_t stored = 0, failed = 0, unchanged = 0, unreadable = 0, seen_twice = 0, gone = 0;
};

// Reads what the store holds, and with --prune drops the rows of files that
// are gone.  False after printing why the store cannot be used.
bool read_known(FingerprintStore& store, bool prune, std::map<std::string, Known>& known, IndexCounts& counts)
{
    std::string error;
    std::vector<std::int64_t> gone;
    if (!store.each(
            [&](const StoredFile& r) {
                known[r.path] = {r.size, r.mtime_ns, r.status == Outcome::done};
                if (prune && !file_exists(r.path.c_str())) gone.push_back(r.id);
                return true;
            },
            error)) {
        error_message("index", error);
        return false;
    }
    if (!gone.empty() && !store.remove(gone, error)) {
        error_message("index", error);
        return false;
    }
    counts.gone = gone.size();
    return true;
}

// What to fingerprint: files not stored yet, changed since (size or
// modification time), or failed last time, each with its identity now.  The
// store itself is never one of them.
void select_work(const IndexOptions& o, const std::map<std::string, Known>& known, std::vector<BatchEntry>& work,
                 std::vector<FileIdentity>& identities, IndexCounts& counts)
{
    const std::string self = stored_path(o.db);
    std::map<std::string, bool> listed;
    for (const BatchEntry& e : o.entries) {
        std::string path = stored_path(e.path);
        if (path == self || path == self + "-wal" || path == self + "-shm" || path == self + "-journal") continue;
        if (listed[path]) {
            ++counts.seen_twice;
            continue;
        }
        listed[path] = true;
        FileIdentity id;
        if (!file_identity(path, id)) {
            error_message("index", "warning: '" + e.path + "' is not a file that can be read; not stored");
            ++counts.unreadable;
            continue;
        }
        auto k = known.find(path);
        if (k != known.end() && k->second.done && k->second.size == id.size && k->second.mtime_ns == id.mtime_ns) {
            ++counts.unchanged;
            continue;
        }
        work.push_back({path, false});
        identities.push_back(id);
    }
}

// Stores rows in batches: each put first gets the analysis family of its
// fingerprinted files, which the worker does not report (0 where it cannot
// be found).  After a failed put nothing more is stored and error says why.
struct StoreWriter {
    FingerprintStore& store;
    const std::string& worker;
    std::vector<StoredFile> pending;
    std::size_t stored = 0;
    bool ok = true;
    std::string error;
    std::uint64_t last_commit = monotonic_ms();

    StoreWriter(FingerprintStore& s, const std::string& w) : store(s), worker(w) {}

    void add(const StoredFile& row)
    {
        pending.push_back(row);
        if (pending.size() >= COMMIT_FILES || monotonic_ms() - last_commit >= COMMIT_MS) commit();
    }

    void commit()
    {
        if (pending.empty() || !ok) return;
        std::vector<std::string> done;
        std::vector<std::size_t> where;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (pending[k].status != Outcome::done) continue;
            done.push_back(pending[k].path);
            where.push_back(k);
        }
        std::vector<int> families = probe_rate_families(worker, done);
        for (std::size_t k = 0; k < where.size(); ++k) pending[where[k]].rate_family = families[k];
        if (!store.put(pending, error)) {
            ok = false;
            return;
        }
        stored += pending.size();
        pending.clear();
        last_commit = monotonic_ms();
    }
};

// Fingerprints the work and stores each file as it is finished (what was
// finished stays, also when interrupted).
RunEnd fingerprint_into_store(IndexOptions& o, const std::vector<BatchEntry>& work,
                              const std::vector<FileIdentity>& identities, StoreWriter& writer, IndexCounts& counts)
{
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
            ++counts.failed;
            row.status = Outcome::failed;
            row.reason = r.reason.empty() ? "not fingerprinted" : r.reason;
            progress_clear(bar);
            error_message("index", "'" + row.path + "' could not be fingerprinted: " + row.reason);
        }
        writer.add(row);
        return writer.ok;
    };
    callbacks.on_progress = [&](const RunProgress& p) { progress_update(bar, p); };
    o.settings.keep_results = false;
    std::vector<FileResult> results;
    RunEnd end = run_files(work, o.settings, callbacks, results);
    progress_clear(bar);
    writer.commit();
    return end;
}

// "stored 12 files (1 failed), 30 unchanged; the store holds 42 files".
std::string index_summary(const IndexCounts& c, bool prune, std::int64_t rows)
{
    std::string summary = "stored " + count_text(c.stored, "file", "files") + " (" + std::to_string(c.failed) +
                          " failed), " + std::to_string(c.unchanged) + " unchanged";
    if (prune) summary += ", " + count_text(c.gone, "gone file", "gone files") + " dropped";
    if (c.unreadable) summary += ", " + std::to_string(c.unreadable) + " unreadable";
    if (c.seen_twice) summary += ", " + std::to_string(c.seen_twice) + " named twice";
    return summary + "; the store holds " + count_text(static_cast<std::size_t>(rows), "file", "files");
}

// The same as one JSON object.
std::string index_summary_json(const IndexCounts& c, std::int64_t rows)
{
    JsonObject o;
    o.integer("stored", static_cast<long long>(c.stored))
        .integer("failed", static_cast<long long>(c.failed))
        .integer("unchanged", static_cast<long long>(c.unchanged))
        .integer("unreadable", static_cast<long long>(c.unreadable))
        .integer("named_twice", static_cast<long long>(c.seen_twice))
        .integer("dropped", static_cast<long long>(c.gone))
        .integer("rows", rows);
    return o.text();
}

} // namespace

int command_index(const Args& args)
{
    IndexOptions o;
    if (int code = parse_index_options(args, o); code >= 0) return code;
    std::unique_ptr<FingerprintStore> store = open_command_store("index", o.db, StoreAccess::write);
    if (!store) return EXIT_IO;

    IndexCounts counts;
    std::map<std::string, Known> known;
    if (!read_known(*store, o.prune, known, counts)) return EXIT_IO;
    std::vector<BatchEntry> work;
    std::vector<FileIdentity> identities;
    select_work(o, known, work, identities, counts);

    interrupt_watch();
    StoreWriter writer(*store, o.settings.worker);
    RunEnd end = RunEnd::completed;
    if (!work.empty()) {
        if (!resolve_worker("index", o.settings)) return EXIT_IO;
        end = fingerprint_into_store(o, work, identities, writer, counts);
    }
    counts.stored = writer.stored;

    if (!writer.ok) {
        error_message("index", writer.error);
        error_message("index", count_text(writer.stored, "file was", "files were") +
                                   " stored before that; run the same command again to go on");
        return EXIT_IO;
    }
    if (end == RunEnd::no_temp) {
        error_message("index", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    std::int64_t rows = 0;
    std::string error;
    store->count(rows, error);
    const std::string summary = index_summary(counts, o.prune, rows);
    if (end == RunEnd::interrupted || interrupt_requested()) {
        error_message("index", "interrupted: " + summary + "; run the same command again to go on");
        return EXIT_INTERRUPTED;
    }
    if (o.json) print_line(index_summary_json(counts, rows));
    else if (!o.quiet) print_line(summary);
    if (std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    return counts.failed || counts.unreadable ? EXIT_SOME_FAILED : EXIT_OK;
}

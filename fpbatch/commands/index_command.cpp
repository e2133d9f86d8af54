// fpbatch index: fingerprints the files that are new or changed since they
// were stored and stores them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "commands/command_inputs.h"

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "store/store.h"
#include "store/store_location.h"
#include "commands/worker_options.h"
#include "platform/host.h"
#include "output/json.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/file_identity.h"
#include "run/file_list.h"
#include "run/file_place.h"
#include "run/gone_files.h"
#include "run/paths.h"
#include "run/progress.h"
#include "run/rate_probe.h"
#include "run/runner.h"
#include "store/sync.h"

// fpbatch index --help, before the options.
const char INDEX_USAGE[] =
    "Usage: fpbatch index --db STORE [OPTIONS] FILE|FOLDER|-...\n"
    "\n"
    "Fingerprints the files that are not in the store yet or that changed since\n"
    "(size or modification time), and stores them with the facts of their\n"
    "audio (duration, codec, bit rate, channels, sample rate); unchanged files\n"
    "are passed over, and so are files that failed before and have not changed\n"
    "since (unless --retry-failed).  Folders are walked as by 'run'.  STORE is\n"
    "an SQLite database file, made when missing.  Files are stored under their\n"
    "absolute paths.  Results are committed as they come in, so an interrupted\n"
    "index keeps what it finished and the next run goes on from there.\n"
    "Several index commands may write to one store at once.\n"
    "\n"
    "A stored file that is gone from a folder being indexed is marked missing:\n"
    "match and dupes show it so and never count it as a copy to keep.  A new\n"
    "file with the size, modification time and fingerprint of a missing one is\n"
    "that file moved or renamed: it takes over its row (the row keeps its\n"
    "number) and is reported as moved.\n"
    "\n";

// What follows the options in fpbatch index --help.
const char INDEX_NOTES[] =
    "\n"
    "--prune never drops a row beneath a folder that is missing, cannot be\n"
    "read, or holds none of its stored files any more on its own device (a\n"
    "disk that is not mounted leaves an empty folder or none): their rows are\n"
    "kept and named; where the files are gone for good, 'fpbatch store forget\n"
    "--prefix FOLDER --yes' forgets them (and 'fpbatch forget' chosen rows).\n"
    "With --prune, a file or folder given that is missing stops the command\n"
    "before anything is stored or dropped.\n"
    "\n"
    "Exit codes: 0 stored, also when files that failed before still do, 1 some\n"
    "file could not be fingerprinted in this run or read (it is reported and,\n"
    "when fingerprinting failed, stored as failed), 2 wrong\n"
    "command line, 3 the store cannot be used or written (nothing of the\n"
    "transaction is stored), or with --prune a file or folder given is\n"
    "missing (nothing is changed), 130 interrupted.\n";

namespace {

// Results are stored in transactions of at most this many files, and at
// least every COMMIT_MS: an interrupted run keeps what it finished.
constexpr std::size_t COMMIT_FILES = 200;
constexpr std::uint64_t COMMIT_MS = 2000;

struct IndexOptions {
    RunSettings settings;
    std::string db;
    std::string library;  // empty: the store's own
    bool prune = false;
    bool retry_failed = false;
    bool show_progress = true;
    bool quiet = false;
    bool json = false;
    std::vector<BatchEntry> entries;
    std::vector<std::string> named;  // the names given, before folders are walked
    std::vector<std::string> folders;  // the folders named, as stored paths
};

// index's options, into o and input.
CommandOptions options_of(IndexOptions& o, InputOptions& input)
{
    return {"index", INDEX_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(o.db)},
        {"library", 0, "NAME",
         "in a store on a PostgreSQL server, the files are\n"
         "this library's: a file is its library and path, so\n"
         "machines that name their own keep their own rows\n"
         "of the same path (default: the store's own library,\n"
         "shared by every machine that names none)",
         call([&o](const std::string& command, const std::string& value) {
             o.library = value;
             return check_library_name(command, value);
         })},
        {"prune", 0, nullptr,
         "also drop the rows of files beneath the folders\n"
         "given that no longer exist (see below)",
         set_flag(o.prune)},
        {"retry-failed", 0, nullptr,
         "fingerprint again the files that failed before, also\n"
         "when they have not changed",
         set_flag(o.retry_failed)},
        jobs_option(o.settings.jobs, "workers",
            "run up to N workers at once (default: one per\n"
            "processor)"),
        files_from_option("also read names from LIST (\"-\": standard input)"),
        {"null", '0', nullptr, "lists hold NUL-separated names", set_flag(input.null_separated)},
        {"all-files", 0, nullptr, "folders give every file, not just audio files", set_flag(input.all_files)},
        worker_option(o.settings, "the worker program (default: fpworker beside fpbatch)"),
        batch_size_option(o.settings, "files per batch, 1 to 50"),
        timeout_option(o.settings.timeout_ms, "stop a worker that has run for MS milliseconds"),
        pg_timeout_option(),
        {"no-progress", 0, nullptr, "no progress bar", clear_flag(o.show_progress)},
        {"quiet", 'q', nullptr,
         "print nothing but errors and warnings (no summary,\n"
         "no progress bar)",
         set_flag(o.quiet)},
        {"json", 0, nullptr,
         "the summary as one JSON object:\n"
         "{\"stored\":12,\"failed\":1,\"unchanged\":30,\n"
         " \"unreadable\":0,\"named_twice\":0,\"dropped\":0,\n"
         " \"kept\":0,\"moved\":0,\"failed_before\":0,\n"
         " \"missing\":0,\"rows\":42}  (dropped and kept:\n"
         "by --prune; rows: the library's, and where the\n"
         "store holds several libraries \"library\" and\n"
         "\"store_rows\" after it)",
         set_flag(o.json)},
    }, INDEX_NOTES};
}

int parse_index_options(const Args& args, IndexOptions& o)
{
    std::vector<Item> items;
    o.settings.jobs = cpu_count();
    InputOptions input;
    if (int code = parse_options(args, options_of(o, input), items); code >= 0) return code;
    if (o.quiet) o.show_progress = false;
    if (o.db.empty()) return usage_error("index", "name the store with --db STORE");
    if (!o.library.empty() && !is_postgres_location(o.db))
        return usage_error("index", "--library names a machine's rows in a store on a PostgreSQL server; an SQLite "
                                    "file keeps the files of one machine by their paths (leave --library out)");
    if (int code = collect_inputs("index", items, input, o.entries, &o.named); code >= 0) return code;
    bool named = false;
    for (const Item& it : items) named = named || it.name.empty() || it.name == FILES_FROM;
    for (const Item& it : items)
        if (it.name.empty() && it.value != "-" && path_kind(it.value.c_str()) == PathKind::folder)
            o.folders.push_back(stored_path(it.value));
    if (!named && o.prune)
        return usage_error("index", "--prune drops rows only beneath the folders given: name the folders to prune");
    if (!named) return usage_error("index", "no audio files or folders given");
    if (o.entries.empty() && named) error_message("index", "warning: no audio files in what was given");
    return -1;
}

// The store of --db as index sees it: on a server, the rows of its library
// only (see open_store_for_library); or says why not.
std::unique_ptr<FingerprintStore> open_index_store(const IndexOptions& o, StoreAccess access)
{
    std::string error;
    std::unique_ptr<FingerprintStore> store = open_store_for_library(o.db, access, o.library, error);
    if (!store) error_message("index", error);
    else warn_of_password("index", o.db);
    return store;
}

// What a run of index did, for its summary line.
struct IndexCounts {
    std::size_t stored = 0, failed = 0, unchanged = 0, unreadable = 0, seen_twice = 0, gone = 0, kept = 0;
    std::size_t failed_before = 0;  // failed before, unchanged, not tried again
    std::size_t moved = 0;          // took over the row of a missing file
    std::size_t missing = 0;        // rows marked missing in this run (gone from a folder indexed), not moved
    std::vector<std::int64_t> marked;  // the rows marked missing in this run
};

// The disk as index looks at it.
struct RealDisk final : DiskView {
    bool identity(const std::string& path, DiskFile& out) const override
    {
        FileIdentity id;
        if (!file_identity(path, id)) return false;
        out = {id.size, id.mtime_ns};
        return true;
    }
    bool is_gone(const std::string& path) const override { return path_is_gone(path); }
    bool name_is_missing(const std::string& name) const override
    {
        return look_at_place(name).kind == PlaceKind::missing;
    }
    bool is_under(const std::string& path, const std::string& folder) const override
    {
        return path_beneath(path, folder);
    }
    bool is_beneath(const std::string& path, const std::string& folder) const override
    {
        return ::is_beneath(path, folder);
    }
    std::string first_beneath(const std::string& folder) const override { return join_path(folder, ""); }
    PruneFinding find_gone(const std::vector<std::string>& folders,
                           const std::vector<std::string>& paths) const override
    {
        GoneFiles found = find_gone_files(folders, paths);
        PruneFinding out;
        out.gone = std::move(found.gone);
        for (KeptFolder& k : found.kept) out.kept.push_back({std::move(k.folder), std::move(k.why), k.files});
        out.kept_files = found.kept_files;
        return out;
    }
};

// The names given that are not there, and the folders among the others (in
// their stored form): --prune looks only beneath those.
void places_given(const IndexOptions& o, std::vector<std::string>& missing, std::vector<std::string>& folders)
{
    for (const std::string& name : o.named) {
        const PlaceKind kind = look_at_place(name).kind;
        if (kind == PlaceKind::missing) missing.push_back(name);
        else if (kind == PlaceKind::folder) folders.push_back(stored_path(name));
    }
}

// With --prune and a name given that is not there: says so and that nothing
// was changed (the store is read, when there is one, only to tell a folder
// from a file).
int refuse_to_prune(const IndexOptions& o, const std::vector<std::string>& missing)
{
    KnownFiles known;
    std::error_code ec;
    if (std::filesystem::exists(to_fs_path(o.db), ec)) {
        std::unique_ptr<FingerprintStore> store = open_index_store(o, StoreAccess::read);
        std::string error;
        if (store)
            store->each(
                [&](const StoredFile& r) {
                    known[r.path] = {};
                    return true;
                },
                error);
    }
    for (const std::string& name : missing)
        error_message("index", "'" + name + "': " +
                                   (holds_rows_beneath(known, RealDisk(), stored_path(name)) ? "no such folder"
                                                                                              : "no such file or folder"));
    error_message("index", "--prune stops when something it is given is missing (a disk that is not mounted?): "
                           "nothing was changed.  Mount or restore it, or leave it out of the command");
    return EXIT_IO;
}

// Reads what the store holds, and with --prune drops the rows of files that
// are gone beneath the folders given (see read_known in store/sync.h).
// False after printing why the store cannot be used.
bool read_store(FingerprintStore& store, const std::vector<std::string>* prune_folders, KnownFiles& known,
                IndexCounts& counts)
{
    KnownRead read;
    std::string error;
    const bool ok = read_known(store, RealDisk(), prune_folders, known, read, error);
    for (const std::string& warning : read.warnings) error_message("index", warning);
    if (!ok) {
        error_message("index", error);
        return false;
    }
    counts.gone = read.dropped;
    counts.kept = read.kept;
    return true;
}

// Marks missing the stored files that are gone from the folders being
// indexed, and clears the mark of those that are back.  False after
// printing why the store cannot be written.
bool mark_store(FingerprintStore& store, const IndexOptions& o, KnownFiles& known, IndexCounts& counts)
{
    MissingMarks marks;
    std::string error;
    if (!mark_missing(store, RealDisk(), o.folders, known, marks, error)) {
        error_message("index", error);
        return false;
    }
    counts.marked = marks.marked;
    return true;
}

// What to fingerprint (see select_work in store/sync.h), each with its
// identity now, after printing the warnings about the files passed over.
void select_index_work(const IndexOptions& o, const KnownFiles& known, std::vector<BatchEntry>& work,
                       std::vector<FileIdentity>& identities, IndexCounts& counts)
{
    std::vector<GivenFile> given;
    given.reserve(o.entries.size());
    for (const BatchEntry& e : o.entries) given.push_back({e.path, stored_path(e.path)});
    const Work w = select_work(given, stored_path(o.db), o.retry_failed, known, RealDisk());
    for (const std::string& warning : w.warnings) error_message("index", warning);
    counts.unchanged = w.unchanged;
    counts.failed_before = w.failed_before;
    counts.unreadable = w.unreadable;
    counts.seen_twice = w.seen_twice;
    for (std::size_t k = 0; k < w.paths.size(); ++k) {
        work.push_back({w.paths[k], false});
        identities.push_back({w.identities[k].size, w.identities[k].mtime_ns});
    }
}

// Stores rows in batches: each put first gets the analysis family and the
// facts of the audio of its fingerprinted files, which the worker does not
// report (unknown where they cannot be found), and a new file that is a
// missing one moved takes over its row.  After a failed put nothing more is
// stored and error says why.
struct StoreWriter {
    FingerprintStore& store;
    const std::string& worker;
    const KnownFiles& known;
    RealDisk disk;
    MoveCandidates candidates;
    std::vector<StoredFile> pending;
    std::vector<Move> moves;  // committed
    std::size_t stored = 0;
    std::size_t unmerged = 0;  // stored since the last merge into the index
    bool ok = true;
    std::string error;
    std::uint64_t last_commit = monotonic_ms();

    StoreWriter(FingerprintStore& s, const std::string& w, const KnownFiles& k)
        : store(s), worker(w), known(k), candidates(k)
    {
    }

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
        std::vector<ProbedFile> probed = probe_files(worker, done);
        std::vector<Move> moved;
        for (std::size_t k = 0; k < where.size(); ++k) {
            StoredFile& row = pending[where[k]];
            row.rate_family = probed[k].rate_family;
            row.facts = probed[k].facts;
            if (known.count(row.path)) continue;
            std::string from;
            if (const std::int64_t id = candidates.take(store, disk, row, from)) {
                row.id = id;
                moved.push_back({id, from, row.path});
            }
        }
        if (!store.put(pending, error)) {
            ok = false;
            return;
        }
        stored += pending.size();
        unmerged += pending.size();
        moves.insert(moves.end(), moved.begin(), moved.end());
        pending.clear();
        // What was stored goes into the store's index as the run goes on,
        // not all at its end.
        if (unmerged >= STORE_MERGE_ROWS) {
            if (!store.optimize(IndexUpkeep::chunks, error)) {
                ok = false;
                return;
            }
            unmerged = 0;
        }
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

// How many rows the store holds: its library's (rows) and, where it
// holds several libraries, all of them.
struct HeldRows {
    std::int64_t rows = 0;
    bool several = false;   // the store holds several libraries
    std::string library;    // then the one index wrote
    std::int64_t store_rows = 0;
};

// "stored 12 files (1 failed), 30 unchanged; the store holds 42 files", or
// "...; library 'alpha' holds 25 files; the store 74".
std::string index_summary(const IndexCounts& c, bool prune, const HeldRows& held)
{
    const std::int64_t rows = held.rows;
    std::string summary = "stored " + count_text(c.stored, "file", "files") + " (" + std::to_string(c.failed) +
                          " failed), " + std::to_string(c.unchanged) + " unchanged";
    if (c.moved) summary += ", " + std::to_string(c.moved) + " moved";
    if (c.failed_before)
        summary += ", " + std::to_string(c.failed_before) + " failed before and unchanged (not tried again)";
    if (c.missing) summary += ", " + std::to_string(c.missing) + " now missing";
    if (prune) summary += ", " + count_text(c.gone, "gone file", "gone files") + " dropped";
    if (prune && c.kept) summary += ", " + std::to_string(c.kept) + " kept";
    if (c.unreadable) summary += ", " + std::to_string(c.unreadable) + " unreadable";
    if (c.seen_twice) summary += ", " + std::to_string(c.seen_twice) + " named twice";
    if (held.several)
        return summary + "; " + visible_text(library_phrase(held.library)) + " holds " +
               count_text(static_cast<std::size_t>(rows), "file", "files") + "; the store " +
               std::to_string(held.store_rows);
    return summary + "; the store holds " + count_text(static_cast<std::size_t>(rows), "file", "files");
}

// The same as one JSON object.
std::string index_summary_json(const IndexCounts& c, const HeldRows& held)
{
    const std::int64_t rows = held.rows;
    Fields o;
    o.integer("stored", static_cast<long long>(c.stored))
        .integer("failed", static_cast<long long>(c.failed))
        .integer("unchanged", static_cast<long long>(c.unchanged))
        .integer("unreadable", static_cast<long long>(c.unreadable))
        .integer("named_twice", static_cast<long long>(c.seen_twice))
        .integer("dropped", static_cast<long long>(c.gone))
        .integer("kept", static_cast<long long>(c.kept))
        .integer("moved", static_cast<long long>(c.moved))
        .integer("failed_before", static_cast<long long>(c.failed_before))
        .integer("missing", static_cast<long long>(c.missing))
        .integer("rows", rows);
    if (held.several) o.string("library", held.library).integer("store_rows", held.store_rows);
    return o.json();
}

} // namespace

void with_index_options(const OptionsUse& use)
{
    IndexOptions o;
    InputOptions input;
    use(options_of(o, input));
}

int command_index(const Args& args)
{
    IndexOptions o;
    if (int code = parse_index_options(args, o); code >= 0) return code;
    std::vector<std::string> missing, prune_folders;
    if (o.prune) places_given(o, missing, prune_folders);
    if (!missing.empty()) return refuse_to_prune(o, missing);
    std::unique_ptr<FingerprintStore> store = open_index_store(o, StoreAccess::write);
    if (!store) return EXIT_IO;

    IndexCounts counts;
    KnownFiles known;
    if (!read_store(*store, o.prune ? &prune_folders : nullptr, known, counts)) return EXIT_IO;
    if (counts.kept)
        error_message("index", "where those files are gone for good, 'fpbatch store forget --db " + shown_location(o.db) +
                                   (o.library.empty() ? "" : " --library " + o.library) +
                                   " --prefix FOLDER' counts their rows and forgets them with --yes");
    if (!mark_store(*store, o, known, counts)) return EXIT_IO;
    std::vector<BatchEntry> work;
    std::vector<FileIdentity> identities;
    select_index_work(o, known, work, identities, counts);

    interrupt_watch();
    StoreWriter writer(*store, o.settings.worker, known);
    RunEnd end = RunEnd::completed;
    if (!work.empty()) {
        if (!resolve_worker("index", o.settings)) return EXIT_IO;
        end = fingerprint_into_store(o, work, identities, writer, counts);
    }
    counts.stored = writer.stored;
    counts.moved = writer.moves.size();
    counts.missing = still_missing(counts.marked, writer.moves);
    if (!o.quiet && !o.json)
        for (const Move& m : writer.moves)
            print_line("moved: '" + visible_text(m.from) + "' is now '" + visible_text(m.to) + "' (row @" +
                       std::to_string(m.id) + " kept)");

    // A put that Ctrl-C cancelled on the server ends as interrupted.
    if (!writer.ok && !interrupt_requested()) {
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
    // The rows stored go into the store's index (they are found meanwhile
    // too, compared one by one); an interrupted index leaves that to the
    // next one.
    if (!interrupt_requested() && end != RunEnd::interrupted && !store->optimize(IndexUpkeep::pending, error)) {
        error_message("index", error + " (the files are stored; 'fpbatch store optimize' indexes them)");
        return EXIT_IO;
    }
    store->count(rows, error);
    HeldRows held;
    held.rows = rows;
    std::vector<std::string> names;
    if (store->library_names(names, error) && names.size() > 1) {
        std::vector<StoreLibrary> libraries;
        if (store->libraries(libraries, error)) {
            held.several = true;
            held.library = store->own_library();
            for (const StoreLibrary& l : libraries) held.store_rows += l.rows;
        }
    }
    const std::string summary = index_summary(counts, o.prune, held);
    if (end == RunEnd::interrupted || interrupt_requested()) {
        error_message("index", "interrupted: " + summary + "; run the same command again to go on");
        return EXIT_INTERRUPTED;
    }
    // The summary for people goes to standard error, as run's does, so that
    // standard output holds only what a program reads (the moves, --json).
    if (o.json) print_line(index_summary_json(counts, held));
    else if (!o.quiet) error_message("index", summary);
    if (std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    return counts.failed || counts.unreadable ? EXIT_SOME_FAILED : EXIT_OK;
}

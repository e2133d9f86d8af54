#include "run/runner.h"

#include <algorithm>

#include "exchange/exchange_file.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/batch_io.h"
#include "run/temp_folders.h"
#include "run/worker.h"
#include "run/worker_failures.h"

namespace {

#ifdef _WIN32
constexpr const char NULL_DEVICE[] = "NUL";
#else
constexpr const char NULL_DEVICE[] = "/dev/null";
#endif

// A running child: the worker of a batch, or afterwards the diagnosis of
// the files that worker failed.
struct Slot {
    ChildProcess* child = nullptr;
    std::size_t batch = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t started_file_clock = 0;  // when the worker started, as file times count
    std::uint32_t timeout_ms = 0;
    bool stopped = false;  // killed by fpbatch for running too long
    bool diagnosing = false;
    Diagnosis diagnosis;                 // while diagnosing
    std::uint64_t exchange_stamp = 0;    // the worker's exchange file when last seen
    bool exchange_seen = false;
    std::size_t decoded = 0;             // times the exchange file was written
};

} // namespace

std::vector<std::size_t> plan_batches(std::size_t files, unsigned jobs, int batch_size)
{
    std::vector<std::size_t> sizes;
    if (files == 0) return sizes;
    if (batch_size > 0) {
        const std::size_t size = static_cast<std::size_t>(std::min(batch_size, MAX_RECORDS));
        for (std::size_t done = 0; done < files; done += size) sizes.push_back(std::min(size, files - done));
        return sizes;
    }
    const std::size_t max = static_cast<std::size_t>(MAX_RECORDS);
    const std::size_t count = std::max((files + max - 1) / max, std::min<std::size_t>(files, jobs ? jobs : 1));
    for (std::size_t k = 0; k < count; ++k) sizes.push_back(files / count + (k < files % count ? 1 : 0));
    return sizes;
}

namespace {

// One call of run_files: the entries, the batches planned for them, the
// workers running, and the results not yet handed on.
struct Run {
    const std::vector<BatchEntry>& entries;
    const RunSettings& settings;
    const RunCallbacks& callbacks;
    std::vector<FileResult>& out;

    Run(const std::vector<BatchEntry>& e, const RunSettings& s, const RunCallbacks& c,
        std::vector<FileResult>& o)
        : entries(e), settings(s), callbacks(c), out(o)
    {
    }

    std::uint64_t start_ms = monotonic_ms();
    unsigned jobs = 1;
    WaitingResults results;
    std::vector<bool> finished;
    RunProgress progress;
    std::size_t next_ready = 0;   // first file not yet handed to on_ready
    bool stop = false;            // on_ready asked to stop
    std::vector<std::string> record_paths;  // each entry's path as its record holds it
    std::vector<PendingBatch> batches;
    std::size_t next_batch = 0;   // first batch not yet started
    std::vector<Slot> slots;      // workers running
    std::string temp;             // the private temporary folder
    std::string worker_folder;
    std::string self;             // fpbatch itself, for diagnoses; empty: none
    std::string plugin;           // the worker's plugin
    std::string worker;           // the worker run: settings.worker, or its private copy
    std::string copy_problem;     // why the private copy could not be made
};

void finish(Run& run, std::size_t i)
{
    run.finished[i] = true;
    ++run.progress.finished;
    if (run.results[i].outcome == Outcome::failed) ++run.progress.failed;
}

// Hands every file whose result and predecessors' results are known to
// on_ready, in input order.
void emit_ready(Run& run)
{
    while (!run.stop && run.next_ready < run.entries.size() && run.finished[run.next_ready]) {
        auto it = run.results.find(run.next_ready);
        if (run.callbacks.on_ready && !run.callbacks.on_ready(run.next_ready, it->second)) run.stop = true;
        if (run.settings.keep_results) run.out[run.next_ready] = std::move(it->second);
        run.results.erase(it);
        ++run.next_ready;
    }
}

// How often the workers' exchange files are looked at.
constexpr std::uint64_t WATCH_MS = 15;

std::string exchange_file_of(const Run& run, const ChildProcess* child, unsigned choice = 0);

// Counts, for the progress, the files each running worker has fingerprinted:
// it writes its exchange file once for each.  Returns true when a count
// changed.
bool watch_workers(Run& run)
{
    bool changed = false;
    for (Slot& s : run.slots) {
        if (s.diagnosing) continue;
        std::uint64_t stamp = 0;
        if (file_stamp(exchange_file_of(run, s.child).c_str(), stamp) && (!s.exchange_seen || stamp != s.exchange_stamp)) {
            s.exchange_seen = true;
            s.exchange_stamp = stamp;
            // Never more than the batch has, less the one being finished.
            const std::size_t files = run.batches[s.batch].files.size();
            if (s.decoded + 1 < files) {
                ++s.decoded;
                changed = true;
            }
        }
    }
    return changed;
}

void report(Run& run)
{
    run.progress.running = static_cast<unsigned>(run.slots.size());
    run.progress.decoded = 0;
    for (const Slot& s : run.slots) run.progress.decoded += s.decoded;
    run.progress.elapsed_ms = monotonic_ms() - run.start_ms;
    if (run.callbacks.on_progress) run.callbacks.on_progress(run.progress);
}

// Files whose paths cannot go into a record fail at once; the others are
// split into contiguous batches.
void plan_run(Run& run)
{
    std::vector<std::size_t> eligible;
    run.record_paths.assign(run.entries.size(), std::string());
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
        const std::string& path = run.entries[i].path;
        std::string& stored = run.record_paths[i];
        std::string problem;
        if (path.empty()) problem = "empty file name";
        else if (!system_form(path, stored, problem)) {
        } else if (stored.size() >= BATCH_PATH_SIZE)
            problem = "path longer than " + std::to_string(BATCH_PATH_SIZE - 1) +
                      " bytes; use a shorter (for example relative) path";
        if (!problem.empty()) {
            FileResult& r = run.results[i];
            r.path = path;
            r.outcome = Outcome::failed;
            r.reason = problem;
            finish(run, i);
        } else {
            eligible.push_back(i);
        }
    }
    std::size_t first = 0;
    for (std::size_t size : plan_batches(eligible.size(), run.jobs, run.settings.batch_size)) {
        PendingBatch b;
        b.files.assign(eligible.begin() + static_cast<std::ptrdiff_t>(first),
                       eligible.begin() + static_cast<std::ptrdiff_t>(first + size));
        first += size;
        run.batches.push_back(std::move(b));
    }
}

// A batch whose files all have their results.
void retire(Run& run, PendingBatch& b)
{
    for (std::size_t i : b.files) finish(run, i);
    delete_file(b.path.c_str());
    std::vector<unsigned char>().swap(b.written);
}

std::string exchange_file_of(const Run& run, const ChildProcess* child, unsigned choice)
{
    char name[64];
    if (exchange_file_name(name, sizeof name, child_id(child), choice) < 0) return std::string();
    return join_path(run.worker_folder, name);
}

// A worker that was killed, or ended itself inside its plugin, may have
// left its exchange file: under its first name or, where that was taken,
// under one of the others.  Only what that worker can have made is
// removed; a file of anyone else's under those names stays.
void remove_exchange_leftovers(const Run& run, const Slot& s)
{
    for (unsigned choice = 0; choice <= EXCHANGE_ALTERNATIVE_NAMES; ++choice)
        remove_own_leftover(exchange_file_of(run, s.child, choice).c_str(), s.started_file_clock);
}

std::uint32_t budget_ms(const Run& run, std::size_t files)
{
    return run.settings.timeout_ms
               ? run.settings.timeout_ms
               : static_cast<std::uint32_t>(files) * BUDGET_MS_PER_RECORD + WORKER_GRACE_MS;
}

// Writes the next batch's file and starts its worker; a batch that cannot be
// started fails at once.
void start_next_batch(Run& run)
{
    const std::size_t index = run.next_batch++;
    PendingBatch& b = run.batches[index];
    std::vector<BatchEntry> part;
    for (std::size_t i : b.files) part.push_back({run.record_paths[i], run.entries[i].skip});
    b.written = batch_file_bytes(part, VALUE_MARK);
    b.path = join_path(run.temp, "batch" + std::to_string(index) + ".fpb");
    if (!write_whole_file(b.path, b.written)) {
        fail_batch(b, run.entries, "the batch file could not be written to '" + run.temp + "'", run.results);
        retire(run, b);
        return;
    }
    Slot s;
    s.batch = index;
    s.timeout_ms = budget_ms(run, b.files.size());
    // The worker prints nothing by design; anything it might print must not
    // mix with fpbatch's own output.
    if (!run.copy_problem.empty()) {
        fail_batch(b, run.entries, run.copy_problem, run.results);
        retire(run, b);
        return;
    }
    const char* argv[] = {run.worker.c_str(), b.path.c_str(), nullptr};
    // Taken before the start: the worker may run a while before
    // child_start returns, and its time must not be undercounted (a worker
    // that gave up on its budget would look as if it had ended early).
    s.started_file_clock = file_clock_now();
    s.started_ms = monotonic_ms();
    s.child = child_start(argv, NULL_DEVICE);
    if (!s.child) {
        fail_batch(b, run.entries, "the worker '" + run.worker + "' could not be started", run.results);
        retire(run, b);
        return;
    }
    run.slots.push_back(s);
}

// Starts the diagnosis of the files the slot's worker failed, in the same
// slot.  False when there is none to make.
bool diagnose_failures(Run& run, Slot& s)
{
    if (run.self.empty()) return false;
    std::vector<std::size_t> files = files_to_diagnose(run.batches[s.batch].files, run.results);
    if (files.empty()) return false;
    std::vector<std::string> paths;
    for (std::size_t i : files) paths.push_back(run.record_paths[i]);
    ChildProcess* child = start_diagnosis(run.self, run.plugin, run.temp, s.batch, paths, s.diagnosis);
    if (!child) return false;
    s.child = child;
    s.diagnosing = true;
    s.diagnosis.files = std::move(files);
    // The worker is done with every file; only the reasons are missing.
    s.decoded = run.batches[s.batch].files.size();
    s.started_ms = monotonic_ms();
    s.timeout_ms = budget_ms(run, s.diagnosis.files.size());
    s.stopped = false;
    return true;
}

// Turns an ended child into results.  Returns true when the slot goes on
// with a diagnosis, false when it is free.
bool end_slot(Run& run, Slot& s, const ChildOutcome& o)
{
    PendingBatch& b = run.batches[s.batch];
    if (s.diagnosing) {
        end_diagnosis(s.diagnosis, !s.stopped && o.end == ChildEnd::exited && o.code == 0, run.results);
    } else {
        // However it ended, the worker leaves no exchange file of its own
        // behind.
        remove_exchange_leftovers(run, s);
        bool normal = !s.stopped && o.end == ChildEnd::exited && o.code == 0;
        if (s.stopped) {
            fail_batch(b, run.entries,
                       "the worker did not finish within " + std::to_string(s.timeout_ms) + " ms and was stopped",
                       run.results);
        } else if (!normal) {
            fail_batch(b, run.entries, describe_abnormal_end(o), run.results);
        } else {
            collect_batch(b, run.entries, monotonic_ms() - s.started_ms, run.results);
        }
    }
    child_release(s.child);
    s.child = nullptr;
    if (!s.diagnosing && diagnose_failures(run, s)) return true;
    retire(run, b);
    return false;
}

// Collects the workers that have ended and stops those that overran.
// Returns true when some worker ended.
bool collect_workers(Run& run)
{
    bool changed = false;
    for (Slot& s : run.slots) {
        ChildOutcome o = child_poll(s.child);
        if (o.end == ChildEnd::running) {
            if (monotonic_ms() - s.started_ms <= s.timeout_ms) continue;
            child_kill(s.child);
            s.stopped = true;
            o = child_wait(s.child);
        }
        if (!end_slot(run, s, o)) changed = true;
    }
    run.slots.erase(std::remove_if(run.slots.begin(), run.slots.end(),
                                   [](const Slot& s) { return s.child == nullptr; }),
                    run.slots.end());
    return changed;
}

// Kills every running worker and removes what it may have left.
void stop_workers(Run& run)
{
    for (Slot& s : run.slots) child_kill(s.child);
    for (Slot& s : run.slots) {
        child_wait(s.child);
        if (s.diagnosing) {
            remove_diagnosis_files(s.diagnosis);
        } else {
            remove_exchange_leftovers(run, s);
        }
        child_release(s.child);
    }
    run.slots.clear();
}

} // namespace

RunEnd run_files(const std::vector<BatchEntry>& entries, const RunSettings& settings,
                 const RunCallbacks& callbacks, std::vector<FileResult>& out)
{
    Run run(entries, settings, callbacks, out);
    if (settings.keep_results) out.assign(entries.size(), FileResult{});
    else out.clear();
    run.finished.assign(entries.size(), false);
    run.progress.total = entries.size();
    run.jobs = settings.jobs ? settings.jobs : 1;

    plan_run(run);
    emit_ready(run);
    if (run.batches.empty() || run.stop) {
        report(run);
        return run.stop ? RunEnd::interrupted : RunEnd::completed;
    }

    TempFolder temp;
    if (!temp_folder_make(temp)) return RunEnd::no_temp;
    run.temp = temp.path;
    // Folders of earlier runs that were killed before they could clean up.
    remove_stale_temp_folders(temp);
    run.worker = settings.worker;
    run.worker_folder = worker_folder(settings.worker);
    run.plugin = run.worker_folder + PLUGIN_RELATIVE_PATH;
    if (settings.private_copy) {
        // The worker writes beside itself: a copy in the private folder,
        // with its plugin, runs where nobody else can write.
        if (copy_worker(run.worker_folder, settings.worker, run.temp, run.copy_problem)) {
            run.worker = join_path(run.temp, WORKER_FILE);
            run.worker_folder = run.temp + PLATFORM_PATH_SEPARATOR;
            if (file_exists(run.plugin.c_str())) run.plugin = run.worker_folder + PLUGIN_RELATIVE_PATH;
        }
    }
    char self[PLATFORM_MAX_PATH];
    if (settings.diagnose && file_exists(run.plugin.c_str()) && own_executable_path(self, sizeof self))
        run.self = self;

    bool interrupted = false;
    std::uint64_t watched_ms = 0;
    for (;;) {
        if (run.stop || interrupt_requested()) {
            interrupted = true;
            break;
        }
        bool changed = false;
        while (run.slots.size() < run.jobs && run.next_batch < run.batches.size()) {
            start_next_batch(run);
            changed = true;
        }
        if (collect_workers(run)) changed = true;
        if (monotonic_ms() - watched_ms >= WATCH_MS) {
            watched_ms = monotonic_ms();
            watch_workers(run);
        }
        if (changed) emit_ready(run);
        report(run);
        if (run.slots.empty() && run.next_batch == run.batches.size()) break;
        if (!changed) sleep_ms(2);
    }

    if (interrupted) stop_workers(run);
    temp_folder_remove(temp);
    return interrupted ? RunEnd::interrupted : RunEnd::completed;
}

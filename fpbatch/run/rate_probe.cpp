#include "run/rate_probe.h"

#include <cstdio>

#include "batch/batch_file.h"
#include "batch/worker_files.h"
#include "decoder/syn_reader.h"
#include "fingerprint/analysed_rates.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/batch_records.h"
#include "run/paths.h"
#include "run/temp_folders.h"

namespace {

// Time for the child: plugin loading, then one open per file.
constexpr std::uint32_t PROBE_BASE_MS = 10000;
constexpr std::uint32_t PROBE_MS_PER_FILE = 2000;

} // namespace

int rate_family_of(std::int32_t rate)
{
    if (!is_analysed_rate(rate)) return 0;
    return rate % 11025 == 0 ? 44100 : 48000;
}

int rates_main(const char* plugin, const char* batch_path)
{
    Batch batch;
    if (load_batch_file(batch_path, batch) != LoadResult::loaded) return 3;
    void* library = library_load(plugin);
    auto get = library ? reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT)) : nullptr;
    const SynReader* reader = get ? get() : nullptr;
    if (!reader || !reader->open || !reader->get_format || !reader->close) {
        release_batch(batch);
        return 3;
    }
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        const std::string path = record_path(batch.records[i]);
        std::int32_t rate = 0, channels = 0, bits = 0;
        if (path_kind(path.c_str()) == PathKind::regular) {
            if (reader->open(path.c_str(), 35000) >= 0) reader->get_format(&rate, &channels, &bits);
            else rate = 0;
            reader->close();
        }
        std::printf("%ld\n", static_cast<long>(rate));
        std::fflush(stdout);
    }
    release_batch(batch);
    // The plugin stays loaded: its threads, if any, end with the process.
    return 0;
}

std::vector<int> probe_rate_families(const std::string& worker, const std::vector<std::string>& paths)
{
    std::vector<int> families(paths.size(), 0);
    char self[PLATFORM_MAX_PATH];
    const std::string plugin = folder_of(worker) + PLUGIN_RELATIVE_PATH;
    if (paths.empty() || !own_executable_path(self, sizeof self) || !file_exists(plugin.c_str())) return families;
    // Made as every fpbatch temporary folder, so that a later run removes
    // it should this process be killed meanwhile.
    TempFolder temp;
    if (!temp_folder_make(temp)) return families;
    const std::string batch = join_path(temp.path, "rates.fpb"), output = join_path(temp.path, "rates.txt");
    for (std::size_t first = 0; first < paths.size(); first += MAX_RECORDS) {
        std::vector<BatchEntry> part;
        for (std::size_t i = first; i < paths.size() && i < first + MAX_RECORDS; ++i) part.push_back({paths[i], false});
        std::string ignored;
        if (!check_batch_entries(part, ignored)) continue;  // a path too long for a record
        std::vector<BatchRecord> records = build_records(part);
        Batch view{static_cast<std::uint32_t>(records.size()), records.data()};
        if (!save_batch_file(batch.c_str(), view)) break;
        const char* argv[] = {self, RATES_COMMAND, plugin.c_str(), batch.c_str(), nullptr};
        ChildProcess* child = child_start(argv, output.c_str());
        if (!child) break;
        const std::uint64_t limit = PROBE_BASE_MS + PROBE_MS_PER_FILE * part.size();
        const std::uint64_t start = monotonic_ms();
        while (child_poll(child).end == ChildEnd::running) {
            if (monotonic_ms() - start > limit || interrupt_requested()) {
                child_kill(child);
                break;
            }
            sleep_ms(5);
        }
        child_wait(child);
        child_release(child);
        // Whatever lines it printed before it ended count.
        if (std::FILE* f = open_for_reading(output)) {
            long rate = 0;
            for (std::size_t k = 0; k < part.size() && std::fscanf(f, "%ld", &rate) == 1; ++k)
                families[first + k] = rate_family_of(static_cast<std::int32_t>(rate));
            std::fclose(f);
        }
        delete_file(output.c_str());
        delete_file(batch.c_str());
    }
    temp_folder_remove(temp);
    return families;
}

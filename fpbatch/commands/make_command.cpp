// fpbatch make: writes a batch file for fpworker.
#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/command_support.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "run/batch_records.h"
#include "run/paths.h"
#include "platform/platform.h"

int command_make(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("make", args, {{"skip", 0, true}}, items, help)) return EXIT_USAGE;
    if (help) return print_help("make"), EXIT_OK;

    std::string batch_path;
    std::vector<BatchEntry> entries;
    for (const Item& it : items) {
        if (it.name.empty() && batch_path.empty()) batch_path = it.value;
        else entries.push_back({it.value, it.name == "skip"});
    }
    if (batch_path.empty()) return usage_error("make", "name the batch file to write, then the audio files");
    if (entries.empty()) return usage_error("make", "no audio files given; name at least one after " + batch_path);
    // The records hold the paths as the worker reads them.
    std::vector<BatchEntry> stored = entries;
    std::string error;
    for (BatchEntry& e : stored) {
        std::string problem;
        if (!e.path.empty() && !system_form(e.path, e.path, problem))
            return usage_error("make", "'" + e.path + "': " + problem + "; nothing was written");
    }
    if (!check_batch_entries(stored, error)) return usage_error("make", error + "; nothing was written");

    // Records to be passed over are never opened: they need not exist.
    std::error_code ec;
    for (const BatchEntry& e : entries)
        if (!e.skip && !std::filesystem::exists(to_fs_path(e.path), ec))
            error_message("make", "warning: '" + e.path + "' does not exist here (the worker will fail it "
                                  "unless it exists where the worker runs)");

    std::vector<BatchRecord> records = build_records(stored);
    Batch batch{static_cast<std::uint32_t>(records.size()), records.data()};
    const std::string batch_file = system_form(batch_path);
    if (!save_batch_file(batch_file.c_str(), batch)) {
        delete_file(batch_file.c_str());
        error_message("make", "cannot write '" + batch_path + "'; check that its folder exists and is writable");
        return EXIT_IO;
    }
    return EXIT_OK;
}

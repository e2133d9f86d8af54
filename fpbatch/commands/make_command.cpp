// fpbatch make: writes a batch file for fpworker.
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "platform/platform.h"
#include "run/batch_records.h"
#include "run/paths.h"

// fpbatch make --help.
extern const char MAKE_HELP[] =
    "Usage: fpbatch make [OPTIONS] BATCH FILE... [--skip FILE]...\n"
    "\n"
    "Writes the batch file BATCH for fpworker, one record per FILE in the order\n"
    "given.  Paths are stored exactly as given, so a relative path is resolved\n"
    "in the folder where the worker is started.  Every record gets status -1,\n"
    "which asks the worker to process it; a file named with --skip gets status\n"
    "1 and is passed over.  An existing BATCH is replaced.\n"
    "\n"
    "A batch holds at most 50 files, each path at most 259 bytes; beyond that\n"
    "nothing is written.  Use 'fpbatch run' for more files.\n"
    "\n"
    "Options:\n"
    "  --skip FILE          add FILE as a record to be passed over\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 written, 2 wrong command line or too many or too long\n"
    "paths, 3 BATCH cannot be written.\n";

int command_make(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("make", args, {{"skip", 0, true}}, items, help)) return EXIT_USAGE;
    if (help) return print_help(MAKE_HELP), EXIT_OK;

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

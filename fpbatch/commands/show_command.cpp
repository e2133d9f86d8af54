// fpbatch show: prints the records of a batch file.
#include <cstdio>
#include <vector>

#include "run/batch_records.h"

#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/commands.h"
#include "json/json.h"
#include "platform/host.h"
#include "run/paths.h"

// fpbatch show --help.
extern const char SHOW_HELP[] =
    "Usage: fpbatch show [OPTIONS] BATCH\n"
    "\n"
    "Prints the records of a batch file: index (from 0), status, the first four\n"
    "sub-fingerprints in hexadecimal, and path.  Statuses: done (0), failed (2),\n"
    "skipped (1 or 3), pending (any other value: not processed yet).\n"
    "\n"
    "Options:\n"
    "  --json               one JSON object per line and record:\n"
    "                       {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"code\":0,\n"
    "                        \"values\":[...]}  with code the raw status and values\n"
    "                       all 256 values as the record holds them\n"
    "  --hex                with --json: values as 8-digit hexadecimal strings\n"
    "                       instead of decimal numbers\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 printed, 2 wrong command line, 3 BATCH cannot be read or is\n"
    "not a batch file.\n";

int command_show(const Args& args)
{
    std::vector<Item> items;
    bool help = false;
    if (!parse_items("show", args, {{"json", 0, false}, {"hex", 0, false}}, items, help)) return EXIT_USAGE;
    if (help) return print_help(SHOW_HELP), EXIT_OK;
    JsonStyle style;
    style.with_code = true;
    bool json = false;
    std::vector<std::string> operands;
    for (const Item& it : items) {
        if (it.name == "json") json = true;
        else if (it.name == "hex") style.hex = true;
        else operands.push_back(it.value);
    }
    if (operands.size() != 1) return usage_error("show", "name exactly one batch file");
    if (style.hex && !json) return usage_error("show", "--hex only applies with --json");

    Batch batch;
    if (const char* problem = load_problem(load_batch_file(system_form(operands[0]).c_str(), batch))) {
        error_message("show", "'" + operands[0] + "' " + problem);
        return EXIT_IO;
    }
    bool ok = json || print_line(table_header());
    for (std::uint32_t i = 0; i < batch.count && ok; ++i) {
        FileResult r;
        r.path = system_to_utf8(record_path(batch.records[i]));
        r.code = record_status(batch.records[i]);
        r.outcome = outcome_of_status(r.code);
        r.values = record_fingerprint(batch.records[i]);
        ok = print_line(json ? json_result(i, r, style) : table_row(i, r));
    }
    release_batch(batch);
    return std::fflush(stdout) == 0 && ok ? EXIT_OK : EXIT_IO;
}

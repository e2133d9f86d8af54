// fpbatch show: prints the records of a batch file.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/batch_records.h"

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "output/json.h"
#include "platform/host.h"
#include "match/bit_errors.h"
#include "output/pictures.h"
#include "run/paths.h"

// fpbatch show --help, before the options.
const char SHOW_USAGE[] =
    "Usage: fpbatch show [OPTIONS] BATCH\n"
    "       fpbatch show --image FILE BATCH[:INDEX]\n"
    "\n"
    "Prints the records of a batch file: index (from 0), status, the first four\n"
    "sub-fingerprints in hexadecimal, and path.  Statuses: done (0), failed (2),\n"
    "skipped (1 or 3), pending (any other value: not processed yet).\n"
    "\n";

// What follows the options in fpbatch show --help.
const char SHOW_NOTES[] =
    "\n"
    "Exit codes: 0 printed, 2 wrong command line, 3 BATCH cannot be read or is\n"
    "not a batch file.\n";

namespace {

// show --image: the picture of one record, BATCH or BATCH:INDEX.
int show_image(const std::string& operand, const std::string& image, ImageFormat format)
{
    // The operand is first taken as a plain path, and split only if nothing exists under that
    // name. "a.bin:3" becomes path "a.bin" and index 3, but an existing file really called
    // "a.bin:3" is opened as it is.
    std::string path = operand;
    long index = -1;
    if (path_kind(system_form(operand).c_str()) == PathKind::missing) {
        // The last colon is used, so earlier ones, such as the one after a Windows drive letter,
        // stay in the path. If no number follows it, path remains the whole operand and the load
        // error names it in full.
        const std::size_t colon = operand.rfind(':');
        if (colon != std::string::npos && colon > 0 &&
            parse_number(operand.substr(colon + 1), 0, 1000000, index))
            path = operand.substr(0, colon);
    }
    Batch batch;
    if (const char* problem = load_problem(load_batch_file(system_form(path).c_str(), batch))) {
        error_message("show", "'" + path + "' " + problem);
        return EXIT_IO;
    }
    // Copied out because the messages below still need the count after the batch has been
    // released.
    const std::uint32_t count = batch.count;
    // A batch with one record needs no index. Otherwise index stays -1, which selects the message
    // asking for BATCH:INDEX.
    if (index < 0 && count == 1) index = 0;
    // The negative case is tested before the cast, which would turn -1 into a huge unsigned
    // number. With count 3 the indexes 0 to 2 pass and 3 is refused.
    if (index < 0 || static_cast<std::uint32_t>(index) >= count) {
        release_batch(batch);
        return usage_error("show", index < 0 ? "'" + path + "' holds " + std::to_string(count) +
                                                   " records: name one as BATCH:INDEX (0 to " +
                                                   std::to_string(count - 1) + ")"
                                             : "'" + path + "' has no record " + std::to_string(index) + " (0 to " +
                                                   std::to_string(count - 1) + ")");
    }
    // rec points into the batch, so status, path and fingerprint are taken into locals before
    // release_batch; rec must not be used after that.
    const BatchRecord& rec = batch.records[index];
    const std::int32_t code = record_status(rec);
    const std::string record_path_text = system_to_utf8(record_path(rec));
    const Fingerprint print = record_fingerprint(rec);
    release_batch(batch);
    const std::vector<std::string> lines = {
        record_path_text,
        "record " + std::to_string(index) + " of " + path + ": " + outcome_word(outcome_of_status(code)) + " (" +
            std::to_string(code) + ")" + (has_content(print) ? "" : ", no content"),
    };
    std::string file;
    if (!fingerprint_picture(format, lines, print, file)) {
        error_message("show", "the picture could not be made");
        return EXIT_IO;
    }
    // Reached with the finished picture in memory, so a drawing that failed has not created the
    // file.
    if (int c = write_new_output("show", image, file); c >= 0) return c;
    return EXIT_OK;
}

// show's options, into json, style and the picture to draw.
CommandOptions options_of(bool& json, JsonStyle& style, std::string& image, ImageFormat& format)
{
    return {"show", SHOW_USAGE, {
        {"json", 0, nullptr,
         "one JSON object per line and record:\n"
         "{\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"code\":0,\n"
         " \"values\":[...]}  with code the raw status and values\n"
         "all 256 values as the record holds them",
         set_flag(json)},
        {"hex", 0, nullptr,
         "with --json: values as 8-digit hexadecimal strings\n"
         "instead of decimal numbers",
         set_flag(style.hex)},
        {"image", 0, "FILE",
         "draw one record's fingerprint into FILE, a new .png\n"
         "or .svg file, as a bit map (a row per sub-fingerprint,\n"
         "time downwards, bit 31 left); BATCH:INDEX names the\n"
         "record (from 0), needed when BATCH holds more than\n"
         "one.  Nothing is printed then.",
         call([&](const std::string& command, const std::string& value) {
             // image and format are the caller's variables, set while the line is parsed. A wrong
             // extension or a name already taken therefore ends the command before the batch is
             // loaded.
             image = value;
             return image_option(command, image, format);
         })},
    }, SHOW_NOTES};
}

} // namespace

void with_show_options(const OptionsUse& use)
{
    // Placeholders for the options to refer to, valid until use returns.
    bool json = false;
    JsonStyle style;
    std::string image;
    ImageFormat format = ImageFormat::png;
    use(options_of(json, style, image, format));
}

int command_show(const Args& args)
{
    JsonStyle style;
    // Set before parsing and tied to no option: show's JSON gives the raw status beside the word,
    // because several codes can share one word, as 1 and 3 do for skipped.
    style.with_code = true;
    bool json = false;
    std::string image;
    ImageFormat format = ImageFormat::png;
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(json, style, image, format), items); code >= 0) return code;
    std::vector<std::string> operands;
    for (const Item& it : items) operands.push_back(it.value);
    if (operands.size() != 1) return usage_error("show", "name exactly one batch file");
    if (style.hex && !json) return usage_error("show", "--hex only applies with --json");
    if (!image.empty()) {
        if (json) return usage_error("show", "--image prints nothing: it takes no --json");
        // show_image loads and releases the batch itself, so this branch comes before the load
        // below.
        return show_image(operands[0], image, format);
    }

    Batch batch;
    if (const char* problem = load_problem(load_batch_file(system_form(operands[0]).c_str(), batch))) {
        error_message("show", "'" + operands[0] + "' " + problem);
        return EXIT_IO;
    }
    // JSON has no header, so ok starts out true; for a table it tells whether the header was
    // printed, and the loop does not start if it was not.
    bool ok = json || print_line(table_header());
    for (std::uint32_t i = 0; i < batch.count && ok; ++i) {
        // Each record is put into the same structure that run uses for its results, so both
        // commands print through the same json_result and table_row. r.code must be set before
        // outcome, which is derived from it.
        FileResult r;
        r.path = system_to_utf8(record_path(batch.records[i]));
        r.code = record_status(batch.records[i]);
        r.outcome = outcome_of_status(r.code);
        r.values = record_fingerprint(batch.records[i]);
        ok = print_line(json ? json_result(i, r, style) : table_row(i, r));
    }
    release_batch(batch);
    // The flush stands first so that it happens even when ok is already false. It also brings out
    // write errors that buffering had hidden, which would otherwise end as success.
    return std::fflush(stdout) == 0 && ok ? EXIT_OK : EXIT_IO;
}

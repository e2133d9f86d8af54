// fpbatch make: writes a batch file for fpworker.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "run/batch_io.h"
#include "run/batch_records.h"
#include "run/paths.h"

// fpbatch make --help, before the options.
const char MAKE_USAGE[] =
    "Usage: fpbatch make [OPTIONS] BATCH FILE... [--skip FILE]...\n"
    "\n"
    "Writes the batch file BATCH for fpworker, one record per FILE in the order\n"
    "given.  Paths are stored exactly as given, so a relative path is resolved\n"
    "in the folder where the worker is started.  Every record gets status -1,\n"
    "which asks the worker to process it; a file named with --skip gets status\n"
    "1 and is passed over.\n"
    "\n"
    "An existing BATCH is replaced only when it is a batch file itself (a\n"
    "4-byte count of 1 to 50 and exactly that many records), or with --force\n"
    "when it is another regular file; a folder, device or pipe never.  BATCH\n"
    "is never one of the FILEs, by whatever name or link.\n"
    "\n"
    "A batch holds at most 50 files, each path at most 259 bytes; beyond that\n"
    "nothing is written.  Use 'fpbatch run' for more files.\n"
    "\n";

// What follows the options in fpbatch make --help.
const char MAKE_NOTES[] =
    "\n"
    "Exit codes: 0 written, 2 wrong command line, too many or too long paths,\n"
    "or BATCH is one of the FILEs, 3 BATCH cannot be written or is not a batch\n"
    "file (nothing is written).\n";

namespace {

// What is at the batch file's place now.
struct Target {
    FileKind kind = FileKind::missing;
    FileFacts facts;        // for a regular file
    bool is_batch = false;  // a regular file holding a batch
};

Target look_at_target(const std::string& path)
{
    Target t;
    t.kind = file_facts(path.c_str(), &t.facts);
    if (t.kind != FileKind::regular) return t;
    FileFacts opened;
    std::FILE* f = open_regular_file(path.c_str(), &opened);
    if (!f) return t;
    unsigned char head[4];
    const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    // The file looked at must be the one opened.
    if (opened.volume != t.facts.volume || opened.id != t.facts.id) return t;
    t.facts = opened;
    const std::uint32_t count = static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
                                static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    t.is_batch = read && count >= 1 && count <= MAX_RECORDS && t.facts.size == batch_file_size(count);
    return t;
}

// "a file of 4000 bytes", "a folder", ...: what the target is, when it is
// not a batch file.
std::string what_it_is(const std::string& path, const Target& t)
{
    if (t.kind == FileKind::regular) return "a file of " + std::to_string(t.facts.size) + " bytes";
    namespace fs = std::filesystem;
    std::error_code ec;
    switch (fs::status(to_fs_path(path), ec).type()) {
    case fs::file_type::directory: return "a folder";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::fifo: return "a pipe";
    case fs::file_type::socket: return "a socket";
    default: return "something that cannot be looked at";
    }
}

// The name of --skip among the items.
constexpr const char* SKIP = "skip";

// make's options: --skip kept in order among the files, --force into force.
CommandOptions options_of(bool& force)
{
    return {"make", MAKE_USAGE, {
        {SKIP, 0, "FILE", "add FILE as a record to be passed over", in_order()},
        {"force", 0, nullptr, "replace BATCH also when it is not a batch file", set_flag(force)},
    }, MAKE_NOTES};
}

} // namespace

void with_make_options(const OptionsUse& use)
{
    bool force = false;
    use(options_of(force));
}

int command_make(const Args& args)
{
    std::vector<Item> items;
    bool force = false;
    if (int code = parse_options(args, options_of(force), items); code >= 0) return code;

    std::string batch_path;
    std::vector<BatchEntry> entries;
    for (const Item& it : items) {
        if (it.name.empty() && batch_path.empty()) batch_path = it.value;
        else entries.push_back({it.value, it.name == SKIP});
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

    // A batch named first by mistake, or by a shell pattern, is one of the
    // files: the file the batch would be written over, by any of its names.
    const std::string batch_file = system_form(batch_path);
    const Target target = look_at_target(batch_file);
    if (target.kind == FileKind::regular) {
        for (std::size_t k = 0; k < entries.size(); ++k) {
            FileFacts input;
            if (file_facts(stored[k].path.c_str(), &input) == FileKind::regular && input.volume == target.facts.volume &&
                input.id == target.facts.id)
                return usage_error("make", "'" + batch_path + "', the batch file to write, is also one of its files ('" +
                                               entries[k].path + "'); nothing was written.  Name the batch file "
                                               "first: fpbatch make BATCH FILE...");
        }
    }
    if (target.kind != FileKind::missing && !target.is_batch && !(force && target.kind == FileKind::regular)) {
        std::string text = "'" + batch_path + "' is not a batch file (" + what_it_is(batch_path, target) +
                           "); nothing was written.  ";
        text += target.kind == FileKind::regular
                    ? "Name the batch file first (fpbatch make BATCH FILE...), or give --force to replace this file"
                    : "Name a new or existing batch file first: fpbatch make BATCH FILE...";
        error_message("make", text);
        return EXIT_IO;
    }

    // Made new where nothing was, or written only over the file looked at:
    // whatever was put in its place since is left alone.
    bool saved;
    if (target.kind == FileKind::missing) {
        const std::vector<unsigned char> bytes = batch_file_bytes(stored, 0);
        saved = create_file(batch_file.c_str(), bytes.data(), bytes.size());
    } else {
        std::vector<BatchRecord> records = build_records(stored);
        Batch batch{static_cast<std::uint32_t>(records.size()), records.data()};
        saved = save_batch_file(batch_file.c_str(), batch, nullptr, &target.facts);
    }
    if (!saved) {
        error_message("make", "cannot write '" + batch_path + "'; check that its folder exists and is writable");
        return EXIT_IO;
    }
    return EXIT_OK;
}

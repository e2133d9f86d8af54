// fpbatch: the host-side tool around fpworker.  See 'fpbatch --help'.
// main and the command table: which command a name runs, the overview
// help, 'help COMMAND', --version, and the hidden commands fpbatch starts
// itself.  Above every folder of fpbatch; nothing includes this file.
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/format.h"
#include "commands/commands.h"
#include "platform/host.h"
#include "store/store.h"
#include "store/store_location.h"
#include "platform/process.h"
#include "report/png.h"
#include "run/diagnose.h"
#include "run/rate_probe.h"

namespace {

using CommandFunction = int (*)(const Args& args);

// One row of the table.
struct Command {
    const char* name;
    const char* usage;    // for the overview, after "fpbatch "
    const char* summary;  // for the overview; a '\n' continues it on the next line
    CommandFunction function;
    const char* help;     // the command's --help
};

const Command COMMANDS[] = {
    {"run", "run [-j N] [--json] FILE|FOLDER...", "fingerprint any number of files", command_run, RUN_HELP},
    {"scan", "scan [--length S] [--json] FILE...", "the sub-fingerprint stream of whole\nfiles, with weak bits (fpscan)", command_scan,
     SCAN_HELP},
    {"make", "make BATCH FILE... [--skip FILE]", "write a batch file for fpworker", command_make, MAKE_HELP},
    {"show", "show [--json] BATCH", "print the records of a batch file", command_show, SHOW_HELP},
    {"compare", "compare A B [--image FILE]", "compare two fingerprints", command_compare, COMPARE_HELP},
    {"index", "index --db STORE FILE|FOLDER...", "store the fingerprints of new and\nchanged files", command_index,
     INDEX_HELP},
    {"import", "import --db STORE PRINTS.jsonl", "store the output of 'run --json'", command_import, IMPORT_HELP},
    {"match", "match --db STORE FILE|@ROW...", "stored files of the same recording", command_match, MATCH_HELP},
    {"dupes", "dupes --db STORE", "groups of stored files of the same\nrecording", command_dupes, DUPES_HELP},
    {"list", "list --db STORE [PATTERN...]", "what the store holds", command_list, LIST_HELP},
    {"export", "export --db STORE", "the store as 'run --json' lines", command_export, EXPORT_HELP},
    {"forget", "forget --db STORE @ROW|PATH...", "remove chosen rows from a store", command_forget, FORGET_HELP},
    {"store", "store copy FROM TO", "copy a store, such as onto a server;\n'store optimize --db STORE' merges its\nindex, 'store check' checks it and\n'store repair' rebuilds it; 'store\nlibraries' lists its libraries and\n'store forget' removes a library's rows", command_store, STORE_HELP},
};

const char OVERVIEW_HEAD[] =
    "fpbatch: acoustic fingerprints of audio files, computed by fpworker.\n"
    "\n"
    "Usage:\n";

const char OVERVIEW_TAIL[] =
    "\n"
    "Every command also takes --help.  Put -- before file names that begin\n"
    "with '-'.\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    some file could not be fingerprinted (run, compare, index, match),\n"
    "       or some line could not be imported (import)\n"
    "  2    the command line is wrong\n"
    "  3    a file or folder cannot be read, written or created, or the worker\n"
    "       cannot be used\n"
    "  4    nothing found: match found no stored file of the same recording,\n"
    "       dupes no group (as grep's 1: 'if fpbatch match ...; then')\n"
    "  130  interrupted (Ctrl-C), or standard output was closed\n";

// Where the summaries of the overview begin.
constexpr std::size_t SUMMARY_COLUMN = 44;

// "  fpbatch USAGE   SUMMARY": the summary at SUMMARY_COLUMN (two spaces
// after a longer usage), its further lines below it.
void print_overview_line(std::FILE* out, const char* usage, const char* summary)
{
    std::string line = std::string("  fpbatch ") + usage;
    line.append(line.size() + 2 > SUMMARY_COLUMN ? 2 : SUMMARY_COLUMN - line.size(), ' ');
    for (const char* c = summary; *c; ++c) {
        line += *c;
        if (*c == '\n') line.append(SUMMARY_COLUMN, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
}

// The command of that name; null when there is none.
const Command* find_command(const std::string& name)
{
    for (const Command& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

// The command names, for messages: "run, make, show and compare".
std::string command_names()
{
    std::string out;
    const std::size_t n = sizeof COMMANDS / sizeof COMMANDS[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += i + 1 == n ? " and " : ", ";
        out += COMMANDS[i].name;
    }
    return out;
}

// Prints the overview: every command with its usage and summary, and the
// exit codes.
void print_overview(std::FILE* out)
{
    std::fputs(OVERVIEW_HEAD, out);
    for (const Command& c : COMMANDS) print_overview_line(out, c.usage, c.summary);
    print_overview_line(out, "help [COMMAND]", "this text, or a command's help");
    print_overview_line(out, "--version", "the version and what this build has (also -V)");
    std::fputs(OVERVIEW_TAIL, out);
}

// The version, then what this build was made with, a line each.
int print_version()
{
    std::printf("fpbatch %s\n", FPBATCH_VERSION);
    std::printf("SQLite stores: SQLite %s\n", sqlite_library_version().c_str());
    const std::string pq = postgres_client_version();
    if (pq.empty()) std::printf("PostgreSQL stores: not in this build (FPW_WITH_POSTGRESQL=OFF)\n");
    else std::printf("PostgreSQL stores: libpq %s\n", pq.c_str());
    const std::string png = png_library_version();
    if (png.empty()) std::printf("PNG pictures: not in this build (FPW_WITH_PNG=OFF); SVG only\n");
    else std::printf("PNG pictures: libpng %s\n", png.c_str());
    std::printf("FFmpeg plugin: %s\n", FPBATCH_FFMPEG_PLUGIN);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_IO;
}

// Runs fpbatch with its whole command line (argv[0] is the program).
int fpbatch_main(const Args& argv)
{
    if (argv.size() < 2) {
        print_overview(stderr);
        return EXIT_USAGE;
    }
    const std::string& command = argv[1];
    Args args(argv.begin() + 2, argv.end());
    // Started by fpbatch itself (run/worker_failures.cpp, run/rate_probe.cpp),
    // never by people.
    if (command == DIAGNOSE_COMMAND && args.size() == 2) return diagnose_main(args[0].c_str(), args[1].c_str());
    if (command == RATES_COMMAND && args.size() == 2) return rates_main(args[0].c_str(), args[1].c_str());
    if (command == "-h" || command == "--help") return print_overview(stdout), EXIT_OK;
    if (command == "-V" || command == "--version") return print_version();
    if (command == "help") {
        if (args.empty() || args[0].empty()) return print_overview(stdout), EXIT_OK;
        if (const Command* c = find_command(args[0])) return print_help(c->help), EXIT_OK;
        std::fprintf(stderr, "fpbatch: no command '%s'; the commands are %s\n", visible_text(args[0]).c_str(),
                     command_names().c_str());
        return EXIT_USAGE;
    }
    if (const Command* c = find_command(command)) {
        // Ctrl-C cancels what a server is doing for this process, whether
        // the command then goes on to stop (interrupt_watch) or ends at once.
        interrupt_action(cancel_server_statements);
        return c->function(args);
    }
    std::fprintf(stderr,
                 "fpbatch: unknown command '%s'; the commands are %s.\n"
                 "Try 'fpbatch --help'.\n",
                 visible_text(command).c_str(), command_names().c_str());
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv)
{
    // Paths are UTF-8 inside fpbatch, and so is what it prints.
    console_accepts_utf8();
    return fpbatch_main(program_arguments(argc, argv));
}

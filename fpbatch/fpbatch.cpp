// fpbatch: the host-side tool around fpworker.  See 'fpbatch --help'.
// main: which command of the table (command_table.h) a name runs, the
// overview help, 'help COMMAND', --version, and the hidden commands fpbatch
// starts itself.  Above every folder of fpbatch; nothing includes this file.
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "output/text.h"
#include "fpbatch/command_table.h"
#include "platform/host.h"
#include "store/store.h"
#include "store/store_location.h"
#include "platform/process.h"
#include "output/png.h"
#include "run/diagnose.h"
#include "run/rate_probe.h"

namespace {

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

// The command names, for messages: "run, make, show and compare".
std::string command_names()
{
    std::string out;
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) {
        if (i) out += i + 1 == COMMAND_COUNT ? " and " : ", ";
        out += COMMANDS[i].name;
    }
    return out;
}

// Prints the overview: every command with its usage and summary, and the
// exit codes.
void print_overview(std::FILE* out)
{
    std::fputs(OVERVIEW_HEAD, out);
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) print_overview_line(out, COMMANDS[i].usage, COMMANDS[i].summary);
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
        if (const Command* c = find_command(args[0])) {
            c->options([](const CommandOptions& options) { std::fputs(command_help(options).c_str(), stdout); });
            return EXIT_OK;
        }
        std::fprintf(stderr, "fpbatch: no command '%s'; the commands are %s\n", visible_text(args[0]).c_str(),
                     command_names().c_str());
        return EXIT_USAGE;
    }
    if (const Command* c = find_command(command)) {
        // Ctrl-C cancels what a server is doing for this process, whether
        // the command then goes on to stop (interrupt_watch) or ends at once.
        interrupt_action(cancel_server_statements);
        const int code = c->function(args);
        // What is still buffered goes out here; a command whose output was
        // closed ends as the commands that notice it themselves do.
        const bool output_gone = std::fflush(stdout) != 0 || std::ferror(stdout);
        return output_gone && (code == EXIT_OK || code == EXIT_SOME_FAILED || code == EXIT_NO_MATCH) ? EXIT_INTERRUPTED
                                                                                                  : code;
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
    // Every command ends with its own code when its output is closed.
    closed_output_fails_writes();
    return fpbatch_main(program_arguments(argc, argv));
}

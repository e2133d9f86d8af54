/*
 * Picks what to run from the first argument after the program name and returns its exit code.
 * fpbatch_main tries the two internal commands first, then the help and version words, and the
 * table last; the table's functions receive the arguments with program and command name removed.
 * The same table supplies the names listed in error messages.
 */
#include "cli/commands.h"

#include <cstdio>

#include "run/diagnose.h"
#include "run/rate_probe.h"
#include "cli/help.h"

namespace {

struct CommandEntry {
    const char* name;
    CommandFunction function;
};

// The order here is the order in which command_names lists them.
const CommandEntry COMMANDS[] = {
    {"run", command_run},
    {"make", command_make},
    {"show", command_show},
    {"compare", command_compare},
    {"index", command_index},
    {"import", command_import},
    {"match", command_match},
    {"dupes", command_dupes},
};

} // namespace

CommandFunction find_command(const std::string& name)
{
    for (const CommandEntry& c : COMMANDS)
        if (name == c.name) return c.function;
    return nullptr;
}

std::string command_names()
{
    std::string out;
    const std::size_t n = sizeof COMMANDS / sizeof COMMANDS[0];
    for (std::size_t i = 0; i < n; ++i) {
        // The last name is joined with "and", the ones between with a comma: "..., match and
        // dupes".
        if (i) out += i + 1 == n ? " and " : ", ";
        out += COMMANDS[i].name;
    }
    return out;
}

int fpbatch_main(const Args& argv)
{
    // From here on argv[1] exists, and argv.begin() + 2 is at most the end.
    if (argv.size() < 2) {
        print_help("", stderr);
        return EXIT_USAGE;
    }
    const std::string& command = argv[1];
    Args args(argv.begin() + 2, argv.end());
    // Started by fpbatch itself (runner.cpp), never by people.
    if (command == DIAGNOSE_COMMAND && args.size() == 2) return diagnose_main(args[0].c_str(), args[1].c_str());
    // With another number of arguments the name falls through to the checks below.
    if (command == RATES_COMMAND && args.size() == 2) return rates_main(args[0].c_str(), args[1].c_str());
    if (command == "-h" || command == "--help") return print_help(""), EXIT_OK;
    if (command == "-V" || command == "--version") {
        std::printf("fpbatch %s\n", FPBATCH_VERSION);
        // Output may still be buffered, so a failed write can first show at the flush.
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_IO;
    }
    if (command == "help") {
        if (args.empty()) return print_help(""), EXIT_OK;
        if (print_help(args[0])) return EXIT_OK;
        std::fprintf(stderr, "fpbatch: no command '%s'; the commands are %s\n", args[0].c_str(),
                     command_names().c_str());
        return EXIT_USAGE;
    }
    if (CommandFunction f = find_command(command)) return f(args);
    std::fprintf(stderr,
                 "fpbatch: unknown command '%s'; the commands are %s.\n"
                 "Try 'fpbatch --help'.\n",
                 command.c_str(), command_names().c_str());
    return EXIT_USAGE;
}

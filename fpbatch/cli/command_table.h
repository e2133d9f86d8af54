// fpbatch's command table and its entry point: which command a name runs,
// the overview help, 'help COMMAND', --version, and the hidden commands
// fpbatch starts itself.
#pragma once

#include <cstdio>
#include <string>

#include "cli/arguments.h"

using CommandFunction = int (*)(const Args& args);

// One row of the table.
struct Command {
    const char* name;
    const char* usage;    // for the overview, after "fpbatch "
    const char* summary;  // for the overview; a '\n' continues it on the next line
    CommandFunction function;
    const char* help;     // the command's --help
};

// The command of that name; null when there is none.
const Command* find_command(const std::string& name);

// The command names, for messages: "run, make, show and compare".
std::string command_names();

// Prints the overview: every command with its usage and summary, and the
// exit codes.
void print_overview(std::FILE* out);

// Runs fpbatch with its whole command line (argv[0] is the program).
int fpbatch_main(const Args& argv);

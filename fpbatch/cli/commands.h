// The commands of fpbatch.  Each takes its arguments (after the command
// name) and returns the process exit code.  A new command is one source file
// with its command_ function, a row in COMMANDS (commands.cpp) and its help
// text (help.cpp).
#pragma once

#include <string>

#include "cli/arguments.h"

enum ExitCode {
    EXIT_OK = 0,
    EXIT_SOME_FAILED = 1,  // some file has no fingerprint
    EXIT_USAGE = 2,        // the command line is wrong
    EXIT_IO = 3,           // a file, folder or the worker cannot be used
    EXIT_INTERRUPTED = 130,
};

int command_make(const Args& args);
int command_show(const Args& args);
int command_run(const Args& args);
int command_compare(const Args& args);
int command_index(const Args& args);
int command_import(const Args& args);
int command_match(const Args& args);
int command_dupes(const Args& args);

using CommandFunction = int (*)(const Args& args);

// The command of that name; null when there is none.
CommandFunction find_command(const std::string& name);

// The command names, for messages: "run, make, show and compare".
std::string command_names();

// Runs fpbatch with its whole command line (argv[0] is the program).
int fpbatch_main(const Args& argv);

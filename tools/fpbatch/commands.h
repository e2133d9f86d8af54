// The commands of fpbatch.  Each takes its arguments (after the command
// name) and returns the process exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum ExitCode {
    EXIT_OK = 0,
    EXIT_SOME_FAILED = 1,  // some file has no fingerprint
    EXIT_USAGE = 2,        // the command line is wrong
    EXIT_IO = 3,           // a file, folder or the worker cannot be used
    EXIT_INTERRUPTED = 130,
};

using Args = std::vector<std::string>;

int command_make(const Args& args);
int command_show(const Args& args);
int command_run(const Args& args);
int command_compare(const Args& args);

// Prints the overview (no command) or a command's help to out (standard
// output unless given); false for an unknown command.
bool print_help(const std::string& command, std::FILE* out = stdout);

// The command line as a Windows program sees it: one string, split into
// arguments by the rules of the C runtime, with wildcards (* and ?) outside
// quotes expanded to the matching names, as cmd leaves that to programs.
// POSIX shells do both themselves; there main's argv is used as it is.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"

struct CommandLineArg {
    std::string text;
    bool wildcard = false;  // holds * or ? outside quotes
};

// Splits a command line (UTF-8) by the C runtime's rules: white space
// separates, "..." quotes, \" is a quote, 2n backslashes before a quote are
// n backslashes, and "" inside quotes is a quote.  The first argument (the
// program) ends at white space or its closing quote, backslashes as they are.
std::vector<CommandLineArg> split_command_line(const std::string& line);

// True when name matches pattern: * any run of characters, ? one character
// (a whole UTF-8 sequence), letters compared without regard to ASCII case.
bool wildcard_match(const std::string& pattern, const std::string& name);

// The names an argument with wildcards stands for: its folder part as
// written, followed by each matching name in that folder (wildcards in the
// last part only), in name order; the argument itself when nothing matches.
std::vector<std::string> expand_wildcards(const std::string& arg);

// fpbatch's arguments from the process's Unicode command line on Windows,
// wildcards expanded; on POSIX (or when the Unicode line is not available)
// main's argv as given.
Args program_arguments(int argc, char** argv);

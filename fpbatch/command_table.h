// The command table of fpbatch: a row per command, with what runs it and
// its options.  Above every folder of fpbatch, beside main (fpbatch.cpp);
// no folder includes it.
#pragma once

#include <cstddef>
#include <string>

#include "cli/arguments.h"
#include "cli/options.h"

using CommandFunction = int (*)(const Args& args);

// One row of the table.
struct Command {
    const char* name;
    const char* usage;        // for the overview, after "fpbatch "
    const char* summary;      // for the overview; a '\n' continues it on the next line
    CommandFunction function;
    WithOptions options;      // its option table and help, for 'help NAME'
};

extern const Command COMMANDS[];
extern const std::size_t COMMAND_COUNT;

// The command of that name; null when there is none.
const Command* find_command(const std::string& name);

/*
 * Holds the rows that tie each command name to its overview texts, the function that runs it and
 * the function that hands out its option table. find_command looks a row up by name, and
 * COMMAND_COUNT lets other code walk the rows.
 */
#include "fpbatch/command_table.h"

#include "commands/commands.h"

// The fields follow the order of Command, and a newline in a summary continues it on the next line
// of the overview. A new command needs a row here with both of its functions.
const Command COMMANDS[] = {
    {"run", "run [-j N] [--json] FILE|FOLDER...", "fingerprint any number of files", command_run, with_run_options},
    {"scan", "scan [--length S] [--json] FILE...", "the sub-fingerprint stream of whole\nfiles, with weak bits (fpscan)", command_scan,
     with_scan_options},
    {"make", "make BATCH FILE... [--skip FILE]", "write a batch file for fpworker", command_make, with_make_options},
    {"show", "show [--json] BATCH", "print the records of a batch file", command_show, with_show_options},
    {"compare", "compare A B [--image FILE]", "compare two fingerprints", command_compare, with_compare_options},
    {"index", "index --db STORE FILE|FOLDER...", "store the fingerprints of new and\nchanged files", command_index,
     with_index_options},
    {"import", "import --db STORE PRINTS.jsonl", "store the output of 'run --json'", command_import, with_import_options},
    {"match", "match --db STORE FILE|@ROW...", "stored files of the same recording", command_match, with_match_options},
    {"dupes", "dupes --db STORE", "groups of stored files of the same\nrecording", command_dupes, with_dupes_options},
    {"list", "list --db STORE [PATTERN...]", "what the store holds", command_list, with_list_options},
    {"export", "export --db STORE", "the store as 'run --json' lines", command_export, with_export_options},
    {"forget", "forget --db STORE @ROW|PATH...", "remove chosen rows from a store", command_forget, with_forget_options},
    {"store", "store copy FROM TO", "copy a store, such as onto a server;\n'store optimize --db STORE' merges its\nindex, 'store check' checks it and\n'store repair' rebuilds it; 'store\nlibraries' lists its libraries and\n'store forget' removes a library's rows", command_store, with_store_options},
};

// Counted here because the header declares the array without a size, so sizeof cannot work on it
// elsewhere.
const std::size_t COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];

// Names must match exactly, case included. The pointer leads into the table itself, so it stays
// valid for the whole run and is not to be freed.
const Command* find_command(const std::string& name)
{
    for (const Command& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

// The exit codes of fpbatch (docs/commands.md lists them with their meaning).
#pragma once

enum ExitCode {
    EXIT_OK = 0,
    EXIT_SOME_FAILED = 1,  // some file has no fingerprint
    EXIT_USAGE = 2,        // the command line is wrong
    EXIT_IO = 3,           // a file, folder or the worker cannot be used
    EXIT_NO_MATCH = 4,     // match found no stored copy, dupes no group (as grep's 1)
    EXIT_INTERRUPTED = 130,
};

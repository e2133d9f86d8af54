// Path of this process's exchange file: the executable's directory followed
// by the process id and EXCHANGE_FILE_SUFFIX ("<pid>_fp.tmp").  Written once
// by main before any other work, and once more by the worker thread if it
// has to settle for another name (see exchange_file_begin).
#pragma once

#include <cstdio>

#include "exchange/exchange_file.h"
#include "platform/files.h"
#include "platform/platform.h"

extern char temp_path[PLATFORM_MAX_PATH];

// Builds temp_path from the executable's path and the process id.  Returns
// false when the executable's path is unavailable or the result does not fit.
bool build_temp_path();

// The exchange file itself.  The worker's folder is shared, so the file is
// made by this process, exclusively (never an existing file, link, pipe or
// device), on first use, and from then on reached only through its handle:
// what anybody else does to the name afterwards changes nothing that is
// written or read back.  When temp_path is already taken (a file left by a
// killed worker that had the same process id, a worker with the same id in
// another process-id namespace, or anything else), "<pid>_<k>_fp.tmp" is
// tried for k = 1 to 99, and temp_path becomes the name that was made.

// Empties the exchange file, making it first if need be, and returns its
// stream for writing one line; null when no exchange file can be made.
std::FILE* exchange_file_begin();

// True when everything written since exchange_file_begin reached the file.
bool exchange_file_finish();

// A new stream reading the exchange file from its start, which the caller
// closes; null when it was never made.
std::FILE* exchange_file_reader();

// The exchange file, made if need be, as a file of the process's own that
// may stage the new batch file; null when none can be made.
OwnFile* exchange_file_handle();

// Deletes the exchange file, if its name still names it, and closes it.
void exchange_file_remove();

// Deletes the exchange file's name only: safe after thread_stop.
void exchange_file_unlink();

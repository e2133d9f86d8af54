// Why a file the worker failed has no fingerprint.  The worker only says
// "failed"; fpbatch finds the reason by making the worker's own checks again
// through the same decoder plugin, in a child process of its own so that a
// plugin that crashes or hangs costs only the diagnosis.
#pragma once

#include <string>

#include "decoder/syn_reader.h"

// The hidden command that runs a diagnosis: "fpbatch --diagnose PLUGIN BATCH"
// prints one line per record of BATCH, the reason its file fails.
inline constexpr const char DIAGNOSE_COMMAND[] = "--diagnose";

// The reason for a name that opens a device, not a file (on Windows, see
// is_windows_device_name): such a file is never handed to a worker.
inline constexpr const char DEVICE_NAME_REASON[] = "not a regular file: a device";

// The reason the file at path (as a batch record holds it) cannot be
// fingerprinted with reader: the first of no such file, not a regular file,
// cannot be read, not decodable, a channel count or rate the worker cannot
// use, and too short.  When none applies, says so.
std::string diagnose_file(const SynReader& reader, const char* path);

// The hidden command: loads the plugin, diagnoses every record of the batch
// file and prints the reasons, one a line.  Returns the exit code.
int diagnose_main(const char* plugin, const char* batch);

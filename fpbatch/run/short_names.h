// Names the worker can be given for files whose paths do not fit into a
// batch record (BATCH_PATH_SIZE bytes in the system's encoding): a name of
// fpbatch's own in its private temporary folder that leads to the file, so
// that any path the system can open can be fingerprinted.
#pragma once

#include <cstddef>
#include <string>

// The name a record gets for path: its system form (see system_form) when it
// fits; otherwise "f<number>" with the file's extension, made in folder (a
// private temporary folder, as a system path): on POSIX a symbolic link to
// the file's absolute path, on Windows a hard link to it or, where there
// can be none (another volume, a file system without them), a copy.  The
// name is created exclusively, never over an existing one, and goes when
// the folder is removed (links are removed, never followed).  False with
// the reason in problem.
bool record_name(const std::string& folder, std::size_t number, const std::string& path, std::string& out,
                 std::string& problem);

// Whether path's system form does not fit into a record (record_name then
// makes a short name); false when it has none (record_name says why).
bool needs_short_name(const std::string& path);

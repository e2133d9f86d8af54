// Whether a path names a regular file: the one check the worker and the
// decoder plugins make before they open a file they were given, so that a
// pipe or device can never block them.  Compiled into the platform library
// and into each plugin (the plugins link nothing else of the worker).
#pragma once

#include <cstdint>

// True when path names a regular file, links followed: not a directory,
// device or pipe.  When size is not null it receives the file's length.
bool regular_file_size(const char* path, std::uint64_t* size);

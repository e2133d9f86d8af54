// The one operating-system question the WAV reader asks.
#pragma once

#include <cstdint>

// True when path names a regular file (links followed), with its size in
// *size.  Pipes, devices and directories give false, so opening them can
// never block.
bool regular_file_size(const char* path, std::uint64_t* size);

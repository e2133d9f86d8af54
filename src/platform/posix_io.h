// File-descriptor helpers shared by the POSIX implementations (posix.cpp,
// process_posix.cpp).
#pragma once

#include <cstddef>

// Writes all of size bytes to fd, retrying after interruptions and short
// writes.  False when a write fails (or writes nothing).  Safe to call in a
// child between fork and exec: it calls nothing but write.
bool write_all(int fd, const void* data, std::size_t size);

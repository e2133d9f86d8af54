// What is at a path, and on which device: what --prune needs to tell a file
// that is gone from one on a disk that is not there.  One POSIX
// implementation (file_place_posix.cpp) and one Win32 implementation
// (file_place_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

enum class PlaceKind {
    missing,  // nothing there, nor a folder on the way to it
    folder,
    file,     // anything else that is there: a file, device, pipe
    unknown,  // it cannot be looked at (permission denied, an I/O error)
};

struct Place {
    PlaceKind kind = PlaceKind::unknown;
    std::uint64_t device = 0;  // the device (POSIX) or volume serial number (Windows) it lies on
};

// What is at path (fpbatch's own spelling), links followed.
Place look_at_place(const std::string& path);

// True when path is a folder whose entries can be listed.
bool folder_can_be_listed(const std::string& path);

// File and text services only the host-side tool needs: what a path names,
// files created exclusively, the Unicode command line and the code page
// conversions of Windows.  One POSIX implementation (host_posix.cpp) and
// one Win32 implementation (host_win32.cpp); the worker uses none of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a path (in the system's own encoding) names, links followed.
enum class PathKind {
    missing,      // nothing there (or a dangling link)
    regular,      // a regular file
    folder,
    other,        // a device, pipe or socket
    inaccessible, // something is there, but it cannot be looked at
};
PathKind path_kind(const char* path);

// Why a file cannot be opened for reading: "" when it can, else a short
// reason ("permission denied", ...).
std::string open_problem(const char* path);

// Creates the file path, which must not exist yet: never through a link or
// over anything already there.  The new file is empty and closed.  False
// when it cannot be created.
bool create_new_file(const char* path);

// A value that changes whenever the file at path is written: its
// modification time and size, of the name itself (links not followed).
// False when there is no such file.
bool file_stamp(const char* path, std::uint64_t& stamp);

// Now, on the clock that file modification times are written with.
std::uint64_t file_clock_now();

// Deletes path when it is what a worker of this user, started at not_before
// (file_clock_now), may have left there: a regular file itself (never a
// link: the link is not followed and stays), belonging to this user (POSIX),
// modified since then (two seconds' slack, for file systems with coarse
// times).  Anything else under the name is someone else's and stays.
// True when a file was deleted.
bool remove_own_leftover(const char* path, std::uint64_t not_before);

// True while a process with this id exists (a process of another user
// counts).
bool process_alive(std::uint32_t pid);

// True when path is a folder itself (not a link to one) that belongs to the
// user running this process, so that removing what it holds touches
// nothing of anyone else's.
bool is_own_folder(const char* path);

// Resolves links in path; false (out unchanged) when that cannot be done.
bool resolve_links(const char* path, std::string& out);

// The process's own command line as one UTF-8 string, read from the
// system's Unicode form (Windows).  False where main's argv is already the
// exact form (POSIX).
bool unicode_command_line(std::string& line);

// The code page of the system's 8-bit encoding (Windows: the ANSI code
// page); 0 on POSIX, where names are bytes.
unsigned system_code_page();

// Converts a UTF-8 path to the system's 8-bit encoding for the narrow file
// functions (Windows: the ANSI code page), exactly: false when a character
// has no equivalent there.  POSIX: the path unchanged.
bool utf8_to_system(const std::string& utf8, std::string& out);

// The short (8.3) form of an existing path whose long form does not fit the
// ANSI code page, converted to it; false when the volume has no short names
// for it, or on POSIX.
bool short_system_path(const std::string& utf8, std::string& out);

// Converts a path in the system's 8-bit encoding to UTF-8 (Windows); POSIX:
// unchanged.
std::string system_to_utf8(const std::string& path);

// Makes the console behind standard output and error show UTF-8 text
// (Windows); nothing elsewhere.
void console_accepts_utf8();

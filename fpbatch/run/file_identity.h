// How a file is named and recognised in the fingerprint store: by its
// absolute path, and by the size and modification time that tell whether it
// changed since it was fingerprinted.
#pragma once

#include <cstdint>
#include <string>

// The name a file is stored under: its absolute, lexically normal path, so
// that the same file is one row whichever folder a command runs in.
std::string stored_path(const std::string& path);

// Why a path from elsewhere (a line of 'run --json' output being imported)
// names no file that can be stored, or "" when it can: it is empty, it holds
// a NUL byte (which no file name can), or, on POSIX, it is a Windows
// absolute path (a drive, "C:\..." or "C:/...", or a network or device
// path, "\\server\share\..." or "\\?\C:\..."), which stored_path would take
// for a name in the current folder.
std::string foreign_path_problem(const std::string& path);

// Size and modification time of a file, which tell whether it changed since
// it was fingerprinted.  False when it cannot be looked at.
struct FileIdentity {
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
};
bool file_identity(const std::string& path, FileIdentity& out);

// Whether the regular files at a and b hold the same bytes, read to their
// ends.  False when they differ, or when either cannot be read (gone, not a
// regular file: a pipe put in a file's place is not opened) or is not named
// as stored_path names it on this system (a name another system stored).
bool same_content(const std::string& a, const std::string& b);

// Whether nothing is at path any more: it, or a folder on its way, does not
// exist.  False where the system cannot tell (a folder that may not be
// read, a drive that does not answer), so a file is never taken for gone
// only because it cannot be looked at.
bool path_is_gone(const std::string& path);


// Seconds since 1970, now.
std::int64_t unix_now();

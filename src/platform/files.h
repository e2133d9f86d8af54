// Files in folders shared with people the program does not trust: the files
// it makes itself (created exclusively, never through a link, pipe or
// device, and then reached only through their handle), the batch file read
// without blocking, and the batch file replaced keeping its mode, owner and
// links.  One POSIX implementation (files_posix.cpp) and one Win32
// implementation (files_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- Files the program makes itself ----------------------------------------

// A file this process created.  Its content is written and read only
// through its stream; its name is used only to rename or delete it, and only
// while the name still names this very file.
struct OwnFile;

enum class CreateOutcome {
    created,
    name_taken,  // something (a file, link, pipe, device, folder) is there
    failed,      // nothing is there, but no file could be made
};

// Creates a new, empty regular file at path, readable and writable by its
// owner only, open for reading and writing.  Never opens what is already
// there.  Returns null, with outcome saying why, when no file was made.
OwnFile* own_file_create(const char* path, CreateOutcome* outcome);

// The file's stdio stream for writing (binary, unbuffered).  Owned by the
// OwnFile.
std::FILE* own_file_stream(OwnFile* file);

// A new buffered stream for reading the file from its start, over a
// duplicate of its handle; the caller closes it.  Null on failure.
std::FILE* own_file_reader(OwnFile* file);

// Empties the file and puts the stream at its start with its error flag
// cleared; false on failure.
bool own_file_truncate(OwnFile* file);

// Flushes the stream; true when everything written since the last
// truncation reached the file.
bool own_file_flush(OwnFile* file);

// Deletes the file's name, when it still names this file.  Takes no
// runtime locks, so it may follow thread_stop.
void own_file_unlink(OwnFile* file);

// Closes the file (its name, if any, stays).
void own_file_close(OwnFile* file);

// --- The batch file --------------------------------------------------------

// What the rewrite of a file has to keep.
struct FileFacts {
    std::uint64_t volume = 0;  // device (POSIX) or volume serial number (Windows)
    std::uint64_t id = 0;      // inode or file index
    std::uint64_t size = 0;
    std::uint32_t links = 0;   // hard links to the file
    std::uint32_t mode = 0;    // permission bits (POSIX)
    std::uint32_t owner = 0;   // user and group (POSIX)
    std::uint32_t group = 0;
};

// The absolute form of path, resolved once so that a later change of the
// working folder does not move it; links are followed where the file
// exists.  False when it cannot be formed or does not fit in size bytes.
bool absolute_path(const char* path, char* out, std::size_t size);

// Opens path for reading when it names a regular file (links followed), in
// a way that cannot block: not a directory, pipe or device.  facts, when not
// null, receives what the file is.  Returns the stream, or null.
std::FILE* open_regular_file(const char* path, FileFacts* facts);

enum class FileKind { missing, regular, other };

// What is at path, links followed; for a regular file, facts receives what
// it is.
FileKind file_facts(const char* path, FileFacts* facts);

// Makes a new file at path holding size bytes of data: never over
// anything that is there, never through a link.  On failure nothing is left
// at path.
bool create_file(const char* path, const void* data, std::size_t size);

enum class ReplaceOutcome {
    replaced,
    not_possible,  // no replacement can be made here (folder not writable,
                   // owner cannot be kept): path is untouched
    failed,        // a replacement could be made but not written (a full
                   // disk): path is untouched
};

// Replaces the regular file at path, a file described by facts, with size
// bytes of data in one rename: a new file in the same folder, given the
// mode and owner in facts, is renamed over path once complete.  Until then
// it has no name (where the file system allows) or is marked for deletion,
// so a process that dies midway leaves path as it was.  When stage is not
// null and lies on path's volume, it is used as that new file instead; on
// success stage then has no name of its own any more.
ReplaceOutcome replace_file(const char* path, const FileFacts& facts, const void* data, std::size_t size,
                            OwnFile* stage);

// Writes size bytes of data over the start of the file at path, which must
// still be the file described by facts, and cuts the file to size.  When a
// write fails, what was there before is written back, so the file ends up
// either with the new content or as it was.  (A process that dies midway
// can still leave it mixed: this is the fallback for files that cannot be
// replaced.)
bool rewrite_file_in_place(const char* path, const FileFacts& facts, const void* data, std::size_t size);

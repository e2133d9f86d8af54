// fpbatch's private temporary folders, and the removal of those that runs
// killed before they could remove their own.
//
// A folder is fpbatch's only when everything about it says so: its name is
// exactly "fpbatch-<pid>-<6 random letters or digits>" (the suffix is made
// by mkdtemp on POSIX), it is a real folder (not a link) of this user with
// mode 0700 (POSIX), and it holds the marker file MARKER, a plain file of
// this user with one name, created exclusively with the text MARKER_TEXT.
// A run keeps the marker open and locked (flock on POSIX, LockFileEx on
// Windows) from the moment it writes that text until the folder is gone; the
// system drops the lock when the process ends however it ends.  A folder is
// abandoned when its marker can be locked: the process id in the name is for
// people and decides nothing (another PID namespace sees other ids).
#pragma once

#include <cstdint>
#include <string>

// A temporary folder of this process, open and locked.
struct TempFolder {
    std::string path;         // a system path, without a trailing separator
    std::intptr_t lock = -1;  // the marker, open and locked: a descriptor, or a HANDLE on Windows
};

inline constexpr char TEMP_FOLDER_MARKER[] = "fpbatch-folder";
inline constexpr char TEMP_FOLDER_MARKER_TEXT[] = "fpbatch temporary folder; removed by fpbatch when unlocked\n";

// Prefix of the temporary folders of process pid: "fpbatch-<pid>-".
std::string temp_folder_prefix(std::uint32_t pid);

// Whether name (no folder part) is exactly the name of one of fpbatch's
// temporary folders.
bool is_temp_folder_name(const std::string& name);

// Makes a new folder in the system's temporary folder (TMPDIR, else /tmp;
// TMP or TEMP on Windows) with its marker locked.  False (and nothing left
// behind) on failure.
bool temp_folder_make(TempFolder& folder);

// Removes the folder and everything in it (links are removed, never
// followed), then releases the lock.  Only removes a folder that still holds
// this run's marker under its name.  False when something stayed.
bool temp_folder_remove(TempFolder& folder);

// Removes, beside mine, the abandoned temporary folders of fpbatch runs of
// this user (see above).  Returns how many were removed.
int remove_stale_temp_folders(const TempFolder& mine);

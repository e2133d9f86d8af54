// fpbatch's private temporary folders: named after the process that made
// them, so that the folders of a process that was killed before it could
// remove its own can be recognised and removed by a later run.
#pragma once

#include <cstdint>
#include <string>

// Prefix of the temporary folders of process pid: "fpbatch-<pid>-".
std::string temp_folder_prefix(std::uint32_t pid);

// The owning process of a temporary folder named name (no folder part), or
// 0 when the name is not one of fpbatch's.
std::uint32_t temp_folder_owner(const std::string& name);

// Removes, beside the new temporary folder mine (a system path), the
// temporary folders of fpbatch processes that no longer exist and that
// belong to this user.  Returns how many were removed.
int remove_stale_temp_folders(const std::string& mine);

// Removes a folder of this process's own and everything in it; links in it
// are removed, never followed.  False when something stayed.
bool remove_tree(const std::string& system_path);

// Which stored files are gone for good, for index --prune.  A file that is
// not there is taken as gone only where the folder that held it (or the
// nearest folder above it that is still there) is evidently the same place
// as when the file was stored: it can be listed, and it still holds another
// stored file on its own device.  An unmounted disk leaves an empty mount
// point, a missing folder or a folder on another device; a folder that
// cannot be read says nothing about what is in it: the files beneath any of
// them are kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Missing stored files beneath a folder that does not show they are gone.
struct KeptFolder {
    std::string folder;
    std::string why;  // "cannot be read", ...
    std::size_t files = 0;
};

struct GoneFiles {
    std::vector<std::size_t> gone;  // indices into the paths
    std::vector<KeptFolder> kept;   // in the order first met
    std::size_t kept_files = 0;
};

// True when path lies beneath folder (both absolute and lexically normal).
bool is_beneath(const std::string& path, const std::string& folder);

// Looks at the stored paths beneath the folders (absolute, lexically normal
// and there), and says which are gone and which missing ones are kept.
// Paths beneath none of the folders are never gone.
GoneFiles find_gone_files(const std::vector<std::string>& folders, const std::vector<std::string>& paths);

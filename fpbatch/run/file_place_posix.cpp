#include "run/file_place.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

Place look_at_place(const std::string& path)
{
    Place p;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // ENOTDIR: a part on the way is not a folder; the caller looks at
        // that part itself.
        if (errno == ENOENT || errno == ENOTDIR) p.kind = PlaceKind::missing;
        return p;
    }
    p.kind = S_ISDIR(st.st_mode) ? PlaceKind::folder : PlaceKind::file;
    p.device = static_cast<std::uint64_t>(st.st_dev);
    return p;
}

bool folder_can_be_listed(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    errno = 0;
    const bool ok = readdir(d) != nullptr || errno == 0;
    closedir(d);
    return ok;
}

#include "run/temp_folders.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "run/paths.h"

namespace fs = std::filesystem;

namespace {
constexpr const char STEM[] = "fpbatch-";
}

std::string temp_folder_prefix(std::uint32_t pid)
{
    return STEM + std::to_string(pid) + "-";
}

std::uint32_t temp_folder_owner(const std::string& name)
{
    const std::size_t stem = sizeof STEM - 1;
    if (name.compare(0, stem, STEM) != 0) return 0;
    std::size_t end = name.find('-', stem);
    if (end == std::string::npos || end == stem || end - stem > 10) return 0;
    std::uint64_t pid = 0;
    for (std::size_t i = stem; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return pid <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(pid) : 0;
}

bool remove_tree(const std::string& system_path)
{
    std::error_code ec;
    fs::remove_all(to_fs_path(system_to_utf8(system_path)), ec);
    return !ec;
}

int remove_stale_temp_folders(const std::string& mine)
{
    const std::string parent = system_to_utf8(folder_of(mine));
    if (parent.empty()) return 0;
    const std::uint32_t self = current_process_id();
    std::vector<std::string> stale;
    std::error_code ec;
    for (fs::directory_iterator it(to_fs_path(parent), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = from_fs_path(it->path().filename());
        const std::uint32_t owner = temp_folder_owner(name);
        if (owner == 0 || owner == self || process_alive(owner)) continue;
        stale.push_back(parent + name);
    }
    int removed = 0;
    for (const std::string& name : stale) {
        // The names are UTF-8 here; the checks take the system's encoding.
        std::string system;
        if (!utf8_to_system(name, system) || !is_own_folder(system.c_str())) continue;
        if (remove_tree(system)) ++removed;
    }
    return removed;
}

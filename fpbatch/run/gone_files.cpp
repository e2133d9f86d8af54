#include "run/gone_files.h"

#include <map>
#include <set>
#include <utility>

#include "run/file_place.h"
#include "run/paths.h"

namespace {

// The folder holding path, without its trailing separator (but "/" or
// "C:\" for a root).
std::string parent_of(const std::string& path)
{
    std::string folder = folder_of(path);
    while (folder.size() > 1 && is_separator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
    return folder;
}

// Places and listings, each looked at once.
struct Looks {
    std::map<std::string, Place> places;
    std::map<std::string, bool> listable;

    const Place& place(const std::string& path)
    {
        auto it = places.find(path);
        if (it == places.end()) it = places.emplace(path, look_at_place(path)).first;
        return it->second;
    }

    bool can_list(const std::string& folder)
    {
        auto it = listable.find(folder);
        if (it == listable.end()) it = listable.emplace(folder, folder_can_be_listed(folder)).first;
        return it->second;
    }
};

} // namespace

bool is_beneath(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return is_separator(folder.back()) || is_separator(path[folder.size()]);
}

GoneFiles find_gone_files(const std::vector<std::string>& folders, const std::vector<std::string>& paths)
{
    GoneFiles out;
    Looks looks;
    // For every folder from a stored file that is there up to the folder
    // given: the devices of the stored files beneath it that are there.
    std::map<std::string, std::set<std::uint64_t>> holds;
    std::vector<std::pair<std::size_t, const std::string*>> missing;  // path index, its folder given
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The outermost folder given that holds it.
        const std::string* root = nullptr;
        for (const std::string& f : folders)
            if (is_beneath(paths[i], f) && (!root || f.size() < root->size())) root = &f;
        if (!root) continue;
        const Place p = look_at_place(paths[i]);
        if (p.kind == PlaceKind::missing) {
            missing.emplace_back(i, root);
            continue;
        }
        if (p.kind == PlaceKind::unknown) continue;  // there, for all anyone can tell
        for (std::string a = parent_of(paths[i]);; a = parent_of(a)) {
            if (!holds[a].insert(p.device).second) break;  // and so every folder above it
            if (a.size() <= root->size()) break;
        }
    }
    std::map<std::string, std::size_t> kept_at;  // index into out.kept
    for (const auto& [i, root] : missing) {
        // The nearest place above the file that is there.
        std::string a = parent_of(paths[i]);
        while (a.size() > root->size() && looks.place(a).kind == PlaceKind::missing) a = parent_of(a);
        const Place& p = looks.place(a);
        std::string why;
        if (p.kind == PlaceKind::missing) why = "is not there";
        else if (p.kind == PlaceKind::unknown) why = "cannot be looked at";
        else if (p.kind != PlaceKind::folder) why = "is not a folder now";
        else if (!looks.can_list(a)) why = "cannot be read";
        else if (!holds[a].count(p.device))
            why = "holds none of its stored files any more (a disk that is not mounted?)";
        if (why.empty()) {
            out.gone.push_back(i);
            continue;
        }
        auto k = kept_at.find(a);
        if (k == kept_at.end()) {
            k = kept_at.emplace(a, out.kept.size()).first;
            out.kept.push_back({a, why, 0});
        }
        ++out.kept[k->second].files;
        ++out.kept_files;
    }
    return out;
}

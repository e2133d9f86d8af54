/*
 * Narrows matched pairs and finished groups to what a DupesSelection asks for. keep_apart
 * translates stored row pairs into sorted slot pairs, which selected_pairs searches while it also
 * tests each file's family and size; selected_groups applies the folder conditions, which need a
 * group's whole membership. parse_byte_count reads a size given as text.
 */
#include "commands/dupes_selection.h"

#include <algorithm>

#include "store/store.h"

bool narrows(const DupesSelection& s)
{
    return !s.folders.empty() || !s.against.empty() || s.min_size > 0 || s.family != 0 || !s.apart.empty();
}

void keep_apart(const StoredPrints& prints, const std::vector<NotSamePair>& pairs, DupesSelection& s)
{
    for (const NotSamePair& p : pairs) {
        std::uint32_t a = 0, b = 0;
        // A pair with a row that has no slot here is passed over. Slots need not follow row order,
        // hence the new ordering: rows 12 and 15 in slots 7 and 2 are stored as (2,7).
        if (slot_of_row(prints, p.a, a) && slot_of_row(prints, p.b, b)) s.apart.push_back({std::min(a, b), std::max(a, b)});
    }
    // The binary search in selected_pairs relies on this order.
    std::sort(s.apart.begin(), s.apart.end());
}

bool slot_selected(const StoredPrints& prints, const DupesSelection& s, std::uint32_t slot)
{
    if (s.family && prints.families[slot] != s.family) return false;
    if (s.min_size > 0 && prints.sizes[slot] < s.min_size) return false;  // also -1, unknown
    return true;
}

std::vector<RatedPair> selected_pairs(const StoredPrints& prints, const DupesSelection& s,
                                      std::vector<RatedPair> pairs)
{
    if (!narrows(s)) return pairs;
    auto dropped = [&](const RatedPair& p) {
        if (!slot_selected(prints, s, p.a) || !slot_selected(prints, s, p.b)) return true;
        // Finds a pair only if its lower slot is in a, as keep_apart stores them.
        if (std::binary_search(s.apart.begin(), s.apart.end(), std::make_pair(p.a, p.b))) return true;
        // Only pairs with both files beneath against go; one with both outside stays, and
        // selected_groups judges its group.
        return !s.against.empty() && path_beneath(prints.paths[p.a], s.against) &&
               path_beneath(prints.paths[p.b], s.against);
    };
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), dropped), pairs.end());
    return pairs;
}

std::vector<CopyGroup> selected_groups(const StoredPrints& prints, const DupesSelection& s,
                                       std::vector<CopyGroup> groups)
{
    if (s.folders.empty() && s.against.empty()) return groups;
    auto held = [&](const CopyGroup& g) {
        // Without folders this starts true, which also skips the search below. One member beneath
        // one folder is enough to hold the whole group.
        bool in_folders = s.folders.empty(), inside = false, outside = false;
        for (const GroupMember& m : g.members) {
            const std::string& path = prints.paths[m.slot];
            for (std::size_t f = 0; !in_folders && f < s.folders.size(); ++f)
                in_folders = path_beneath(path, s.folders[f]);
            if (!s.against.empty()) (path_beneath(path, s.against) ? inside : outside) = true;
        }
        return in_folders && (s.against.empty() || (inside && outside));
    };
    groups.erase(std::remove_if(groups.begin(), groups.end(), [&](const CopyGroup& g) { return !held(g); }),
                 groups.end());
    return groups;
}

bool parse_byte_count(const std::string& text, std::int64_t& bytes)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Refuses a bare suffix or empty text; bytes is left untouched on every refusal.
    if (digits == 0 || digits > 12) return false;
    std::int64_t unit = 1;
    const std::string suffix = text.substr(digits);
    // Units are decimal and case matters: "25M" gives 25 * 1000000 = 25000000, while "25m" and
    // "25MB" are refused.
    if (suffix == "k") unit = 1000;
    else if (suffix == "M") unit = 1000 * 1000;
    else if (suffix == "G") unit = 1000 * 1000 * 1000;
    else if (!suffix.empty()) return false;
    std::int64_t n = 0;
    for (std::size_t k = 0; k < digits; ++k) n = n * 10 + (text[k] - '0');  // at most 12 digits: no overflow
    bytes = n * unit;
    return true;
}

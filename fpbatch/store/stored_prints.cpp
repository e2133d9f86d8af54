/*
 * Loads the done rows of a store into an index and into vectors that run parallel to it, one entry
 * per slot. load_stored_prints walks the store once, giving each row a slot and then its facts,
 * and builds the index after the last row. slot_of_row goes back from a row id to its slot by
 * binary search, so ids must stay ascending.
 */
#include "store/stored_prints.h"

#include <algorithm>

bool load_stored_prints(FingerprintStore& store, StoredPrints& prints, std::string& error)
{
    prints = StoredPrints{};
    bool too_many = false;
    bool ok = store.each(
        [&](const StoredFile& row) {
            if (row.status != Outcome::done) return true;
            // Checked before the row is added, so the index never grows past the limit; too_many
            // tells this stop from a failed read.
            if (prints.ids.size() >= static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
                too_many = true;
                return false;
            }
            std::uint32_t slot = index_add(prints.index, row.words);
            if (!prints.index.indexed[slot]) ++prints.uninformative;
            add_row_facts(prints, row, true);
            return true;
        },
        error);
    if (ok && too_many) {
        error = "the store holds more than " + std::to_string(MAX_INDEX_SLOTS) + " fingerprints, more than a lookup can take";
        ok = false;
    }
    if (ok) index_build(prints.index);
    return ok;
}

bool slot_of_row(const StoredPrints& prints, std::int64_t id, std::uint32_t& slot)
{
    // Rows come in id order.
    auto it = std::lower_bound(prints.ids.begin(), prints.ids.end(), id);
    if (it == prints.ids.end() || *it != id) return false;
    slot = static_cast<std::uint32_t>(it - prints.ids.begin());
    return true;
}

void add_row_facts(StoredPrints& prints, const StoredFile& row, bool path)
{
    prints.ids.push_back(row.id);
    if (path) prints.paths.push_back(row.path);
    prints.families.push_back(row.rate_family);
    prints.facts.push_back(row.facts);
    prints.missing.push_back(row.missing);
    // Rows of one library come mostly together: the last one met first.
    std::uint32_t l = prints.library.empty() ? 0 : prints.library.back();
    // The size test comes first because l is 0 while no library is known yet.
    if (l >= prints.library_names.size() || prints.library_names[l] != row.library) {
        auto it = std::find(prints.library_names.begin(), prints.library_names.end(), row.library);
        // For a name not found this is the current size, which is the index the push_back below
        // gives it.
        l = static_cast<std::uint32_t>(it - prints.library_names.begin());
        if (it == prints.library_names.end()) prints.library_names.push_back(row.library);
    }
    prints.library.push_back(l);
    prints.sizes.push_back(row.size);
    prints.mtimes.push_back(row.mtime_ns);
}

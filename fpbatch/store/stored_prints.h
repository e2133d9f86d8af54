// The store's fingerprints loaded into a lookup index, for the commands that
// look files up (match) or look for copies among the stored ones (dupes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/lookup.h"
#include "store/store.h"

// The store's fingerprints ready for lookups: slot i of index is row ids[i]
// of the store.  Failed rows are left out.
struct StoredPrints {
    PrintIndex index;
    std::vector<std::int64_t> ids;     // row id by slot
    std::vector<std::string> paths;    // path by slot
    std::vector<int> families;         // rate family by slot
    std::vector<AudioFacts> facts;     // the audio's facts by slot
    std::vector<bool> missing;         // by slot: the file was gone at the last index of its folder
    std::vector<std::uint32_t> library;     // by slot: its library, in library_names
    std::vector<std::string> library_names; // the libraries met, in the order met
    std::vector<std::int64_t> sizes;   // bytes by slot, -1 when unknown
    std::vector<std::int64_t> mtimes;  // modification time by slot (ns since 1970), -1 when unknown
    std::size_t uninformative = 0;     // stored but never matched
};
bool load_stored_prints(FingerprintStore& store, StoredPrints& prints, std::string& error);

// Appends row's facts to prints, all but its words and index mark (its
// path only with path): what every way of loading rows shares.
void add_row_facts(StoredPrints& prints, const StoredFile& row, bool path);

// The slot of a row id; false when the row is not loaded.
bool slot_of_row(const StoredPrints& prints, std::int64_t id, std::uint32_t& slot);

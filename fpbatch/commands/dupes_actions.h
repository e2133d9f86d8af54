// What dupes does to the copies not kept when asked (--move-to, --link,
// --trash, --script), and which members are one file under two systems'
// names.  Every copy is checked against its stored row right before it is
// acted on; one that changed, moved or is not certainly a copy is left
// alone and said so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "match/grouping.h"
#include "run/file_actions.h"
#include "store/stored_prints.h"

// A group as dupes shows it: its members, the kept copy first, and what
// the disk says of them.
struct ShownGroup {
    std::vector<GroupMember> members;
    std::vector<bool> identical;  // by member: byte for byte the kept copy (listed members only)
    // By member: the slot of an earlier member that is the same file under
    // another system's name, UINT32_MAX for none.
    std::vector<std::uint32_t> same_file;
    std::int64_t spare = 0;   // bytes of the members not kept, where known
    std::size_t unknown = 0;  // members not kept whose size is not known
};

// Whether the rows of slots a and b are one file under two systems' names:
// the same size, modification time (within the microsecond a Windows file
// time loses) and fingerprint, their paths one Windows' and one POSIX's
// spelling of one place (same_place_elsewhere with maps).
bool same_file_elsewhere(const StoredPrints& prints, std::uint32_t a, std::uint32_t b,
                         const std::vector<SpellingMap>& maps);

// For each member, the first member before it that is the same file
// (same_file_elsewhere), UINT32_MAX for none.
std::vector<std::uint32_t> same_files_of(const std::vector<GroupMember>& members, const StoredPrints& prints,
                                         const std::vector<SpellingMap>& maps);

// n bytes for people: "512 bytes", "12.3 MB", "1.05 GB" (powers of 1000).
std::string bytes_text(std::int64_t n);

enum class DupesAction { none, move_to, link, trash, script };

struct ActionRequest {
    DupesAction action = DupesAction::none;
    std::string target;  // the folder of --move-to, the file of --script
    std::vector<SpellingMap> maps;
    std::vector<std::int64_t> only_rows;  // when not empty: act on these copies only
};

// Does the action to the copies not kept of every group, the store
// following (moved rows take their new paths and keep their numbers, a
// linked copy's row the kept copy's facts, a trashed file's row is marked
// missing; a script changes nothing), and says on standard error what was
// done and what was left alone.  location and library open the store for
// writing.  Returns the exit code: 0 when every copy offered was acted on,
// 1 when some was left alone or its action failed, 3 when the store cannot
// be written.
int act_on_copies(const ActionRequest& request, const std::string& location, const std::string* library,
                  const StoredPrints& prints, const std::vector<ShownGroup>& groups);

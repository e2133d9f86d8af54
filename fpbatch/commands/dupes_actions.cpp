/*
 * Carries out one action on the copies that were not kept: move them, link them to the kept copy,
 * put them in the trash, or write a script that removes them. act_on_copies makes two passes. The
 * first picks what to offer from the grouped data alone; the second holds the store's row and the
 * file on disk against that data just before acting, the kept copy ahead of its copies. After each
 * change to a file the store is updated to follow, and a tally of what was done and left makes the
 * summary and the exit code.
 */
#include "commands/dupes_actions.h"

#include <cstdio>
#include <map>
#include <set>

#include "cli/arguments.h"
#include "cli/exit_codes.h"
#include "commands/audio_facts_text.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "output/text.h"
#include "run/file_identity.h"
#include "run/paths.h"
#include "store/store.h"

namespace {

// Stands for "no slot", in the through and same_file values of a group as well as in the results
// here.
constexpr std::uint32_t NONE = UINT32_MAX;

// Whether a path is spelled as this system spells one: a name it can open.
bool own_spelling(const std::string& path)
{
#ifdef _WIN32
    return windows_spelling(path);
#else
    return !windows_spelling(path);
#endif
}

// Whether two rows hold the same size, time and fingerprint.
bool same_identity(const StoredPrints& prints, std::uint32_t a, std::uint32_t b)
{
    // A size or time below 0 is unknown and matches nothing, not even the same row.
    if (prints.sizes[a] < 0 || prints.mtimes[a] < 0 || prints.sizes[a] != prints.sizes[b]) return false;
    // Times less than 1000 ns apart count as equal: 5000 and 5999 match, 5000 and 6000 do not.
    const std::int64_t d = prints.mtimes[a] - prints.mtimes[b];
    return prints.mtimes[b] >= 0 && d < 1000 && d > -1000 && prints.index.prints[a] == prints.index.prints[b];
}

// The folder every path lies in (with its trailing separator): the longest
// common run of whole folders.
std::string common_folder(const std::vector<std::string>& paths)
{
    if (paths.empty()) return "";
    // Keeping the trailing separator makes the prefix test compare whole folders: "/m/a/" is no
    // prefix of "/m/ab/x.mp3".
    std::string root = folder_of(paths[0]);
    for (const std::string& p : paths)
        while (!root.empty() && p.compare(0, root.size(), root) != 0) {
            // Without its last separator the root names a folder inside its parent, so folder_of
            // goes up one level: "/m/a/" becomes "/m/a" and then "/m/". Paths with nothing in
            // common end with an empty root.
            root.pop_back();
            root = folder_of(root);
        }
    return root;
}

// What was done and what was left, for the summary.
struct Tally {
    std::size_t done = 0;
    std::int64_t bytes = 0;
    std::map<std::string, std::size_t> left;  // by the summary's word for why
    // The map sorts its keys, so the order in which the kinds first came up is kept here for the
    // summary.
    std::vector<std::string> left_order;
    // Rows that are a second name of another row's file. Like there, this count is shown in the
    // summary but does not change the exit code.
    std::size_t same_files = 0;
    std::size_t there = 0;  // copies beneath the folder of --move-to already

    // Reports one copy as left straight away and counts it under kind. A single call is enough to
    // turn an otherwise good run into EXIT_SOME_FAILED.
    void leave(const std::string& path, const std::string& why, const std::string& kind)
    {
        error_message("dupes", "left '" + path + "': " + why);
        if (!left.count(kind)) left_order.push_back(kind);
        ++left[kind];
    }
};

// Whether slot's file is still what the store says and what was grouped,
// its row in row; else why not, and the summary's word for it.
bool unchanged(FingerprintStore& store, const StoredPrints& prints, std::uint32_t slot, StoredFile& row,
               std::string& why, std::string& kind)
{
    bool found = false;
    std::string error;
    // The word for both kinds of mismatch below; the other failures replace it. It is set on
    // success too, so kind says something only after false.
    kind = "changed since indexing";
    if (!store.find_id(prints.ids[slot], row, found, error)) {
        why = "its row cannot be read: " + error, kind = "failed";
        return false;
    }
    // prints was loaded before the grouping, and the row is read from the store now, so a row
    // indexed anew in between is caught here.
    if (!found || row.path != prints.paths[slot] || row.words != prints.index.prints[slot] ||
        row.size != prints.sizes[slot] || row.mtime_ns != prints.mtimes[slot]) {
        why = "its row changed since it was grouped";
        return false;
    }
    // Unknown values are equal in the row and in prints, so they pass the test above. Without them
    // nothing ties the file on disk to the stored fingerprint.
    if (row.size < 0 || row.mtime_ns < 0) {
        why = "the store knows no size or modification time of it to check it by (imported without them)";
        kind = "of unknown size or time";
        return false;
    }
    FileIdentity now;
    if (!file_identity(row.path, now)) {
        why = "it is gone or cannot be looked at";
        kind = "gone";
        return false;
    }
    // Compared exactly, without the tolerance of same_identity: any difference leaves the file
    // alone.
    if (now.size != row.size || now.mtime_ns != row.mtime_ns) {
        why = "changed since indexing (its size or modification time is not the stored one)";
        return false;
    }
    return true;
}

// Why member k of group g is not offered for the action, or "".
std::string not_offered(const ShownGroup& g, std::size_t k, const StoredPrints& prints,
                        const std::vector<SpellingMap>& maps, std::string& kind)
{
    // The first check that applies gives the reason, and kind is untouched when none does. Member
    // 0 is the kept copy, which the lengths are measured against.
    const std::uint32_t s = g.members[k].slot, head = g.members[0].slot;
    if (g.members[k].through != NONE) {
        kind = "only possibly copies";
        return "possibly the same recording only (joined through @" + std::to_string(prints.ids[g.members[k].through]) +
               ")";
    }
    // A copy passes this when either duration is unknown, as lengths_differ is then false.
    if (lengths_differ(prints.facts[head], prints.facts[s])) {
        kind = "of another length";
        return "its length differs from the kept copy's: look at both first";
    }
    if (prints.missing[s]) {
        kind = "gone";
        return "it was gone when its folder was last indexed";
    }
    if (!own_spelling(prints.paths[s])) {
        kind = "under another system's name";
        return "its name is another system's, which is not opened here";
    }
    // One file seen by both systems under names that --map does not join:
    // never taken for a copy of itself.
    for (const GroupMember& m : g.members)
        if (m.slot != s && !own_spelling(prints.paths[m.slot]) && same_identity(prints, s, m.slot) &&
            !same_place_elsewhere(prints.paths[s], prints.paths[m.slot], maps)) {
            // The two names may lead to one file, so acting on this one could take away the other
            // as well. The loop looks at every other member, the kept copy included.
            kind = "possibly the same file under another name";
            return "the same size, time and fingerprint as @" + std::to_string(prints.ids[m.slot]) +
                   " under another system's name: perhaps the same file (--map FROM=TO joins the names)";
        }
    return "";
}

// The kept copy of a group as a name this system opens: itself, or the
// same file under this system's name.  NONE when there is none.
std::uint32_t local_kept(const ShownGroup& g, const StoredPrints& prints)
{
    if (own_spelling(prints.paths[g.members[0].slot])) return g.members[0].slot;
    // same_file holds the slot of an earlier member. If the kept slot 4 has another system's name
    // and member 9 has same_file 4 and a name of this system, 9 is returned.
    for (std::size_t k = 1; k < g.members.size(); ++k)
        if (g.same_file[k] == g.members[0].slot && own_spelling(prints.paths[g.members[k].slot]))
            return g.members[k].slot;
    return NONE;
}

const char* SH_HEAD =
    "#!/bin/sh\n"
    "# fpbatch dupes: the copies not kept, one rm line each, the kept copy of\n"
    "# each group named above them.  Nothing has been run: read it, then run\n"
    "# it with sh.\n";
const char* PS_HEAD =
    "# fpbatch dupes: the copies not kept, one Remove-Item line each, the kept\n"
    "# copy of each group named above them.  Nothing has been run: read it,\n"
    "# then run it with powershell -File.\n";

// Folds ASCII letters only, so "Out.PS1" counts too. A name under four characters is turned away
// first, as size() - 4 would wrap.
bool ends_with_ps1(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".ps1";
}

} // namespace

std::string bytes_text(std::int64_t n)
{
    if (n < 1000) return count_text(static_cast<std::size_t>(n), "byte", "bytes");
    static const char* const UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Divides by 1000 until the number fits three digits: 1234567 bytes are 1234.567 kB, then
    // "1.23 MB". The limit is 999.5 and not 1000 because 999600 bytes would otherwise be rounded
    // to "1000 kB"; they give "1.00 MB".
    double v = static_cast<double>(n) / 1000;
    std::size_t u = 0;
    while (v >= 999.5 && u + 1 < std::size(UNITS)) v /= 1000, ++u;
    char buf[32];
    // The limits lie where rounding would add a digit: 9.996 prints as "10.0" and not "10.00", and
    // 99.96 as "100" and not "100.0".
    std::snprintf(buf, sizeof buf, v < 9.995 ? "%.2f %s" : v < 99.95 ? "%.1f %s" : "%.0f %s", v, UNITS[u]);
    return buf;
}

bool same_file_elsewhere(const StoredPrints& prints, std::uint32_t a, std::uint32_t b,
                         const std::vector<SpellingMap>& maps)
{
    // Both tests are needed: equal size, time and fingerprint may also belong to a true copy, and
    // only the place tells that two names mean one file.
    return same_identity(prints, a, b) && same_place_elsewhere(prints.paths[a], prints.paths[b], maps);
}

std::vector<std::uint32_t> same_files_of(const std::vector<GroupMember>& members, const StoredPrints& prints,
                                         const std::vector<SpellingMap>& maps)
{
    // Each entry is NONE or the slot of the first earlier member that is the same file, and entry
    // 0 stays NONE. For slots 7, 3 and 5, where 3 and 5 are one file, the result is NONE, NONE, 3.
    std::vector<std::uint32_t> out(members.size(), NONE);
    for (std::size_t k = 1; k < members.size(); ++k)
        for (std::size_t j = 0; j < k && out[k] == NONE; ++j)
            if (same_file_elsewhere(prints, members[j].slot, members[k].slot, maps)) out[k] = members[j].slot;
    return out;
}

// The first loop has to finish before any file is touched, since the common folder that --move-to
// cuts off depends on all the offered copies.
int act_on_copies(const ActionRequest& request, const std::string& location, const std::string* library,
                  const StoredPrints& prints, const std::vector<ShownGroup>& groups)
{
    const bool script = request.action == DupesAction::script;
    // A script changes no row, so it needs the store only for reading.
    std::unique_ptr<FingerprintStore> store =
        open_library_store("dupes", location, script ? StoreAccess::read : StoreAccess::update, library);
    if (!store) return EXIT_IO;
    Tally tally;

    // What is offered, group by group, and the kept copy each is held
    // against.
    struct Offered {
        std::size_t group = 0;
        std::uint32_t slot = 0;
    };
    std::vector<Offered> offered;
    std::vector<std::string> offered_paths;
    // An empty named means that every copy is considered. seen collects the named rows that turned
    // up as copies, to tell which of them did not.
    std::set<std::int64_t> named(request.only_rows.begin(), request.only_rows.end()), seen;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ShownGroup& group = groups[g];
        for (std::size_t k = 1; k < group.members.size(); ++k) {
            const std::uint32_t s = group.members[k].slot;
            if (!named.empty()) {
                if (!named.count(prints.ids[s])) continue;
                seen.insert(prints.ids[s]);
            }
            if (group.same_file[k] != NONE) {
                ++tally.same_files;
                continue;
            }
            std::string kind;
            const std::string why = not_offered(group, k, prints, request.maps, kind);
            if (!why.empty()) {
                tally.leave(prints.paths[s], why, kind);
                continue;
            }
            // Running again with the same folder leaves these where they are instead of moving
            // them deeper into it.
            if (request.action == DupesAction::move_to && path_beneath(prints.paths[s], request.target)) {
                ++tally.there;
                continue;
            }
            offered.push_back({g, s});
            offered_paths.push_back(prints.paths[s]);
        }
    }
    // A row named that is no copy to act on (a kept copy, a row of no
    // group) is left, and said so.
    for (std::int64_t id : request.only_rows)
        if (!seen.count(id)) {
            tally.leave("@" + std::to_string(id), "not a copy not kept of any group listed", "not a copy");
            // A row named twice is then reported once.
            seen.insert(id);
        }
    // "/m/a/x.mp3" and "/m/b/y.mp3" share "/m/" and so move to "a/x.mp3" and "b/y.mp3" under the
    // target. A single copy shares its own folder and lands directly in the target.
    const std::string root = common_folder(offered_paths);

    std::string text;  // the script
    const bool ps1 = script && ends_with_ps1(request.target);
    // Windows PowerShell takes a script for UTF-8 only if it starts with this byte order mark. A
    // shell script gets none, as "#!" must be its first bytes.
    if (script) text = ps1 ? "\xEF\xBB\xBF" + std::string(PS_HEAD) : SH_HEAD;
    // No group has this index, so the first copy triggers a check. offered is filled group by
    // group, so a change of index is enough to notice the next group.
    std::size_t checked_group = SIZE_MAX;
    bool kept_ok = false;
    std::string kept_path;
    int code = EXIT_OK;
    for (const Offered& o : offered) {
        const ShownGroup& group = groups[o.group];
        const std::string& path = prints.paths[o.slot];
        std::string why, kind;
        if (checked_group != o.group) {
            // The kept copy is checked once per group, before its first copy
            // is touched: copies of a kept copy that changed are kept.
            checked_group = o.group;
            const std::uint32_t kept = local_kept(group, prints);
            StoredFile row;
            std::string kept_why;
            // The kept copy may be checked under its other name from local_kept, while the
            // messages and the script name the row of member 0.
            kept_ok = kept != NONE && unchanged(*store, prints, kept, row, kept_why, kind);
            kept_path = kept == NONE ? "" : prints.paths[kept];
            if (kept == NONE) kept_why = "it is another system's name, which is not opened here";
            if (!kept_ok) {
                error_message("dupes", "group " + std::to_string(o.group + 1) + ": its copies are left alone, as the kept copy @" +
                                           std::to_string(prints.ids[group.members[0].slot]) +
                                           " cannot be relied on: " + kept_why);
            } else if (script) {
                text += "\n# group " + std::to_string(o.group + 1) + ": keep @" +
                        std::to_string(prints.ids[group.members[0].slot]) + " " + comment_text(kept_path) + "\n";
            }
        }
        if (!kept_ok) {
            tally.leave(path, "the kept copy of its group changed or cannot be checked", "whose kept copy changed");
            continue;
        }
        // The copy itself is checked directly before the action; row then serves as the base for
        // what goes back into the store.
        StoredFile row;
        if (!unchanged(*store, prints, o.slot, row, why, kind)) {
            tally.leave(path, why, kind);
            continue;
        }
        std::string error;
        // A continue in these cases goes on to the next copy of the outer loop, so only copies
        // that were acted on reach the counts after the switch.
        switch (request.action) {
        case DupesAction::script: {
            std::string quoted;
            if (!ps1) quoted = shell_quoted(path);
            else if (!powershell_quoted(path, quoted)) {
                tally.leave(path, "its name is not UTF-8, which a PowerShell script cannot spell",
                            "not spelled in PowerShell");
                continue;
            }
            // "--" keeps a name that starts with "-" from being read as an option, and
            // -LiteralPath keeps brackets in a name from acting as wildcards.
            text += ps1 ? "Remove-Item -LiteralPath " + quoted + "\n" : "rm -- " + quoted + "\n";
            break;
        }
        case DupesAction::move_to: {
            // root is a prefix of every offered path, so the cut is in range. Leading separators
            // go because the rest must be relative to be joined to the target.
            std::string rest = path.substr(root.size());
            while (!rest.empty() && is_separator(rest[0])) rest.erase(0, 1);
            // Copies on several drives share no folder: each drive's as a
            // folder of DIR ("C:\\a.mp3" as "DIR\\C\\a.mp3").
            if (rest.size() >= 2 && rest[1] == ':') rest.erase(1, 1);
            const std::string to = stored_path(join_path(request.target, rest));
            if (!move_without_replacing(path, to, why)) {
                tally.leave(path, why, "not moved");
                continue;
            }
            // The row keeps its id and everything else but the path. If the store refuses it, the
            // move stands and the copy counts as done, but the exit code becomes EXIT_IO.
            row.path = to;
            std::vector<StoredFile> rows{row};
            if (!store->put(rows, error)) {
                error_message("dupes", "moved '" + path + "' to '" + to +
                                           "', but the store cannot follow it: " + error);
                code = EXIT_IO;
            }
            break;
        }
        case DupesAction::link: {
            StoredFile kept;
            bool found = false;
            // Read before linking, so that a failure here leaves the copy as it was.
            if (!store->find_id(prints.ids[local_kept(group, prints)], kept, found, error) || !found) {
                tally.leave(path, "the kept copy's row cannot be read", "failed");
                continue;
            }
            if (!link_over(kept_path, path, why)) {
                // Tests whether the reason begins with "on another", so this word in the summary
                // depends on how link_over phrases it.
                tally.leave(path, why, why.rfind("on another", 0) == 0 ? "on another file system" : "not linked");
                continue;
            }
            // The copy's name holds the kept copy's file now.
            StoredFile linked = kept;
            // The rest, size, time and fingerprint among it, comes from the kept copy's row; only
            // what identifies this row stays its own.
            linked.id = row.id;
            linked.path = row.path;
            linked.library = row.library;
            std::vector<StoredFile> rows{linked};
            if (!store->put(rows, error)) {
                error_message("dupes", "linked '" + path + "', but the store cannot follow it: " + error);
                code = EXIT_IO;
            }
            break;
        }
        case DupesAction::trash: {
            std::string where;
            if (!move_to_trash(path, where, why)) {
                tally.leave(path, why, "not moved to the trash");
                continue;
            }
            // The row is marked and not removed, so the store still knows the file.
            if (!store->set_missing({row.id}, true, error)) {
                error_message("dupes",
                              "moved '" + path + "' to the trash, but the store cannot mark it missing: " + error);
                code = EXIT_IO;
            }
            break;
        }
        case DupesAction::none:
            break;
        }
        ++tally.done;
        // For a link too this is the size of the copy that was replaced, since the kept copy's
        // size is only in linked.
        tally.bytes += row.size;
    }

    const std::string files = count_text(tally.done, "file", "files") + " (" + bytes_text(tally.bytes) + ")";
    std::string summary;
    switch (request.action) {
    case DupesAction::move_to: summary = "moved " + files + " to " + request.target; break;
    case DupesAction::link: summary = "replaced " + files + " by hard links to their kept copies"; break;
    case DupesAction::trash: summary = "moved " + files + " to the trash"; break;
    case DupesAction::script:
        summary = "wrote " + request.target + ": " + files + " to remove; nothing was removed";
        break;
    case DupesAction::none: break;
    }
    if (script) {
        // Written in one piece after the loop; a failure returns here, before the summary could
        // say that a script was written.
        if (int c = write_new_output("dupes", request.target, text); c >= 0) return c;
    }
    std::string left;
    // Two kinds make a summary end such as "; left 2 gone, 1 of another length".
    for (const std::string& kind : tally.left_order)
        left += (left.empty() ? "" : ", ") + std::to_string(tally.left[kind]) + " " + kind;
    if (!left.empty()) summary += "; left " + left;
    if (tally.there) summary += "; " + std::to_string(tally.there) + " there already";
    if (tally.same_files)
        summary += "; " + count_text(tally.same_files, "row is", "rows are") +
                   " the same file as another under another system's name, never touched";
    error_message("dupes", summary);
    // A store that could not follow a change outranks copies that were left.
    if (code != EXIT_OK) return code;
    return tally.left.empty() ? EXIT_OK : EXIT_SOME_FAILED;
}

// Keeping a store in step with the disk (see sync.h).
#include "store/sync.h"

#include <algorithm>

// One ordered lookup is enough: if the first key at or after first_beneath is not beneath the
// folder, no later one is.
bool holds_rows_beneath(const KnownFiles& known, const DiskView& disk, const std::string& folder)
{
    // Everything beneath it sorts from its name with a separator on.
    auto it = known.lower_bound(disk.first_beneath(folder));
    return it != known.end() && disk.is_beneath(it->first, folder);
}

// Fills known from every row, failed ones included, so that select_work can tell them from new
// files. A null prune_folders means no pruning, and the paths are then not collected.
bool read_known(FingerprintStore& store, const DiskView& disk, const std::vector<std::string>* prune_folders,
                KnownFiles& known, KnownRead& read, std::string& error)
{
    std::vector<std::int64_t> ids;
    std::vector<std::string> paths;
    if (!store.each(
            [&](const StoredFile& r) {
                known[r.path] = {r.id, r.size, r.mtime_ns, r.status == Outcome::done, r.missing};
                if (prune_folders) {
                    // ids and paths grow together, since find_gone answers with indices into paths
                    // that are used on ids below.
                    ids.push_back(r.id);
                    paths.push_back(r.path);
                }
                return true;
            },
            error))
        return false;
    if (!prune_folders) return true;
    const PruneFinding found = disk.find_gone(*prune_folders, paths);
    for (const KeptBeneath& k : found.kept)
        read.warnings.push_back("warning: '" + k.folder + "' " + k.why + ": the " + std::to_string(k.files) +
                                " missing files stored beneath it are kept");
    std::vector<std::int64_t> gone;
    for (std::size_t i : found.gone) {
        gone.push_back(ids[i]);
        known.erase(paths[i]);
    }
    if (!gone.empty() && !store.remove(gone, error)) return false;
    read.dropped = gone.size();
    read.kept = found.kept_files;
    return true;
}

// Changes known while walking it and collects the row ids, then writes both lists to the store. A
// row already marked is not reported again in marks.marked.
bool mark_missing(FingerprintStore& store, const DiskView& disk, const std::vector<std::string>& folders,
                  KnownFiles& known, MissingMarks& marks, std::string& error)
{
    std::vector<std::int64_t> gone, back;
    for (auto& [path, k] : known) {
        bool in_folder = false;
        for (const std::string& folder : folders) in_folder = in_folder || disk.is_under(path, folder);
        if (!k.missing && in_folder && disk.is_gone(path)) {
            gone.push_back(k.id);
            k.missing = true;
        } else if (k.missing && !disk.is_gone(path)) {
            back.push_back(k.id);
            k.missing = false;
        }
    }
    if (!store.set_missing(gone, true, error) || !store.set_missing(back, false, error)) return false;
    marks.marked = gone;
    marks.back = back;
    return true;
}

// Each path passes the tests in order: the store's own files, repeats, unreadable files, then the
// comparison with known. What gets through is fingerprinted, including a failed file whose size or
// time has changed, whatever retry_failed says.
Work select_work(const std::vector<GivenFile>& given, const std::string& self, bool retry_failed,
                 const KnownFiles& known, const DiskView& disk)
{
    Work work;
    std::map<std::string, bool> listed;
    for (const GivenFile& g : given) {
        const std::string& path = g.path;
        if (path == self || path == self + "-wal" || path == self + "-shm" || path == self + "-journal") continue;
        // Looking up a new path inserts it as false, so only its second appearance counts as seen
        // twice.
        if (listed[path]) {
            ++work.seen_twice;
            continue;
        }
        listed[path] = true;
        DiskFile id;
        if (!disk.identity(path, id)) {
            // A missing name that still has rows beneath it was probably a folder, so the warning
            // says that its rows were left alone.
            if (disk.name_is_missing(g.name) && holds_rows_beneath(known, disk, path))
                work.warnings.push_back("warning: '" + g.name + "': no such folder; nothing stored beneath it was changed");
            else
                work.warnings.push_back("warning: '" + g.name + "' is not a file that can be read; not stored");
            ++work.unreadable;
            continue;
        }
        auto k = known.find(path);
        if (k != known.end() && k->second.size == id.size && k->second.mtime_ns == id.mtime_ns) {
            if (k->second.done) {
                ++work.unchanged;
                continue;
            }
            if (!retry_failed) {
                ++work.failed_before;
                continue;
            }
        }
        work.paths.push_back(path);
        // Pushed together with the path, so identities[i] belongs to paths[i].
        work.identities.push_back(id);
    }
    return work;
}

// Groups the done rows by size and time, leaving out those of unknown size. Rows whose files still
// exist are grouped too; take asks the disk about them.
MoveCandidates::MoveCandidates(const KnownFiles& known)
{
    for (const auto& [path, k] : known)
        if (k.done && k.size >= 0) by_identity[{k.size, k.mtime_ns}].push_back({k.id, path});
}

// Size and time only narrow the choice; equal fingerprint words decide. The first candidate that
// passes is removed from the list, so two new copies of one vanished file cannot both get its row.
std::int64_t MoveCandidates::take(FingerprintStore& store, const DiskView& disk, const StoredFile& row,
                                  std::string& from)
{
    auto it = by_identity.find({row.size, row.mtime_ns});
    if (it == by_identity.end()) return 0;
    for (auto c = it->second.begin(); c != it->second.end(); ++c) {
        StoredFile old;
        bool found = false;
        std::string error;
        // The disk is asked first, so the store is read only for files that are gone. A failed
        // read merely passes over this candidate, its error staying local.
        if (!disk.is_gone(c->second) || !store.find_id(c->first, old, found, error) || !found ||
            old.status != Outcome::done || old.words != row.words)
            continue;
        const std::int64_t id = c->first;
        from = c->second;
        // Erasing invalidates c, so the id and path are copied out before it.
        it->second.erase(c);
        return id;
    }
    return 0;
}

// Moves of rows not in marked, such as those missing since an earlier run, do not count: marked
// {4, 7, 9} with moves of 7 and 12 leaves 2. Each id may occur only once in moves, or it would be
// subtracted twice.
std::size_t still_missing(const std::vector<std::int64_t>& marked, const std::vector<Move>& moves)
{
    std::size_t missing = marked.size();
    for (const Move& m : moves)
        if (std::find(marked.begin(), marked.end(), m.id) != marked.end()) --missing;
    return missing;
}

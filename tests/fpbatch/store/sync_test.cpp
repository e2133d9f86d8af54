// Keeping a store in step with the disk (store/sync.h), over a table of
// cases: the rows a real SQLite store holds before, the files a fake disk
// shows after, what index is given, and what the sync decides and says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/store.h"
#include "store/sync.h"
#include "support/test_files.h"

namespace {

using test_files::TempDir;

// A row stored before the run.
struct Before {
    std::string path;
    // Size and time default to the same values as in After, so a path written alone in both lists,
    // such as {"/m/a"}, stands for a file that has not changed. A case spells out only the field
    // that differs: {"/m/a", 11} is a file of another size.
    std::int64_t size = 10, mtime_ns = 100;
    // A row that is not done is stored as failed, with a reason and no words. The missing mark is
    // set by a separate call once the rows have their ids.
    bool done = true, missing = false;
    std::uint32_t print = 1;  // every word of its fingerprint
};

// A file on the disk after; size -1: there but it cannot be read.
struct After {
    std::string path;
    std::int64_t size = 10, mtime_ns = 100;
    std::uint32_t print = 1;  // every word of the fingerprint it gives
};

// A disk of the files listed, with '/' paths; a folder is there when a
// file lies beneath it or it is listed as empty (a mount point with its
// disk away), and --prune finds the missing files beneath an empty one
// kept, as an unmounted disk leaves them.
struct FakeDisk final : DiskView {
    // Sorted by path, which is_folder relies on to find a file beneath a folder with one lookup.
    std::map<std::string, After> files;
    std::set<std::string> empty_folders;

    // Fails both for a path not listed and for a file of size -1, and leaves out untouched then.
    // The second kind is still in the map, so is_gone says false for it: such a file is
    // unreadable, not missing.
    bool identity(const std::string& path, DiskFile& out) const override
    {
        auto f = files.find(path);
        if (f == files.end() || f->second.size < 0) return false;
        out = {f->second.size, f->second.mtime_ns};
        return true;
    }
    bool is_gone(const std::string& path) const override { return !files.count(path) && !is_folder(path); }
    bool name_is_missing(const std::string& name) const override { return is_gone(name); }
    bool is_under(const std::string& path, const std::string& folder) const override
    {
        return is_beneath(path, folder);
    }
    // Strictly beneath: the folder itself does not count. The slash is part of the prefix
    // compared, so "/m/bc" is not beneath "/m/b", although the name begins with it. The size test
    // comes first so that a path no longer than the folder is turned down at once.
    bool is_beneath(const std::string& path, const std::string& folder) const override
    {
        return path.size() > folder.size() && path.compare(0, folder.size() + 1, first_beneath(folder)) == 0;
    }
    std::string first_beneath(const std::string& folder) const override { return folder + "/"; }
    // Reports gone files as indexes into paths, not as names, so the caller must keep that list as
    // it was. Files beneath an empty folder are counted as kept and left out of gone.
    PruneFinding find_gone(const std::vector<std::string>& folders,
                           const std::vector<std::string>& paths) const override
    {
        PruneFinding out;
        for (const std::string& folder : folders) {
            // Counted afresh for each folder, since each finding names one folder and its own
            // number. With "/disk" empty and "/disk/a" and "/disk/b" stored, this reaches 2, and
            // nothing is added to gone.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                if (!is_beneath(paths[i], folder) || !is_gone(paths[i])) continue;
                if (empty_folders.count(folder)) ++kept;
                else out.gone.push_back(i);
            }
            if (kept) out.kept.push_back({folder, "holds none of its stored files any more", kept});
            out.kept_files += kept;
        }
        return out;
    }
    bool is_folder(const std::string& path) const
    {
        if (empty_folders.count(path)) return true;
        // Paths that share a prefix stand together in the map, so if any file lies beneath the
        // folder, the first key not less than "/m/b/" is one of them. With only "/m/bc" on the
        // disk, the lookup for "/m/b" lands on that file, is_beneath turns it down, and "/m/b" is
        // no folder.
        auto it = files.lower_bound(first_beneath(path));
        return it != files.end() && is_beneath(it->first, path);
    }
};

// One row of the table. An expected field that a case leaves out is still checked, against zero,
// false or an empty list. The cases use designated initialisers, which C++ wants in the order of
// declaration, so moving a field here means reordering the cases that set it.
struct Case {
    const char* name;
    std::vector<Before> before{};
    std::vector<After> after{};
    std::vector<std::string> empty_folders{};
    // Handed to the pruning and marking steps, while given goes to select_work alone. The test
    // does no walking, so a case lists by hand the files a walk would have found.
    std::vector<std::string> folders{};  // the folders given (there)
    std::vector<std::string> given{};    // the names given, folders walked
    bool prune = false, retry_failed = false;
    // Expected.
    std::vector<std::string> work{};  // fingerprinted
    std::size_t unchanged = 0, failed_before = 0, unreadable = 0, seen_twice = 0;
    // What was marked before any move is worked out: a moved file's old path is listed in marked
    // even though its row ends up under the new path.
    std::vector<std::string> marked{}, back{}, pruned{};
    std::size_t kept = 0;
    std::vector<std::string> moves{};  // "from -> to"
    std::size_t still_missing = 0;
    // Compared as a whole and in order, the warnings of reading the store before those of
    // selecting the work.
    std::vector<std::string> messages{};
    std::vector<std::string> rows{};  // the store after, in row order ("path", "path missing")
};

// The store's own path as select_work is told it; the real database lies in a temporary directory
// under another path. It has to stay above CASES, because both are initialised in order of
// definition and the last case builds its paths from it.
const std::string SELF = "/m/library.fps";

// The inner Before and After values go by position: {"/m/old", 10, 100, true, false, 7} is size,
// time, done, missing and print. Reordering the fields of those structs could change what the
// cases mean without an error from the compiler.
const Case CASES[] = {
    {.name = "new files are fingerprinted",
     .after = {{"/m/a"}, {"/m/b"}},
     .folders = {"/m"},
     .given = {"/m/a", "/m/b"},
     .work = {"/m/a", "/m/b"},
     .rows = {"/m/a", "/m/b"}},
    {.name = "an unchanged file is passed over",
     .before = {{"/m/a"}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .unchanged = 1,
     .rows = {"/m/a"}},
    {.name = "a file of another size is fingerprinted again",
     .before = {{"/m/a"}},
     .after = {{"/m/a", 11}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .work = {"/m/a"},
     .rows = {"/m/a"}},
    {.name = "a file of another time is fingerprinted again",
     .before = {{"/m/a"}},
     .after = {{"/m/a", 10, 101}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .work = {"/m/a"},
     .rows = {"/m/a"}},
    {.name = "a file that failed and did not change is not tried again",
     .before = {{"/m/a", 10, 100, false}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .failed_before = 1,
     .rows = {"/m/a"}},
    {.name = "a file that failed is tried again when asked",
     .before = {{"/m/a", 10, 100, false}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .retry_failed = true,
     .work = {"/m/a"},
     .rows = {"/m/a"}},
    {.name = "a file that failed and changed is tried again",
     .before = {{"/m/a", 10, 100, false}},
     .after = {{"/m/a", 12}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .work = {"/m/a"},
     .rows = {"/m/a"}},
    {.name = "a file gone from a folder given is marked missing",
     .before = {{"/m/a"}, {"/m/b"}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .unchanged = 1,
     .marked = {"/m/b"},
     .still_missing = 1,
     .rows = {"/m/a", "/m/b missing"}},
    {.name = "a file gone beneath no folder given keeps its row as it is",
     .before = {{"/m/a"}, {"/other/x"}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .unchanged = 1,
     .rows = {"/m/a", "/other/x"}},
    {.name = "a missing file that is back loses its mark",
     .before = {{"/m/a", 10, 100, true, true}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .unchanged = 1,
     .back = {"/m/a"},
     .rows = {"/m/a"}},
    {.name = "a file moved takes over its row",
     .before = {{"/m/x"}, {"/m/old", 10, 100, true, false, 7}},
     .after = {{"/m/x"}, {"/m/new", 10, 100, 7}},
     .folders = {"/m"},
     .given = {"/m/new", "/m/x"},
     .work = {"/m/new"},
     .unchanged = 1,
     .marked = {"/m/old"},
     .moves = {"/m/old -> /m/new"},
     .rows = {"/m/x", "/m/new"}},
    {.name = "a new file of the same size and time but another fingerprint is no move",
     .before = {{"/m/old", 10, 100, true, false, 7}},
     .after = {{"/m/new", 10, 100, 8}},
     .folders = {"/m"},
     .given = {"/m/new"},
     .work = {"/m/new"},
     .marked = {"/m/old"},
     .still_missing = 1,
     .rows = {"/m/old missing", "/m/new"}},
    {.name = "a row whose file is there is never taken over",
     .before = {{"/m/a", 10, 100, true, false, 7}},
     .after = {{"/m/a", 10, 100, 7}, {"/m/copy", 10, 100, 7}},
     .folders = {"/m"},
     .given = {"/m/a", "/m/copy"},
     .work = {"/m/copy"},
     .unchanged = 1,
     .rows = {"/m/a", "/m/copy"}},
    {.name = "prune drops the rows of files gone beneath a folder given",
     .before = {{"/m/a"}, {"/m/b"}, {"/other/x"}},
     .after = {{"/m/a"}},
     .folders = {"/m"},
     .given = {"/m/a"},
     .prune = true,
     .unchanged = 1,
     .pruned = {"/m/b"},
     .rows = {"/m/a", "/other/x"}},
    {.name = "prune keeps the rows beneath a folder that shows nothing of them",
     .before = {{"/disk/a"}, {"/disk/b"}},
     .empty_folders = {"/disk"},
     .folders = {"/disk"},
     .prune = true,
     .marked = {"/disk/a", "/disk/b"},
     .kept = 2,
     .still_missing = 2,
     .messages = {"warning: '/disk' holds none of its stored files any more: the 2 missing files stored beneath it "
                  "are kept"},
     .rows = {"/disk/a missing", "/disk/b missing"}},
    {.name = "a moved file whose old row prune drops is stored as new",
     .before = {{"/m/old", 10, 100, true, false, 7}},
     .after = {{"/m/new", 10, 100, 7}},
     .folders = {"/m"},
     .given = {"/m/new"},
     .prune = true,
     .work = {"/m/new"},
     .pruned = {"/m/old"},
     .rows = {"/m/new"}},
    {.name = "a file named twice is fingerprinted once",
     .after = {{"/m/a"}},
     .given = {"/m/a", "/m/a"},
     .work = {"/m/a"},
     .seen_twice = 1,
     .rows = {"/m/a"}},
    {.name = "a file that cannot be read is not stored",
     .after = {{"/m/a", -1}},
     .given = {"/m/a"},
     .unreadable = 1,
     .messages = {"warning: '/m/a' is not a file that can be read; not stored"}},
    {.name = "a folder given that is gone changes nothing stored beneath it",
     .before = {{"/gone/a"}},
     .given = {"/gone"},
     .unreadable = 1,
     .messages = {"warning: '/gone': no such folder; nothing stored beneath it was changed"},
     .rows = {"/gone/a"}},
    {.name = "a missing file given holds no rows beneath it",
     .before = {{"/m/a"}, {"/m/bc"}},
     .given = {"/m/b"},
     .unreadable = 1,
     .messages = {"warning: '/m/b' is not a file that can be read; not stored"},
     .rows = {"/m/a", "/m/bc"}},
    {.name = "the store and its side files are never fingerprinted",
     .after = {{SELF}, {SELF + "-wal"}, {SELF + "-shm"}, {SELF + "-journal"}, {SELF + "-old"}},
     .folders = {"/m"},
     .given = {SELF, SELF + "-wal", SELF + "-shm", SELF + "-journal", SELF + "-old"},
     .work = {SELF + "-old"},
     .rows = {SELF + "-old"}},
};

// Two prints made here are equal exactly when their numbers are. The cases for moves use 7 for the
// same sound and 8 for another; those differ in the four lowest bits of every word.
Fingerprint print_of(std::uint32_t word)
{
    Fingerprint f{};
    f.fill(word);
    return f;
}

// An id that is not found comes back as "@" and its number, so a wrong id shows up in the failed
// comparison instead of stopping the test.
std::string path_of(const KnownFiles& ids, std::int64_t id)
{
    for (const auto& [path, k] : ids)
        if (k.id == id) return path;
    return "@" + std::to_string(id);
}

std::vector<std::string> paths_of(const KnownFiles& ids, const std::vector<std::int64_t>& list)
{
    std::vector<std::string> out;
    for (std::int64_t id : list) out.push_back(path_of(ids, id));
    return out;
}

class Sync : public testing::TestWithParam<Case> {};

// Runs the steps in the order they build on each other: read the known rows (pruning if asked),
// mark what is missing, select the work, match new files to missing rows, store the results, then
// read the store back. The database is real and only the disk is faked, so the final rows show
// what was truly written.
TEST_P(Sync, DecidesAsTheTableSays)
{
    const Case& c = GetParam();
    TempDir dir("sync");
    std::string error;
    auto store = open_store((dir.path / "library.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredFile> rows;
    for (const Before& b : c.before) {
        StoredFile r;
        r.path = b.path;
        r.size = b.size;
        r.mtime_ns = b.mtime_ns;
        r.status = b.done ? Outcome::done : Outcome::failed;
        if (b.done) r.words = print_of(b.print);
        else r.reason = "not fingerprinted";
        rows.push_back(r);
    }
    // The ids used below are read from rows after this call. Rows stay parallel to c.before, one
    // for one, which is what lets the missing marks be looked up by index. In cases with nothing
    // stored before, the list is empty and the call must still succeed.
    ASSERT_TRUE(store->put(rows, error)) << error;
    std::vector<std::int64_t> missing;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (c.before[k].missing) missing.push_back(rows[k].id);
    ASSERT_TRUE(store->set_missing(missing, true, error)) << error;
    KnownFiles before;  // every row stored, for naming ids
    // Only the id is filled in, so this map serves for names and presence and nothing else. It is
    // kept apart from known, which no longer holds the rows that pruning dropped.
    for (const StoredFile& r : rows) before[r.path].id = r.id;

    FakeDisk disk;
    for (const After& a : c.after) disk.files[a.path] = a;
    disk.empty_folders.insert(c.empty_folders.begin(), c.empty_folders.end());

    std::vector<std::string> messages;
    KnownFiles known;
    KnownRead read;
    const std::vector<std::string> folders = c.folders;
    // A null pointer means no pruning, which is not the same as a pointer to an empty list of
    // folders.
    ASSERT_TRUE(read_known(*store, disk, c.prune ? &folders : nullptr, known, read, error)) << error;
    messages.insert(messages.end(), read.warnings.begin(), read.warnings.end());
    std::vector<std::string> pruned;
    // A row counts as pruned when it was stored before but is absent from known. The number the
    // call itself reports is checked separately below.
    for (const auto& [path, k] : before)
        if (!known.count(path)) pruned.push_back(path);
    EXPECT_EQ(pruned, c.pruned);
    EXPECT_EQ(read.dropped, c.pruned.size());
    EXPECT_EQ(read.kept, c.kept);

    MissingMarks marks;
    // Works on known as pruning left it, so a dropped row is not marked as well: the prune case
    // for "/m/b" expects it in pruned and nothing in marked.
    ASSERT_TRUE(mark_missing(*store, disk, c.folders, known, marks, error)) << error;
    EXPECT_EQ(paths_of(before, marks.marked), c.marked);
    EXPECT_EQ(paths_of(before, marks.back), c.back);

    std::vector<GivenFile> given;
    for (const std::string& name : c.given) given.push_back({name, name});
    const Work work = select_work(given, SELF, c.retry_failed, known, disk);
    messages.insert(messages.end(), work.warnings.begin(), work.warnings.end());
    EXPECT_EQ(work.paths, c.work);
    EXPECT_EQ(work.unchanged, c.unchanged);
    EXPECT_EQ(work.failed_before, c.failed_before);
    EXPECT_EQ(work.unreadable, c.unreadable);
    EXPECT_EQ(work.seen_twice, c.seen_twice);
    EXPECT_EQ(messages, c.messages);

    // Fingerprinted: a new path may take over a missing row, as index
    // stores it.
    MoveCandidates candidates(known);
    std::vector<StoredFile> done;
    std::vector<Move> moves;
    std::vector<std::string> moved;
    // The paths and identities of the work are parallel lists. Size and time are taken from there,
    // as they were when the file was selected, and not asked of the disk again.
    for (std::size_t k = 0; k < work.paths.size(); ++k) {
        StoredFile r;
        r.path = work.paths[k];
        r.size = work.identities[k].size;
        r.mtime_ns = work.identities[k].mtime_ns;
        r.words = print_of(disk.files.at(r.path).print);
        std::string from;
        // Only a path without a row of its own may take one over; a changed file that is already
        // known is stored under its own path. An id of zero means no row matched, and the file is
        // stored as new.
        if (!known.count(r.path))
            if (const std::int64_t id = candidates.take(*store, disk, r, from)) {
                // Carrying the old id makes put rewrite that row under the new path. In the move
                // case "/m/old" therefore vanishes from the final rows instead of staying there as
                // missing.
                r.id = id;
                moves.push_back({id, from, r.path});
                moved.push_back(from + " -> " + r.path);
            }
        done.push_back(r);
    }
    EXPECT_EQ(moved, c.moves);
    // Marked rows less those taken over by a move: one marked and one moved leaves 0, while one
    // marked and no move leaves 1.
    EXPECT_EQ(still_missing(marks.marked, moves), c.still_missing);
    ASSERT_TRUE(store->put(done, error)) << error;

    std::vector<std::string> after;
    ASSERT_TRUE(store->each(
        [&](const StoredFile& r) {
            // The suffix makes a leftover or lost missing mark show in the same comparison as the
            // paths and their order.
            after.push_back(r.path + (r.missing ? " missing" : ""));
            return true;
        },
        error))
        << error;
    EXPECT_EQ(after, c.rows);
}

// GoogleTest allows only letters, digits and underscores in these names and wants each one unique,
// so two case names must differ in more than spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Table, Sync, testing::ValuesIn(CASES), [](const testing::TestParamInfo<Case>& info) {
    std::string name;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

} // namespace

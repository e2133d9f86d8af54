// Keeping a store in step with the disk, for fpbatch index: which of the
// files given to fingerprint, which stored files to mark missing or back,
// which rows --prune drops, and which missing row a new file takes over
// (moved or renamed).  Nothing here prints, reads options or looks at the
// disk itself: what the disk shows comes through a DiskView, and the
// messages come back as text for the command to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

// What the store holds of a file: its row, size, time, outcome and missing
// mark, by stored path.
struct KnownFile {
    std::int64_t id = 0;
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
    bool done = false;
    bool missing = false;
};
using KnownFiles = std::map<std::string, KnownFile>;

// Size and modification time of a file on disk.
struct DiskFile {
    std::int64_t size = -1;
    std::int64_t mtime_ns = -1;
};

// Missing stored files beneath a folder given to --prune that does not show
// they are gone (a disk that is not mounted, a folder that cannot be read).
struct KeptBeneath {
    std::string folder;
    std::string why;  // "cannot be read", ...
    std::size_t files = 0;
};

// What --prune finds of the stored paths beneath the folders given.
struct PruneFinding {
    std::vector<std::size_t> gone;  // indices into the paths
    std::vector<KeptBeneath> kept;  // in the order first met
    std::size_t kept_files = 0;
};

// The disk as the sync sees it; all paths are stored paths (absolute and
// lexically normal) unless said otherwise.
struct DiskView {
    virtual ~DiskView() = default;
    // The size and time of the file at path; false when it cannot be read.
    virtual bool identity(const std::string& path, DiskFile& out) const = 0;
    // True when nothing is at path any more (false where it cannot tell).
    virtual bool is_gone(const std::string& path) const = 0;
    // True when the name (as given on the command line) names nothing.
    virtual bool name_is_missing(const std::string& name) const = 0;
    // True when path lies inside folder.
    virtual bool is_under(const std::string& path, const std::string& folder) const = 0;
    // True when path lies beneath folder; first_beneath(folder) sorts
    // before every such path and after every path before them.
    virtual bool is_beneath(const std::string& path, const std::string& folder) const = 0;
    virtual std::string first_beneath(const std::string& folder) const = 0;
    // Which missing stored paths beneath the folders are gone for good.
    virtual PruneFinding find_gone(const std::vector<std::string>& folders,
                                   const std::vector<std::string>& paths) const = 0;
};

// True when known holds a row beneath the folder.
bool holds_rows_beneath(const KnownFiles& known, const DiskView& disk, const std::string& folder);

// What reading the store, with --prune, did.
struct KnownRead {
    std::size_t dropped = 0;            // rows of gone files removed
    std::size_t kept = 0;               // missing files kept beneath folders that do not show they are gone
    std::vector<std::string> warnings;  // one line each
};

// Reads what the store holds into known, and with prune_folders drops the
// rows of files gone beneath them (and from known).  False with error set
// when the store cannot be read or written.
bool read_known(FingerprintStore& store, const DiskView& disk, const std::vector<std::string>* prune_folders,
                KnownFiles& known, KnownRead& read, std::string& error);

// What marking did: the rows marked missing and those whose mark was
// cleared.
struct MissingMarks {
    std::vector<std::int64_t> marked;
    std::vector<std::int64_t> back;
};

// Marks missing the stored files gone from the folders being indexed, and
// clears the mark of those that are back, in the store and in known.
// False with error set when the store cannot be written.
bool mark_missing(FingerprintStore& store, const DiskView& disk, const std::vector<std::string>& folders,
                  KnownFiles& known, MissingMarks& marks, std::string& error);

// A file given: its name as given and as stored.
struct GivenFile {
    std::string name;
    std::string path;
};

// What to fingerprint and what was passed over.
struct Work {
    std::vector<std::string> paths;   // stored paths, in the order given
    std::vector<DiskFile> identities;  // of each, as looked at
    std::size_t unchanged = 0, failed_before = 0, unreadable = 0, seen_twice = 0;
    std::vector<std::string> warnings;  // one line each
};

// What to fingerprint: files not stored yet or changed since (size or
// modification time), and with retry_failed those that failed last time.
// The store itself (self, its stored path, and its -wal, -shm and -journal
// files) is never one of them.
Work select_work(const std::vector<GivenFile>& given, const std::string& self, bool retry_failed,
                 const KnownFiles& known, const DiskView& disk);

// A file moved or renamed: the row of its old path, which it took over.
struct Move {
    std::int64_t id = 0;
    std::string from, to;
};

// The rows a new file may take over, by size and modification time: a file
// that moved keeps both.  Each is taken over at most once.
struct MoveCandidates {
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::pair<std::int64_t, std::string>>> by_identity;

    explicit MoveCandidates(const KnownFiles& known);

    // The row that `row` (a new path, fingerprinted) takes over: one of the
    // same size, time and fingerprint whose file is gone, its path in from.
    // 0 when none.
    std::int64_t take(FingerprintStore& store, const DiskView& disk, const StoredFile& row, std::string& from);
};

// How many of the rows marked missing stay missing: those no move took over.
std::size_t still_missing(const std::vector<std::int64_t>& marked, const std::vector<Move>& moves);

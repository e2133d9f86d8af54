// fpbatch store copy: every row of one store into another, such as an
// SQLite library onto a PostgreSQL server and back; store optimize, check
// and repair: the upkeep of an SQLite store's fingerprint index.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/commands.h"
#include "commands/store_commands.h"
#include "store/postgres/postgres_store.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "store/store_location.h"
#include "platform/process.h"

// fpbatch store --help, before the options.
const char STORE_USAGE[] =
    "Usage: fpbatch store copy FROM TO [--library NAME] [--no-progress]\n"
    "       fpbatch store optimize --db STORE\n"
    "       fpbatch store check --db STORE\n"
    "       fpbatch store repair --db STORE\n"
    "       fpbatch store libraries --db STORE [--json]\n"
    "       fpbatch store forget --db STORE [--library NAME] [--prefix PATH] [--yes]\n"
    "       fpbatch store stats --db STORE\n"
    "\n"
    "Copies every row of the store FROM into the store TO, row for row: the\n"
    "path, the file's size and modification time, the status and reason, the\n"
    "analysis family, when it was fingerprinted, the fingerprint, the facts of\n"
    "the audio and the missing mark.  Either store may be an SQLite file or a\n"
    "database on a PostgreSQL server (postgresql://...); TO is made when it\n"
    "does not exist.  A row of TO with the same path is replaced; TO numbers\n"
    "its rows itself.\n"
    "\n"
    "The rows go into TO in transactions of 1000.  A copy that stops (Ctrl-C,\n"
    "a server restart) keeps what it wrote; the same command run again copies\n"
    "everything again, which leaves the rows already copied as they were.\n"
    "\n"
    "  fpbatch store copy library.fps postgresql://fp@db.example/music\n"
    "\n"
    "A store on a server keeps each machine's files under its library name\n"
    "(index --library); an SQLite file keeps one machine's files by their\n"
    "paths.  --library NAME copies the rows of that library of FROM and puts\n"
    "them under that name in TO, where either is on a server.  Without it,\n"
    "every row of FROM goes under TO's own library name, and a FROM that\n"
    "holds one path in two libraries is refused before anything is copied\n"
    "(TO would keep only one of the two rows).\n"
    "\n"
    "optimize brings the fingerprint index kept in an SQLite store up to\n"
    "date: the rows written since the index was last merged (which match and\n"
    "dupes compare one by one meanwhile) go into it, and all of its segments\n"
    "are merged into one, leaving out what replaced and removed rows left\n"
    "behind.  index and import merge at their end what they wrote; optimize\n"
    "is for a store written by an older fpbatch, or after many small writes.\n"
    "It says what it did on standard error (\"merged 31 segments into 1;\n"
    "48000 rows in the index\").\n"
    "Each merge is one transaction: stopped at any point (Ctrl-C, a crash),\n"
    "the store keeps every row and answers as before.  A store on a\n"
    "PostgreSQL server has nothing to optimize.  optimize refuses a name with\n"
    "no store behind it (only index and import make a store).\n"
    "\n"
    "check reads the whole of an SQLite store and changes nothing: SQLite's\n"
    "own check of the file, every row as the commands read it, and the index\n"
    "against the rows (every file that can match is waiting for the next\n"
    "merge or in a segment whose postings hold each of its 256 words).  It\n"
    "prints a line of what the store holds and exits 0 when all is well, or\n"
    "says what is wrong and exits 3.  match notices an index that cannot be\n"
    "right where its lookup meets it (the file looked up stored but not in\n"
    "the index, postings out of order or missing) and says so instead of\n"
    "finding nothing.\n"
    "\n"
    "repair rebuilds the index of an SQLite store from its rows: in one\n"
    "transaction, once SQLite's check of the table of rows and a read of every\n"
    "row find them whole, the old index goes and every file that can match\n"
    "waits for a merge (found meanwhile, compared one by one); then they are\n"
    "merged as optimize merges.  It keeps every row, and refuses a store whose\n"
    "rows themselves are damaged (restore such a store from a copy); it is\n"
    "for SQLite stores (a server keeps its indexes itself).\n"
    "\n"
    "libraries lists each library of a store with its rows, how many failed\n"
    "and how many are marked missing, and when its latest file was\n"
    "fingerprinted (UTC); \"-\" is the unnamed library (index without\n"
    "--library).  An SQLite file holds one.  With --json, one object a\n"
    "library: {\"library\":\"alpha\",\"rows\":25,\"failed\":1,\"missing\":0,\n"
    "\"last_fingerprinted\":1767225600} (seconds since 1970).\n"
    "\n"
    "forget removes the rows of a library (--library, a machine taken out of\n"
    "a shared catalogue), of a folder (--prefix: the rows beneath it, at a\n"
    "folder boundary: /music/a is not /music/ab), or of a folder of a\n"
    "library.  It prints how many rows that is and changes nothing unless\n"
    "--yes is given; then they go in transactions of 1000 rows, so that a\n"
    "large library holds no lock for long, and a forget that stops keeps\n"
    "what it removed (the same command goes on).  The files are not touched.\n"
    "fpbatch forget removes chosen rows.\n"
    "\n"
    "check of a store on a PostgreSQL server checks its tables as opening\n"
    "them does (fpbatch's own, of a layout this fpbatch reads, readable by\n"
    "this role), counts its rows and looks at the state of the table's\n"
    "indexes; it prints what the store holds, what this role may do there\n"
    "and the server's version, and exits 0, or says what is wrong and exits\n"
    "3: a check for monitoring.\n"
    "\n"
    "stats prints what a store holds and takes, one 'name: value' a line:\n"
    "rows and libraries, then for an SQLite store its file's bytes, the free\n"
    "ones among them, the index's segments and the rows waiting for a merge;\n"
    "for a store on a server the bytes of its table and of its indexes, the\n"
    "dead rows a vacuum has yet to reclaim, and the last vacuum.\n"
    "\n";

// What follows the options in fpbatch store --help.
const char STORE_NOTES[] =
    "\n"
    "Exit codes: 0 copied (checked and sound, repaired, listed, counted or\n"
    "forgotten), 2 wrong command line,\n"
    "3 a store cannot be used or written (what was committed stays), or is\n"
    "damaged, 130 interrupted.\n";

namespace {

// A batch reaches the target once it holds this many rows, and the last one may be smaller: 2500
// rows go in as 1000, 1000 and 500. It also bounds the rows kept in memory. The usage text names
// the same number, so the two change together.
constexpr std::size_t COPY_BATCH_ROWS = 1000;

// Opens a store of copy: for the library named, where it is on a server.
std::unique_ptr<FingerprintStore> open_copy_store(const std::string& location, StoreAccess access,
                                                  const std::string* library)
{
    // An SQLite file has no library to choose, so the name is dropped for it. This lets
    // command_store pass the same name for both ends of a copy and have it apply only to an end on
    // a server.
    if (!library || !is_postgres_location(location)) return open_command_store("store", location, access);
    std::string error;
    std::unique_ptr<FingerprintStore> store = open_store_for_library(location, access, *library, error);
    if (!store) error_message("store", error);
    else warn_of_password("store", location);
    // Null comes back only after the reason has been printed, on either path, so the caller has
    // nothing left to do but return EXIT_IO.
    return store;
}

// What store optimize did, from the index before and after it: the rows
// written since the last merge that it indexed, the segments it merged
// ("merged 31 segments into 1"), or that there was nothing to do; then the
// rows the index holds.
std::string optimize_summary(const IndexState& before, const IndexState& after)
{
    // Whether there is an index is read from the later state; without one, none of the counts are
    // looked at.
    if (!after.kept) return "nothing to optimize: the store keeps no index of its own";
    std::string done;
    // With 200 rows pending and 31 segments before, and 1 segment and 48000 indexed rows after,
    // the result reads "indexed 200 rows written since the last merge, merged 31 segments into 1;
    // 48000 rows in the index".
    if (before.pending)
        done = "indexed " + count_text(static_cast<std::size_t>(before.pending), "row", "rows") +
               " written since the last merge";
    // Only a drop in the number of segments is told as a merge. Going from no segment to one, or
    // from one to one, adds nothing here. The explicit std::string is needed because two character
    // pointers cannot be added.
    if (before.segments > after.segments)
        done += (done.empty() ? "" : ", ") + std::string("merged ") +
                count_text(static_cast<std::size_t>(before.segments), "segment", "segments") + " into " +
                std::to_string(after.segments);
    // Still empty means that no row was pending and that the segments did not become fewer.
    if (done.empty())
        done = "the index was up to date (" + count_text(static_cast<std::size_t>(after.segments), "segment", "segments") +
               ")";
    return done + "; " + count_text(static_cast<std::size_t>(after.indexed), "row", "rows") + " in the index";
}

// A path FROM holds more than once (in several libraries of a server), as
// shown to the user; empty when every path is held once.
bool find_repeated_path(FingerprintStore& from, std::string& repeated, std::string& error)
{
    // Holds every distinct path seen so far, so memory grows with the number of rows in the store
    // until the walk ends.
    std::unordered_set<std::string> paths;
    // Cleared first, because the caller takes any text in it for a repeated path.
    repeated.clear();
    // The result tells only whether the walk worked. Returning false from the visitor ends the
    // walk early, and command_store relies on each still returning true then: it looks at repeated
    // only after a true result.
    return from.each(
        [&](const StoredFile& row) {
            // insert reports false in second when the path is already in the set: for rows a, b, a
            // the walk stops at the third, and the rest of the store is not read.
            if (!paths.insert(row.path).second) {
                repeated = row.path;
                return false;
            }
            return true;
        },
        error);
}

// store check --db STORE.
int check_store(const std::string& db)
{
    // Two kinds of bad outcome are kept apart: a false result means the check itself could not be
    // carried out, while problems lists what a completed check found. Both end in EXIT_IO, but
    // only the second gets a verdict on what to do next.
    StoreCheck check;
    std::string error;
    if (!check_sqlite_store(db, check, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    const std::string where = "store '" + db + "'";
    if (check.problems.empty()) {
        std::string summary = where + ": ok: " + count_text(static_cast<std::size_t>(check.rows), "row", "rows") + " (" +
                              std::to_string(check.done) + " done, " + std::to_string(check.failed) + " failed)";
        // A store of an earlier layout has no index, so its index counts would mean nothing; the
        // line gives the layout instead, and the store still passes as sound.
        if (check.version >= STORE_SCHEMA_VERSION)
            summary += "; " + std::to_string(check.can_match) + " can match: " + std::to_string(check.indexed) +
                       " in the index (" + count_text(static_cast<std::size_t>(check.segments), "segment", "segments") +
                       "), " + std::to_string(check.pending) + " waiting for the next merge";
        else
            summary += "; layout " + std::to_string(check.version) +
                       " of an older fpbatch, without an index (the next write brings it up to date)";
        // EXIT_OK is returned only when the line was really printed, so a script that reads 0 also
        // has its output.
        return print_line(visible_text(summary)) ? EXIT_OK : EXIT_INTERRUPTED;
    }
    // Findings go to standard error one by one, ahead of the verdict; standard output stays empty
    // for a damaged store.
    for (const std::string& p : check.problems) error_message("store", "check: " + p);
    // more_problems counts findings beyond those in the list, so the list alone may not be
    // complete.
    if (check.more_problems)
        error_message("store", "check: and " + count_text(check.more_problems, "more problem", "more problems"));
    // The advice turns on rows_damaged. Repair derives the index from the rows, so it is suggested
    // only when the rows are whole; with damaged rows there is nothing sound to rebuild from.
    error_message("store", where + " is damaged: " +
                               (check.rows_damaged
                                    ? "its rows or the file itself, which store repair cannot mend (it rebuilds the "
                                      "index from the rows): restore the store from a copy"
                                    : "its fingerprint index disagrees with its rows; 'fpbatch store repair --db " + db +
                                          "' rebuilds it from them"));
    return EXIT_IO;
}

// store check --db URI of a store on a server.
int check_server_store(const std::string& db)
{
    // The server's counterpart of check_store, with the same split between a check that failed and
    // a check that found problems. There is no repair to suggest here, so the verdict only counts
    // the problems listed above it.
    ServerCheck check;
    std::string error;
    if (!check_postgres_store(db, check, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    // A server's URI can hold a password, so messages name the store through shown_location and
    // not by db as it was typed.
    const std::string where = "store '" + shown_location(db) + "'";
    if (!check.problems.empty()) {
        for (const std::string& p : check.problems) error_message("store", "check: " + p);
        error_message("store", where + " is not as fpbatch keeps it: " +
                                   count_text(check.problems.size(), "problem", "problems") + " (see above)");
        return EXIT_IO;
    }
    // A role that can only read, or a server that is a standby, is reported in the line but is not
    // a problem: the exit code is still EXIT_OK. An empty write_problem means that the role can
    // write; otherwise its text gives the reason in parentheses.
    std::string summary = where + ": ok: " + count_text(static_cast<std::size_t>(check.rows), "row", "rows") + " (" +
                          std::to_string(check.done) + " done, " + std::to_string(check.failed) + " failed); " +
                          (check.layout >= 2 ? "layout 2, " + std::to_string(check.keyed) + " with search keys, its indexes valid"
                                             : "layout 1 of an older fpbatch, without search keys (the next write brings "
                                               "it up to date)") +
                          "; role '" + check.role + "' " +
                          (check.write_problem.empty() ? "reads and writes" : "only reads (" + check.write_problem + ")") +
                          "; PostgreSQL " + check.server_version + (check.standby ? ", a standby" : "");
    return print_line(visible_text(summary)) ? EXIT_OK : EXIT_INTERRUPTED;
}

// store stats --db STORE.
int store_stats(const std::string& db)
{
    std::string error;
    // Both kinds of store fill the same list, and one loop at the end prints it. The names are
    // string literals, so keeping bare pointers to them is sound.
    std::vector<std::pair<const char*, std::string>> lines;
    if (is_postgres_location(db)) {
        ServerStats s;
        // The comma operator prints the message first and then makes EXIT_IO the value returned.
        if (!postgres_store_stats(db, s, error)) return error_message("store", error), EXIT_IO;
        // "rows" and "libraries" come first for either kind of store; the names after them differ,
        // so a script has to expect one set or the other.
        lines = {{"rows", std::to_string(s.rows)},
                 {"libraries", std::to_string(s.libraries)},
                 {"table bytes", std::to_string(s.table_bytes)},
                 {"index bytes", std::to_string(s.index_bytes)},
                 {"dead rows", std::to_string(s.dead_rows)},
                 {"last vacuum", s.last_vacuum.empty() ? "none" : s.last_vacuum}};
    } else {
        FileStats s;
        if (!sqlite_store_stats(db, s, error)) return error_message("store", error), EXIT_IO;
        // The number of libraries is fixed text, since an SQLite file holds exactly one.
        lines = {{"rows", std::to_string(s.rows)},          {"libraries", "1"},
                 {"file bytes", std::to_string(s.file_bytes)}, {"free bytes", std::to_string(s.free_bytes)},
                 {"segments", std::to_string(s.segments)},   {"waiting for a merge", std::to_string(s.pending)}};
    }
    // Printing stops at the first line that cannot be written, and the exit code then says so.
    for (const auto& [name, value] : lines)
        if (!print_line(visible_text(std::string(name) + ": " + value))) return EXIT_INTERRUPTED;
    return EXIT_OK;
}

// store repair --db STORE.
int repair_store(const std::string& db)
{
    // repair_sqlite_store fills this with the counts for the closing line: rows is what the index
    // was rebuilt from, indexed is how many of them can match, and segments is how many pieces the
    // index now has.
    StoreRepair repair;
    std::string error;
    if (!repair_sqlite_store(db, repair, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    return print_line(visible_text("store '" + db + "': the index was rebuilt from " +
                                   count_text(static_cast<std::size_t>(repair.rows), "row", "rows") + ": " +
                                   std::to_string(repair.indexed) + " that can match, in " +
                                   count_text(static_cast<std::size_t>(repair.segments), "segment", "segments")))
               ? EXIT_OK
               : EXIT_INTERRUPTED;
}

// store's options.
CommandOptions options_of(std::string& db, std::string& library, bool& library_named, std::string& prefix,
                          bool& prefix_named, bool& yes, bool& json, bool& progress)
{
    // One table serves both the help (with_store_options) and the real parse (command_store), so
    // the two cannot drift apart. The handlers refer to the caller's variables and do not copy
    // them, so those variables must outlive the returned options.
    return {"store", STORE_USAGE, {
        {"db", 0, "STORE", "the store to optimize, check, repair or count", value_into(db)},
        {"library", 0, "NAME",
         "copy (forget) only the rows of this library",
         call([&](const std::string&, const std::string& value) {
             // The flag is kept beside the value so that an empty name given on the command line
             // can be told from no --library at all. Returning -1 lets parsing go on.
             library = value;
             library_named = true;
             return -1;
         })},
        {"prefix", 0, "PATH", "forget the rows beneath this folder",
         call([&](const std::string&, const std::string& value) {
             // As with the library, the flag records that the option was given, which lets forget
             // refuse an empty folder and not take it for a missing option.
             prefix = value;
             prefix_named = true;
             return -1;
         })},
        {"yes", 0, nullptr, "forget the rows (without it, only count them)", set_flag(yes)},
        {"json", 0, nullptr, "libraries as JSON lines", set_flag(json)},
        {"no-progress", 0, nullptr, "print no progress on a terminal", clear_flag(progress)},
        pg_timeout_option(),
    }, STORE_NOTES};
}

} // namespace

// Hands the option table to use without running the command. The variables exist only so that the
// handlers have something to refer to; they end with this call, so use must not keep the options.
void with_store_options(const OptionsUse& use)
{
    std::string db, library, prefix;
    bool library_named = false, prefix_named = false, yes = false, json = false, progress = false;
    use(options_of(db, library, library_named, prefix, prefix_named, yes, json, progress));
}

// The first operand picks the action, and each branch returns an exit code of its own: libraries
// and forget, then optimize, then check, repair and stats. What is left must be copy, whose body
// takes up the rest of the function. Usage is checked before a store is opened.
int command_store(const Args& args)
{
    // Set before parsing, because --no-progress can only clear it: progress shows on a terminal by
    // default and stays off when standard error goes to a file or a pipe.
    bool progress = stream_is_terminal(StdStream::error);
    std::string db, library, prefix;
    bool library_named = false, prefix_named = false, yes = false, json = false;
    std::vector<Item> items;
    // A code of 0 or more ends the command at once with that exit code; a negative one means to go
    // on.
    if (int code = parse_options(args, options_of(db, library, library_named, prefix, prefix_named, yes, json, progress), items); code >= 0)
        return code;
    std::vector<std::string> operands;
    for (const Item& it : items) operands.push_back(it.value);
    if (!operands.empty() && (operands[0] == "libraries" || operands[0] == "forget")) {
        const std::string& what = operands[0];
        // The action must be the only operand, since these actions take their store from --db.
        if (operands.size() != 1 || db.empty())
            return usage_error("store", "name the store: 'fpbatch store " + what + " --db STORE'");
        if (what == "libraries") return store_libraries(db, json);
        // At least one limit is required, so that a bare forget never stands for the whole store.
        if (!library_named && !prefix_named)
            return usage_error("store", "name what to forget: --library NAME, --prefix PATH or both");
        if (prefix_named && prefix.empty()) return usage_error("store", "--prefix needs a folder");
        // Refuses --library for an SQLite file before the name itself is looked at. Without
        // --library it returns -1 and the command goes on, so --prefix alone works on either kind
        // of store.
        if (int code = check_library_location("store", db, library_named); code >= 0) return code;
        if (library_named)
            if (int code = check_library_name("store", library); code >= 0) return code;
        // A null pointer means that this limit was not given. The pointers refer to locals that
        // last until store_forget returns.
        return store_forget(db, library_named ? &library : nullptr, prefix_named ? &prefix : nullptr, yes, progress);
    }
    if (!operands.empty() && operands[0] == "optimize") {
        if (operands.size() != 1 || db.empty()) return usage_error("store", "name the store: 'fpbatch store optimize --db STORE'");
        // Opened with update, where copy opens TO with write: copy may make a new store, while
        // optimize must find one that exists.
        std::unique_ptr<FingerprintStore> store = open_command_store("store", db, StoreAccess::update);
        if (!store) return EXIT_IO;
        std::string error;
        IndexState before, after;
        // The order matters: the first state has to be read before the merge changes it, and the
        // second after. The chain stops at the first failure, so error holds the reason of the
        // step that failed.
        if (!store->index_state(before, error) || !store->optimize(IndexUpkeep::full, error) ||
            !store->index_state(after, error)) {
            error_message("store", error);
            return EXIT_IO;
        }
        // Not an error in spite of the function's name: it puts the summary on standard error, and
        // the exit code is EXIT_OK.
        error_message("store", optimize_summary(before, after));
        return EXIT_OK;
    }
    if (!operands.empty() && (operands[0] == "check" || operands[0] == "repair" || operands[0] == "stats")) {
        const std::string& what = operands[0];
        if (operands.size() != 1 || db.empty())
            return usage_error("store", "name the store: 'fpbatch store " + what + " --db STORE'");
        // stats takes both kinds of store and tells them apart itself, so it goes ahead of the
        // location tests.
        if (what == "stats") return store_stats(db);
        if (what == "check" && is_postgres_location(db)) return check_server_store(db);
        // stats and a server's check have returned by now, so only repair can get here with a
        // server's location, which is why the message can name it.
        if (is_postgres_location(db))
            return usage_error("store", "store repair is for SQLite stores (store files) only: a store on a "
                                        "PostgreSQL server keeps its indexes itself");
        return what == "check" ? check_store(db) : repair_store(db);
    }
    // Reached with no operand, with an unknown word or with copy; the first two end here.
    if (operands.empty() || operands[0] != "copy")
        return usage_error("store", "name what to do: 'fpbatch store copy FROM TO', or 'fpbatch store optimize', "
                                    "'check', 'repair', 'stats', 'libraries' or 'forget' with --db STORE");
    if (!db.empty()) return usage_error("store", "copy names its stores as FROM and TO, without --db");
    if (operands.size() != 3) return usage_error("store", "copy takes two stores: FROM and TO");
    const std::string& from = operands[1];
    const std::string& to = operands[2];
    if (from == to) return usage_error("store", "FROM and TO are the same store");

    // With two files open_copy_store would drop the name without a word and copy every row, so the
    // option is refused. One end on a server is enough.
    if (library_named && !is_postgres_location(from) && !is_postgres_location(to))
        return usage_error("store", "--library names a machine's rows in a store on a PostgreSQL server; both stores are SQLite files");
    // The same name goes to both ends. From a server to a file it chooses the rows read, from a
    // file to a server it says where they are put, and between two servers it does both.
    const std::string* scope = library_named ? &library : nullptr;
    std::unique_ptr<FingerprintStore> source = open_copy_store(from, StoreAccess::read, scope);
    if (!source) return EXIT_IO;
    // Used only in the progress line. The copy itself goes by the rows that each visits, so a
    // count that has changed meanwhile does no harm.
    std::int64_t total = 0;
    std::string error;
    if (!source->count(total, error)) {
        error_message("store", error);
        return EXIT_IO;
    }
    // Only a server read across all its libraries can give one path twice; a file, or a single
    // library, is not scanned. The scan reads FROM once in full before the copy reads it again.
    if (!scope && is_postgres_location(from)) {
        std::string repeated;
        if (!find_repeated_path(*source, repeated, error)) {
            error_message("store", error);
            return EXIT_IO;
        }
        if (!repeated.empty()) {
            error_message("store", "'" + shown_location(from) + "' holds '" + repeated +
                                       "' in more than one library, and '" + shown_location(to) +
                                       "' would keep only one of them: copy one library at a time with --library NAME "
                                       "(nothing was copied)");
            return EXIT_IO;
        }
    }
    // Opened only after FROM has been counted and scanned, because opening for write can make the
    // store: a copy refused above leaves no new TO behind.
    std::unique_ptr<FingerprintStore> target = open_copy_store(to, StoreAccess::write, scope);
    if (!target) return EXIT_IO;

    // From here on Ctrl-C is asked for through interrupt_requested, for each row and once after
    // the loop, so that the copy can end by saying how much it wrote.
    interrupt_watch();
    std::vector<StoredFile> batch;
    // Grows only after put has succeeded, so it never counts rows still in the batch. If the
    // interrupt is seen at row 1500, it stands at 1000 and the 499 rows waiting are dropped.
    std::size_t copied = 0;
    // Both flags are needed because a visitor that returns false only stops the walk; the result
    // of each does not say whether a failed write or Ctrl-C was behind it.
    bool write_failed = false, interrupted = false;
    // Writes the batch and empties it, and returns false only when put fails. An empty batch
    // counts as success: after exactly 2000 rows the final call finds nothing to write.
    auto flush = [&]() {
        if (batch.empty()) return true;
        // put leaves its reason in the same error string that the end of the command prints.
        if (!target->put(batch, error)) {
            write_failed = true;
            return false;
        }
        copied += batch.size();
        batch.clear();
        // The carriage return makes each count overwrite the one before, so the line stays open
        // until the newline after the loop.
        if (progress)
            std::fprintf(stderr, "\rfpbatch store: copied %zu of %lld rows", copied, static_cast<long long>(total));
        return true;
    };
    const bool read = source->each(
        [&](const StoredFile& row) {
            // Asked before the row is taken, so a full batch is not started on its way once Ctrl-C
            // is seen.
            if (interrupt_requested()) {
                interrupted = true;
                return false;
            }
            // The visitor gets the row as const, so a copy is stored, and it is this copy whose id
            // is changed.
            batch.push_back(row);
            batch.back().id = 0;  // TO numbers its own rows
            // The 999th row goes on without a write; the 1000th calls flush, whose false result
            // stops the walk.
            return batch.size() < COPY_BATCH_ROWS || flush();
        },
        error);
    // Writes the rest, such as the last 500 of 2500 rows. It comes last in the chain so that
    // nothing more is written after a failed read, a failed write or an interrupt.
    bool done = read && !interrupted && !write_failed && flush();
    // Runs once, after all rows are in, to merge what the copy left pending and not the whole
    // index. If it fails the command fails, though the rows already written stay.
    if (done && !target->optimize(IndexUpkeep::pending, error)) done = false;
    // Ctrl-C cancelled a server's statement.
    if (!done && interrupt_requested()) interrupted = true;
    if (progress) std::fprintf(stderr, "\n");
    const std::string counted = count_text(copied, "row", "rows") + " copied from '" + shown_location(from) +
                                "' to '" + shown_location(to) + "'";
    // Tested ahead of the general failure, so that a statement cancelled by Ctrl-C is told as an
    // interruption and not as a server error.
    if (interrupted) {
        error_message("store", "interrupted; " + counted);
        return EXIT_INTERRUPTED;
    }
    if (!done) {
        // The cause comes first, then how far the copy got. Running it again starts from the first
        // row, and rows already in TO are replaced by path.
        error_message("store", error);
        error_message("store", counted + " before that; run the same command again to go on");
        return EXIT_IO;
    }
    error_message("store", counted);
    return EXIT_OK;
}

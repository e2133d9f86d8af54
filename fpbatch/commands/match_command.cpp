// fpbatch match: the stored files that hold the same recording as a file
// or a stored row.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "output/text.h"
#include "commands/audio_facts_text.h"
#include "commands/command_inputs.h"
#include "commands/commands.h"
#include "commands/match_output.h"
#include "commands/output_files.h"
#include "commands/store_commands.h"
#include "commands/worker_options.h"
#include "output/json.h"
#include "match/sound.h"
#include "store/store_location.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/host.h"
#include "output/fields.h"
#include "output/html_report.h"
#include "run/paths.h"
#include "run/file_identity.h"
#include "run/rate_probe.h"
#include "run/runner.h"

// fpbatch match --help, before the options.
const char MATCH_USAGE[] =
    "Usage: fpbatch match --db STORE [OPTIONS] FILE|FOLDER|@ROW|-...\n"
    "\n"
    "For each file, the stored files that hold the same recording, best first:\n"
    "row, bit error rate, offset in sub-fingerprints and milliseconds (+4: the\n"
    "stored file's audio comes 4 sub-fingerprints later), verdict, the facts of\n"
    "its audio (duration, codec, sample rate, channels, bit rate), its library\n"
    "where the store holds several (- for the unnamed one) and path.\n"
    "A file that is stored and unchanged is looked up with its stored\n"
    "fingerprint; any other file is fingerprinted now.  Folders are walked as\n"
    "by 'run'; '-' and --files-from read lists of names.  @ROW names a stored\n"
    "row (as match and dupes print them).\n"
    "\n"
    "What is found: in a store of up to 500,000 files, every stored file is\n"
    "compared with the query at every offset from -32 to +32, as 'compare'\n"
    "does, and every one whose bit error rate at the best offset is below the\n"
    "threshold is listed.  In a larger store, the store's index gives the\n"
    "stored fingerprints that hold a word of the query, whole or with one or\n"
    "two of its 16 low bits flipped, within 32 sub-fingerprints of where the\n"
    "query holds it; each is compared in the same way.  Every such stored\n"
    "file below the threshold is listed (copies through lossy codecs,\n"
    "resampled, cut or shifted keep many words nearly whole), as are files\n"
    "stored since the index was last merged, compared one by one.\n"
    "The reads are bounded (at most 65,536 postings and 1,024 candidates per\n"
    "query, the most likely first), so one lookup costs about the same in a\n"
    "store of millions.  There a copy that keeps no word nearly whole (a mono\n"
    "downmix against its stereo original, heavy noise, a tempo change) is\n"
    "found only by --exhaustive.  Silent or nearly constant fingerprints\n"
    "(fewer than 16 distinct values) match nothing, and match says so.\n"
    "\n"
    "What is compared: the first 6.67 s of audio (at 44100 Hz) give the 256\n"
    "sub-fingerprints, and their words rest on the first 3.3 seconds of audio:\n"
    "files that begin alike are the same recording to it however they go on (a\n"
    "10 s excerpt and its full track, a medley and the track it opens with), so\n"
    "a match whose duration differs from the file's by more than 3 s is marked\n"
    "\"same start, different lengths\"; look at the durations before deleting\n"
    "anything.  A stereo file's fingerprint is taken from its right channel (a\n"
    "mono downmix of it is not the same audio: near 0.21).  Files are analysed\n"
    "in one of two rate families, the 44100 Hz family (11025, 22050, 44100 Hz)\n"
    "and the 48000 Hz family (8000 to 48000 Hz otherwise); a copy in the other\n"
    "family compares a little less well, and is compared too.  A stored file\n"
    "that was gone when its folder was last indexed is marked \"missing\".\n"
    "docs/thresholds.md says more.\n"
    "\n";

// What follows the options in fpbatch match --help.
const char MATCH_NOTES[] =
    "\n"
    "Verdict: rate below 0.25 \"same recording\", below 0.35 \"possibly the same\n"
    "recording\".\n"
    "\n"
    "Choosing a threshold: measured on real music (7-second windows of 147\n"
    "game-music tracks; docs/thresholds.md has the table),\n"
    "no two unrelated windows of 541,967 pairs came below 0.375, and most lie\n"
    "near 0.47.  Copies through MP3, AAC, Vorbis, MP2 or WMA at 128 kbit/s\n"
    "lie below 0.15; at 64 kbit/s, starting 0.3 s late or with the tempo\n"
    "changed by 4 % mostly below 0.25 (97 % below 0.30); with added noise or\n"
    "strong bass up to 0.48.  A lower threshold gives fewer copies and no\n"
    "false ones; a higher one finds more copies, but in a large store some\n"
    "unrelated files come near 0.40.\n"
    "\n"
    "A store whose index cannot be right, as the lookup finds it (the file\n"
    "looked up is stored but its index does not reach it, postings out of\n"
    "order or in a segment that is not there), is not answered from: match\n"
    "says so and exits 3 instead of finding nothing ('fpbatch store repair'\n"
    "rebuilds the index; 'fpbatch store check' looks at all of it).\n"
    "\n"
    "Exit codes: 0 some stored file matched, 4 none did (as grep's 1: 'if\n"
    "fpbatch match ...; then'), 1 some file could not be fingerprinted, 2\n"
    "wrong command line or no such row, 3 the store or the worker cannot be\n"
    "used, or the store's index does not agree with its rows, 130\n"
    "interrupted.\n";

namespace {

// Matches listed per file unless --limit says otherwise.
constexpr std::size_t DEFAULT_MATCH_LIMIT = 50;

// What the command line asks for.
struct MatchOptions {
    std::string db;
    bool json = false;
    bool csv = false;
    std::size_t limit = DEFAULT_MATCH_LIMIT;  // 0: no limit
    // Empty means no page. The name is checked while the command line is parsed, but the file is
    // written only after the answers of all queries have gone to standard output.
    std::string html;
    bool same_family = false;  // compare only stored files of the query's family
    bool exhaustive = false;    // compare with every stored file
    // An empty name is a value of its own here (the unnamed library), so library_named, not the
    // text, tells whether the matches are to be filtered.
    std::string library;        // with library_named: only matches of this library
    bool library_named = false;
    std::vector<std::string> libraries;  // the store's, where it holds several (see shown_libraries)
    bool full_scan = false;     // and so, after the index's answer, in a store of at most FULL_SCAN_ROWS rows
    // Holds the highest rate and the widest offset of the search; look_up copies both into each
    // SimilarSearch, so one threshold serves all queries of a run.
    LookupSettings lookup;
    RunSettings run;
    // In the order given. The unstored list of find_stored_queries holds indices into this vector,
    // so nothing may be inserted, removed or sorted between that call and the end of
    // fingerprint_queries.
    std::vector<Query> queries;
};

// match's options, into o and input.
CommandOptions options_of(MatchOptions& o, InputOptions& input)
{
    // The entries keep references to fields of o and input and write into them as options are
    // read, so both objects must outlive the returned value. A callback returns -1 to go on, or an
    // exit code that ends the command.
    return {"match", MATCH_USAGE, {
        {"db", 0, "STORE", "the store (required)", value_into(o.db)},
        {"json", 0, nullptr,
         "one JSON object per query:\n"
         "{\"query\":...,\"path\":...,\"row\":12,\"status\":\"matched\",\n"
         " \"matches\":[{\"row\":...,\"path\":...,\"rate\":...,\n"
         " \"differing\":...,\"compared\":...,\"offset\":...,\n"
         " \"offset_ms\":...,\"verdict\":...,\"duration_ms\":...,\n"
         " \"codec\":...,\"bit_rate\":...,\"channels\":...,\n"
         " \"sample_rate\":...,\"artist\":...,\"title\":...,\n"
         " \"album\":...,\"track\":...,\"decodable_ms\":...,\n"
         " \"damaged\":false,\"missing\":false,\n"
         " \"lengths_differ\":false}],\"family\":44100,\n"
         " \"other_family\":3}, the query's facts beside its\n"
         "path (null where not known)\n"
         "status: matched, none, uninformative or failed;\n"
         "family: the query's (null when unknown);\n"
         "other_family: stored files not compared\n"
         "(--same-family);\n"
         "more: matches past the limit, not listed;\n"
         "\"library\" after \"row\" (the query's and each\n"
         "match's) where the store holds several libraries",
         set_flag(o.json)},
        {"csv", 0, nullptr,
         "CSV instead (RFC 4180, UTF-8): a header row, then one\n"
         "row per match (one with empty match fields for a\n"
         "query without): query,path,row,...,family,\n"
         "other_family,more, and the match's fields as\n"
         "match_row,match_path,...\n"
         "(a text cell that begins with =, +, -, @, a tab or\n"
         "a CR gets a ' before it: spreadsheets run such cells)",
         set_flag(o.csv)},
        {"html", 0, "FILE",
         "also write the answers into FILE, a new HTML page\n"
         "that opens from disk in a browser: for each query its\n"
         "matches with what the store holds of them and a\n"
         "picture of their bits against the query's; files no\n"
         "longer there marked missing; click a heading to sort",
         call([&o](const std::string& command, const std::string& value) {
             // Checked during parsing, long before the page is written, so that a name that is
             // refused ends the command before the store is opened or a file is fingerprinted.
             o.html = value;
             return check_new_output(command, "--html", o.html);
         })},
        {"threshold", 0, "R",
         "report rates below R (default 0.35; see below)",
         call([&o](const std::string& command, const std::string& value) {
             return parse_threshold(command, value, o.lookup.max_rate) ? -1 : EXIT_USAGE;
         })},
        {"limit", 0, "N",
         "list at most the N best matches of each file, and\n"
         "say how many more there are (default 50; 0: all)",
         call([&o](const std::string& command, const std::string& value) {
             long n = 0;
             // The upper bound of 1,000,000,000 fits a 32-bit long, and with 0 as the lower bound
             // the cast to std::size_t below loses nothing. n = 0 is kept as it is, and look_up
             // reads it as no limit.
             if (!parse_number(value, 0, 1000000000L, n))
                 return usage_error(command, "--limit needs a number of matches (0 for all), not '" + value + "'");
             o.limit = static_cast<std::size_t>(n);
             return -1;
         })},
        library_option(o.library, o.library_named,
                       "only matches of this library, and a PATH given is\n"
                       "looked up among its rows (a store on a server)"),
        {"same-family", 0, nullptr,
         "compare only stored files of the query's rate\n"
         "family, and say how many of the other were not",
         set_flag(o.same_family)},
        {"all-families", 0, nullptr, "compare stored files of both families (the default)", clear_flag(o.same_family)},
        {"exhaustive", 0, nullptr,
         "compare the query with every stored fingerprint\n"
         "instead of the index's candidates, as match does\n"
         "in a store of up to 500,000 files: also finds the\n"
         "copies that keep no word nearly whole (a mono\n"
         "downmix of a stereo file), every file below the\n"
         "threshold whatever its errors; reads the whole\n"
         "store (under a second for a million files, on\n"
         "every processor)",
         set_flag(o.exhaustive)},
        files_from_option("also look up the names in LIST (\"-\": standard input)"),
        {"null", '0', nullptr, "lists hold NUL-separated names", set_flag(input.null_separated)},
        {"all-files", 0, nullptr, "folders give every file, not just audio files", set_flag(input.all_files)},
        worker_option(o.run, "the worker program (default: fpworker beside fpbatch)"),
        timeout_option(o.run.timeout_ms, "stop the worker after MS milliseconds"),
        pg_timeout_option(),
    }, MATCH_NOTES};
}

// Reads the command line; returns an exit code to end with, or -1 to go on.
int parse_match_options(const Args& args, MatchOptions& o)
{
    std::vector<Item> items;
    InputOptions input;
    // Here and in the calls below, an exit code of 0 or more ends the command, so success with
    // nothing left to do ends it too; only a negative value goes on.
    if (int code = parse_options(args, options_of(o, input), items); code >= 0) return code;
    if (o.db.empty()) return usage_error("match", "name the store with --db STORE");
    if (o.json && o.csv) return usage_error("match", "choose one of --json and --csv");
    if (int code = check_library_location("match", o.db, o.library_named); code >= 0) return code;
    // Files, folders (walked as by 'run'), lists and '-', in order; a name
    // that is no file is kept as it is (a stored row, @ROW, or a stored path).
    std::vector<BatchEntry> entries;
    if (int code = collect_inputs("match", items, input, entries); code >= 0) return code;
    // Tells "nothing was named" from "what was named gave no files". A plain argument has an empty
    // option name, and --files-from counts as naming files too. With only --db S given this is a
    // usage error, while an empty folder passes here and ends below with a warning and
    // EXIT_NO_MATCH.
    bool named = false;
    for (const Item& it : items) named = named || it.name.empty() || it.name == FILES_FROM;
    if (!named) return usage_error("match", "name the files (or stored rows, @ROW) to look up");
    for (const BatchEntry& e : entries) {
        Query q;
        // Only the argument is known so far. find_stored_queries fills in the label and, for a
        // stored row, the fingerprint and facts; fingerprint_queries does the latter for the rest.
        q.arg = e.path;
        o.queries.push_back(q);
    }
    if (o.queries.empty()) {
        error_message("match", "warning: no audio files in what was given");
        return EXIT_NO_MATCH;
    }
    return -1;
}

// Gives each query its stored row: a stored row (@ROW), or the stored row of
// a file that has not changed since.  The indices of the queries that are
// to be fingerprinted now go into unstored.  Returns an exit code to end
// with, or -1.
int find_stored_queries(FingerprintStore& store, std::vector<Query>& queries,
                        std::vector<std::size_t>& unstored)
{
    // Each query leaves this loop in one of three states: with a fingerprint from the store, with
    // a problem text because its row was stored as failed, or with its index in unstored. A store
    // error or a name that leads nowhere ends the whole command, before any file is fingerprinted.
    std::string error;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        Query& q = queries[i];
        StoredFile row;
        bool found = false;
        std::int64_t id = 0;
        // A file on disk goes before a row reference: if a file named @12 exists, @12 means that
        // file, and row 12 has to be reached by its stored path.
        const bool is_file = path_exists(q.arg);
        if (!is_file && parse_row_reference(q.arg, id)) {
            if (!store.find_id(id, row, found, error)) {
                error_message("match", error);
                return EXIT_IO;
            }
            if (!found) return usage_error("match", "the store has no row " + q.arg);
        } else {
            if (!store.find_path(stored_path(q.arg), row, found, error)) {
                error_message("match", error);
                return EXIT_IO;
            }
            FileIdentity now;
            // Size and modification time both have to agree with the row. A file stored with 1000
            // bytes and now holding 1001 is fingerprinted again, as is one whose identity cannot
            // be read. The test is for files on disk only: a stored path whose file is gone keeps
            // its row and is answered with the stored fingerprint.
            if (found && is_file && (!file_identity(q.arg, now) || now.size != row.size || now.mtime_ns != row.mtime_ns))
                found = false;  // changed since it was stored
            if (!found && !is_file)
                return usage_error("match", "'" + q.arg + "' is neither a file nor a stored path (a row is @ROW)");
        }
        if (found) {
            // From here on a nonzero row means "this query is stored": the search skips that row,
            // and the output prints it. The label becomes the path as the store has it, which may
            // differ from what was typed.
            q.row = row.id;
            q.label = row.path;
            q.facts = row.facts;
            q.family = row.rate_family;
            q.library = row.library;
            // An unchanged file that was stored as failed is not tried again. It keeps the stored
            // reason, gets the status "failed" in look_up and makes the command end with
            // EXIT_SOME_FAILED.
            if (row.status == Outcome::done) {
                q.has_print = true;
                q.words = row.words;
            } else {
                q.problem = "stored as failed: " + row.reason;
            }
        } else {
            q.label = q.arg;
            // An index and not a pointer or a copy, so that the results of the later run can be
            // written back into the query at its place in the order given.
            unstored.push_back(i);
        }
    }
    return -1;
}

// Fingerprints the unstored queries, all in one run.  Returns an exit code
// to end with, or -1.
int fingerprint_queries(RunSettings run, std::vector<Query>& queries, const std::vector<std::size_t>& unstored)
{
    // With nothing to fingerprint no worker is looked for, so a lookup of stored rows alone works
    // where the worker program is not installed.
    if (unstored.empty()) return -1;
    std::vector<BatchEntry> audio;
    // audio is built in the order of unstored, one entry for each index; the loop over the results
    // depends on this to find the query a result belongs to.
    for (std::size_t i : unstored) audio.push_back({queries[i].arg, false});
    interrupt_watch();
    if (!resolve_worker("match", run)) return EXIT_IO;
    // run is a copy, so the worker found and the number of jobs set here do not reach the caller's
    // settings.
    run.jobs = cpu_count();
    std::vector<FileResult> results;
    RunEnd end = run_files(audio, run, RunCallbacks{}, results);
    if (end == RunEnd::no_temp) {
        error_message("match", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    if (end == RunEnd::interrupted) {
        error_message("match", "interrupted");
        return EXIT_INTERRUPTED;
    }
    std::vector<std::string> done;
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < results.size(); ++k) {
        // Result k is taken to be that of audio[k], and so of query unstored[k]. With unstored =
        // {1, 4, 5}, results[1] goes to query 4. Should run_files ever return its results in
        // another order, the fingerprints would land on the wrong queries without any error.
        Query& q = queries[unstored[k]];
        if (results[k].outcome == Outcome::done) {
            q.has_print = true;
            q.words = results[k].values;
            // done and where grow together, for the successful files only. If query 4 of {1, 4, 5}
            // fails, where is {1, 5} and done holds those two paths, so probed[1] below belongs to
            // query 5, not to query 4.
            done.push_back(q.arg);
            where.push_back(unstored[k]);
        } else {
            // One failed file does not end the run: the others are still looked up, and this one
            // is reported with its reason in its turn.
            q.problem = "could not be fingerprinted: " + results[k].reason;
        }
    }
    // Its family, as index stores it (so that the other family's stored
    // files are left out as they are for stored queries), its duration and
    // the rest, to hold beside those of its matches.
    std::vector<ProbedFile> probed = probe_files(run.worker, done);
    for (std::size_t k = 0; k < where.size(); ++k) {
        queries[where[k]].facts = probed[k].facts;
        queries[where[k]].family = probed[k].rate_family;
    }
    return -1;
}

// The store's answer for one query (find_similar), with the rows of the
// matches listed.  False (and error) when the store cannot be read.
bool look_up(FingerprintStore& store, const Query& q, const MatchOptions& o, QueryAnswer& a, std::string& error)
{
    // The return value tells only whether the store could be read. A query without a usable
    // fingerprint is an answer too: it returns true with its status set. Starting from a fresh
    // QueryAnswer matters because its initial status stands for every query that none of the
    // branches below changes.
    a = QueryAnswer{};
    if (!q.has_print) {
        a.status = "failed";
        return true;
    }
    SoundMask sound;
    // Two reasons to match nothing: too few distinct values, or too few words that rest on sound.
    // The first is tested first, and little_sound records which one applied, since the outputs
    // word them differently. Searching with such a fingerprint would bring up unrelated files that
    // are just as empty.
    if (is_uninformative(q.words) || sound_mask(q.words, sound) < MIN_SOUND_WORDS) {
        a.status = "uninformative";
        a.little_sound = !is_uninformative(q.words);
        return true;
    }
    SimilarSearch search;
    search.max_rate = o.lookup.max_rate;
    search.max_offset = o.lookup.max_offset;
    // The two families analyse frames of 56 samples at 4800 Hz and of 57 at
    // 4900 Hz: the same stretch of time to 0.3 %, so a copy in the other
    // family compares nearly as well (docs/thresholds.md, "The two
    // families").  Files of unknown family (imported) are always compared.
    search.family = o.same_family ? q.family : 0;
    // Without this a stored query would find itself first, at rate 0.
    search.skip_id = q.row;
    search.exhaustive = o.exhaustive;
    SimilarFound found;
    if (!store.find_similar(q.words, search, found, error)) return false;
    // In a small store every row is compared too: what the index found
    // is among what that finds, and the index's search has still checked
    // the index against the rows.
    if (o.full_scan && !search.exhaustive) {
        search.exhaustive = true;
        if (!store.find_similar(q.words, search, found, error)) return false;
    }
    // Set only when the search was held to one family. A query of unknown family has family 0, so
    // even with --same-family its search takes in both families and nothing is reported as left
    // out.
    if (search.family) {
        a.other_family = found.other_family;
        a.family = q.family;
    }
    std::size_t listed = found.rows.size();
    // The limit can cut the list before the rows are read only if no library is asked for.
    // Otherwise matches of other libraries would use up places: with --limit 2 and hits from B, B,
    // A, a cut here would lose the match in A. The loop then applies the limit itself, after the
    // filter.
    if (o.limit && listed > o.limit && !o.library_named) listed = o.limit;
    for (std::size_t k = 0; k < listed; ++k) {
        Listed l;
        l.hit = found.rows[k];
        bool there = false;
        if (!store.find_id(l.hit.id, l.row, there, error)) return false;
        // Rows passed over here count neither as matches nor as more, so the number reported as
        // not listed does not include hits known to be in another library.
        if (!there || (o.library_named && l.row.library != o.library)) continue;  // removed meanwhile, or another library's
        if (o.limit && a.matches.size() >= o.limit) ++a.more;
        else a.matches.push_back(std::move(l));
    }
    // Adds the hits cut off before the loop. With limit 50 and 60 hits, listed is 50 and more
    // becomes 10. With a library named, listed is 60 and this adds 0; if 55 of them are in that
    // library, the loop has already listed 50 and counted 5.
    a.more += found.rows.size() - listed;
    // Matches past the limit still count as found, so "none" needs both to be empty.
    if (a.matches.empty() && !a.more) a.status = "none";
    return true;
}

} // namespace

// Hands match's option table to use without running the command. o and input are there only to
// give the entries something to refer to, and they live until use returns, so use must not keep
// the table.
void with_match_options(const OptionsUse& use)
{
    MatchOptions o;
    InputOptions input;
    use(options_of(o, input));
}

// Runs the lookup in a fixed order: options, store, stored fingerprints, new fingerprints, then
// one search and one printed answer per query, and the HTML page last. Answers are printed as they
// are found, so an error at a later query leaves the earlier ones already written.
int command_match(const Args& args)
{
    MatchOptions o;
    if (int code = parse_match_options(args, o); code >= 0) return code;

    // A null pointer says that no library was chosen, which is not the same as a pointer to an
    // empty name.
    std::unique_ptr<FingerprintStore> store =
        open_library_store("match", o.db, StoreAccess::read, o.library_named ? &o.library : nullptr);
    if (!store) return EXIT_IO;
    // libraries stays empty unless the store holds several, and that emptiness is what leaves the
    // library fields and columns out of each kind of output below.
    if (!shown_libraries("match", *store, o.libraries)) return EXIT_IO;
    std::string error;

    // Stored rows and unchanged stored files come from the store; every
    // other file is fingerprinted now.
    std::vector<std::size_t> unstored;
    if (int code = find_stored_queries(*store, o.queries, unstored); code >= 0) return code;
    if (int code = fingerprint_queries(o.run, o.queries, unstored); code >= 0) return code;
    // Counted once for all queries. With --exhaustive the count is not needed, as look_up makes a
    // single full search then and does not look at full_scan.
    if (!o.exhaustive) {
        std::int64_t rows = 0;
        if (!store->count(rows, error)) {
            error_message("match", error);
            return EXIT_IO;
        }
        o.full_scan = rows <= FULL_SCAN_ROWS;
    }

    bool ok = true, any_failed = false, any_matched = false;
    std::vector<ReportGroup> page;
    // q has to be a reference: the CSV header is printed when its address is that of the first
    // query, which a copy would never have.
    for (const Query& q : o.queries) {
        QueryAnswer a;
        if (!look_up(*store, q, o, a, error)) {
            // Ctrl-C cancelled the server's statement.
            if (interrupt_requested()) {
                error_message("match", "interrupted");
                return EXIT_INTERRUPTED;
            }
            error_message("match", error);
            return EXIT_IO;
        }
        // The groups are kept in memory until all queries are answered, since the page is written
        // in one piece at the end.
        if (!o.html.empty()) {
            page.emplace_back();
            report_group(q, a, !o.libraries.empty(), page.back());
        }
        if (!q.has_print) any_failed = true;
        if (!a.matches.empty()) any_matched = true;
        const bool library = !o.libraries.empty();
        // Once a line could not be written, ok stays false and nothing more is printed, so the
        // output never goes on after a gap.
        ok = ok && (o.json  ? print_answer_json(q, a, library)
                    : o.csv ? print_answer_csv(q, a, &q == &o.queries.front(), library)
                            : print_answer_text(q, a, o.libraries));
        if (o.csv && a.more)
            error_message("match", count_text(a.more, "more match", "more matches") + " of " + q.label +
                                       " below the threshold " + (a.more == 1 ? "was" : "were") +
                                       " not listed (--limit 0 lists all)");
    }
    // Standard output is buffered, so a failed write may show only at this flush. The command then
    // ends before the page is written.
    if (!ok || std::fflush(stdout) != 0) return EXIT_INTERRUPTED;
    if (!o.html.empty()) {
        const std::vector<std::string> summary = {"store: " + shown_location(o.db),
                                                  count_text(o.queries.size(), "file", "files") + " looked up"};
        if (int code = write_new_output("match", o.html, html_report("Stored copies", summary, page, "the query")); code >= 0)
            return code;
    }
    // A failure outranks a match: with one query matched and another not fingerprinted, the exit
    // code is EXIT_SOME_FAILED, so a script that needs to know about matches has to read the
    // output in that case.
    if (any_failed) return EXIT_SOME_FAILED;
    return any_matched ? EXIT_OK : EXIT_NO_MATCH;
}

// The store as an operator runs it, on the tests' own PostgreSQL server:
// through a transaction pooler (PgBouncer), against a hot standby, with
// roles that lack a grant, and many writers of the same rows at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fpbatch/support/postgres_server.h"
#include "fpbatch/support/synthetic_prints.h"
#include "store/store.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using pg_test::quoted;
using pg_test::Ran;

namespace {

// Runs the built fpbatch executable as a shell command against a PostgreSQL server, then checks
// its exit code and output and asks the server itself what the store holds. Each test works in a
// temporary folder of its own, which is also the directory its commands run in, while the database
// name and URI come from the base class. Input is generated from fixed seeds, written as JSON
// lines and loaded by import, so the expected row counts follow from the number of recordings.
// Tests of concurrency start several processes together and look at the tables only after all have
// ended.
class PostgresOperations : public pg_test::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function only, so the failure
        // has to be looked for here before going on.
        if (HasFatalFailure()) return;
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/fpbatch-pg-case-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override
    {
        // With the error_code overload a failed removal does not throw out of TearDown. GoogleTest
        // calls TearDown even when SetUp stopped early; folder_ is then empty and nothing is
        // removed.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Both strings go to the shell as they are: env stands before the executable as variable
    // assignments, such as PGPASSWORD=fp-pw, and args must already have its paths and URIs quoted
    // by the caller.
    Ran fpbatch(const std::string& args, const std::string& env = "") const
    {
        return pg_test::run_shell(env + " " + quoted(FPBATCH_EXE) + " " + args, folder_);
    }

    // Holds the input files and SQLite stores of one test, and is the working directory of every
    // command started through fpbatch().
    fs::path folder_;
};

// A 'run --json' line of a done file.
std::string print_line(const std::string& path, const Fingerprint& words)
{
    // The path is inserted without JSON escaping, so callers must pass paths free of quotes,
    // backslashes and control characters.
    std::string s = "{\"index\":0,\"path\":\"" + path + "\",\"status\":\"done\",\"content\":true,\"values\":[";
    // The comma goes before each value but the first: words 7 and 9 give [7,9], and an empty print
    // gives [].
    for (std::size_t i = 0; i < words.size(); ++i) s += (i ? "," : "") + std::to_string(words[i]);
    return s + "]}\n";
}

// recordings originals, each with a copy, one line each, shuffled.
std::vector<std::string> library_lines(int recordings, std::uint32_t seed, const std::string& folder = "/music")
{
    // One generator drives the prints, the noise and the shuffle, so a seed gives the same lines
    // on each run of a build. Three recordings make six lines.
    std::mt19937 gen(seed);
    std::vector<std::string> lines;
    for (int r = 0; r < recordings; ++r) {
        const Fingerprint original = synthetic::random_print(gen);
        lines.push_back(print_line(folder + "/r" + std::to_string(r) + "/original.flac", original));
        lines.push_back(print_line(folder + "/r" + std::to_string(r) + "/copy.mp3", synthetic::noisy_copy(original, 0.06, 1, gen)));
    }
    // Shuffling separates originals from their copies, so a slice of the lines may hold one
    // without the other.
    std::shuffle(lines.begin(), lines.end(), gen);
    return lines;
}

// Returns the path so that a call can stand inside a command line. The stream is closed when the
// function returns, so the file is complete before any command reads it.
fs::path write_lines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::binary);
    for (const std::string& l : lines) out << l;
    return file;
}

// Runs each command at once, each in a folder of its own under folder; what
// each printed and how it ended.
std::vector<Ran> run_at_once(const std::vector<std::string>& commands, const fs::path& folder)
{
    // Sized in full before the first thread starts: each thread writes only its own element, which
    // needs no lock, and the vector never reallocates under them.
    std::vector<Ran> results(commands.size());
    std::vector<std::thread> running;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const fs::path own = folder / ("p" + std::to_string(i));
        fs::create_directories(own);
        // The index and folder are captured by value because they change or end with each pass of
        // the loop; commands and results are taken by reference and outlive the threads, which are
        // joined below.
        running.emplace_back([&, i, own] { results[i] = pg_test::run_shell(commands[i], own); });
    }
    for (std::thread& t : running) t.join();
    return results;
}

} // namespace

// Mixes indexing, importing, copying and lookups on one store, with more clients than server
// connections, and repeats the mix so that later rounds store rows that already exist.
TEST_F(PostgresOperations, CommandsAtOnceThroughATransactionPoolerLoseAndDoubleNothing)
{
    // Two server connections for the pool: eight clients at once take turns
    // on them, transaction by transaction.
    pg_test::Pooler pooler(*server, 2);
    ASSERT_TRUE(pooler.running()) << pooler.why();
    // Commands under test use this pooled URI, while the checks go through server->admin_value and
    // so do not depend on the pooler.
    const std::string through = pooler.uri("admin", database_);

    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path files = deployment.root.path / "files";
    fs::create_directories(files);
    std::string names;
    for (int i = 1; i <= 40; ++i) {
        const fs::path p = files / ("seed=" + std::to_string(i));
        std::ofstream(p) << "";
        names += " " + quoted(p.string());
    }
    // Two importers whose files overlap by half (stored once before, so
    // that every file matched has its copy), and a library to copy in.
    const std::vector<std::string> lines = library_lines(300, 3);
    // Of the 600 lines, the first file takes 0 to 399 and the second 200 to 599. They share 200
    // lines, half of each, and together cover all 600.
    const fs::path half_a = write_lines(folder_ / "a.jsonl", std::vector<std::string>(lines.begin(), lines.begin() + 400));
    const fs::path half_b = write_lines(folder_ / "b.jsonl", std::vector<std::string>(lines.begin() + 200, lines.end()));
    const std::string lite = (folder_ / "other.fps").string();
    // The 250 recordings make 500 rows under /other, so no path of the copied library collides
    // with one under /music.
    ASSERT_EQ(fpbatch("import --db " + quoted(lite) + " " +
                      quoted(write_lines(folder_ / "c.jsonl", library_lines(250, 4, "/other")).string()))
                  .code,
              0);
    // Run one after the other, before any concurrency, so that rows 1 and 2 exist when the match
    // commands of the first round ask for them.
    for (const fs::path& half : {half_a, half_b}) ASSERT_EQ(fpbatch("import --db " + quoted(through) + " " + quoted(half.string())).code, 0);

    const std::string exe = quoted(FPBATCH_EXE);
    // Ends with the library option so that each command only appends a name and the files. Both
    // indexers get the same 40 paths, which must become 80 rows because the library is part of a
    // row's identity.
    const std::string index = exe + " index --no-progress --worker " + quoted(deployment.worker.string()) + " --db " +
                              quoted(through) + " --library ";
    const std::vector<std::string> commands = {
        index + "studio" + names,
        index + "laptop" + names,
        exe + " import --db " + quoted(through) + " " + quoted(half_a.string()),
        exe + " import --db " + quoted(through) + " " + quoted(half_b.string()),
        exe + " store copy --no-progress " + quoted(lite) + " " + quoted(through),
        exe + " match --db " + quoted(through) + " @1",
        exe + " match --db " + quoted(through) + " @2",
        exe + " dupes --db " + quoted(through),
    };
    // The first round adds the copied and indexed rows. The later ones store the same rows again,
    // so the expected totals are the same in each round.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<Ran> results = run_at_once(commands, folder_ / ("round" + std::to_string(round)));
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].code, 0) << commands[i] << "\n" << results[i].err;
            // A transaction pooler may hand a client another server connection after each
            // transaction. A statement prepared on one connection can then be missing on the next,
            // or already exist there, and the server's error would carry these words.
            EXPECT_EQ(results[i].err.find("prepared statement"), std::string::npos) << results[i].err;
        }
        // Every file once: 600 imported, 500 copied (into the same library),
        // 40 indexed on each machine.
        EXPECT_EQ(server->admin_value("SELECT string_agg(library || ':' || n, ' ' ORDER BY library) FROM "
                                      "(SELECT library, count(*) AS n FROM fpbatch_files GROUP BY library) AS l",
                                      database_),
                  ":1100 laptop:40 studio:40");
        // Equals the sum of the totals above, 1100 + 40 + 40, so no pair of library and path is
        // held twice.
        EXPECT_EQ(server->admin_value("SELECT count(*) FROM (SELECT DISTINCT library, path FROM fpbatch_files) AS d",
                                      database_),
                  "1180");
        // 1024 bytes are 256 words of 32 bits; a row of any other length would mean a print was
        // stored cut short or mixed up.
        EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files WHERE status = 0 AND octet_length(words) <> 1024",
                                      database_),
                  "0");
    }
    // Nothing fpbatch made outlives its transactions on the server's
    // connections.
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database_ +
                                  "' AND state LIKE 'idle in transaction%'"),
              "0");
}

// The same writers run twice: in the first round they compete to insert the rows, in the second to
// update rows that are all there.
TEST_F(PostgresOperations, WritersOfTheSameRowsAtOnceNeverDeadlock)
{
    // Four imports of the same 3,000 files, each in an order of its own, in
    // batches of a thousand: without one order of locking, each batch
    // waits on rows another holds while holding rows it waits on.
    const std::vector<std::string> lines = library_lines(1500, 6);
    std::vector<std::string> commands;
    for (std::uint32_t w = 0; w < 4; ++w) {
        std::vector<std::string> own = lines;
        // Each writer has a seed of its own, 100 to 103, so the files hold the same 3,000 lines in
        // different orders that repeat from run to run.
        std::shuffle(own.begin(), own.end(), std::mt19937(100 + w));
        const fs::path file = write_lines(folder_ / ("w" + std::to_string(w) + ".jsonl"), own);
        commands.push_back(quoted(FPBATCH_EXE) + " import --db " + quoted(uri()) + " " + quoted(file.string()));
    }
    // Counts how often the server's log reports a deadlock. The exit codes alone would not show
    // one that a command got over by trying again. The search resumes one character after each
    // hit, so no report is counted twice.
    const auto deadlocks = [] {
        const std::string log = server->log();
        std::size_t n = 0;
        for (std::size_t at = log.find("deadlock detected"); at != std::string::npos; at = log.find("deadlock detected", at + 1))
            ++n;
        return n;
    };
    // The log may already hold reports from earlier work on this server, so the test compares with
    // this count and not with zero.
    const std::size_t before = deadlocks();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Returns only when all four imports have ended, so the count below sees their final state
        // and the rounds do not overlap.
        for (const Ran& r : run_at_once(commands, folder_ / ("round" + std::to_string(round)))) EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "3000");
    }
    EXPECT_EQ(deadlocks(), before) << server->log();
    // Rows stored again keep their numbers, and the new ones follow on.
    EXPECT_EQ(server->admin_value("SELECT max(id) FROM fpbatch_files", database_), "3000");
}

// Builds two SQLite stores, one from the first 2,000 lines of the other's input, and copies them
// in turn to stand for an interrupted copy and its second run.
TEST_F(PostgresOperations, ACopyStoppedAndRunAgainKeepsTheSourcesRowNumbers)
{
    // What a copy stopped after its first two batches leaves: the first
    // 2,000 rows of the source, numbered as there; run again, it stores
    // those again and adds the rest.
    const std::vector<std::string> lines = library_lines(1600, 8);
    const std::string whole = (folder_ / "whole.fps").string(), first = (folder_ / "first.fps").string();
    ASSERT_EQ(fpbatch("import --db " + quoted(whole) + " " + quoted(write_lines(folder_ / "all.jsonl", lines).string())).code, 0);
    // The lines are a prefix of those of the whole store in the same order, so both stores give
    // these rows the same numbers.
    ASSERT_EQ(fpbatch("import --db " + quoted(first) + " " +
                      quoted(write_lines(folder_ / "first.jsonl",
                                         std::vector<std::string>(lines.begin(), lines.begin() + 2000))
                                 .string()))
                  .code,
              0);
    // The order matters: the partial store goes in first, so the second copy meets 2,000 existing
    // rows and adds the remaining 1,200.
    for (const std::string& from : {first, whole}) {
        const Ran r = fpbatch("store copy --no-progress " + quoted(from) + " " + quoted(uri()));
        ASSERT_EQ(r.code, 0) << r.err;
    }
    std::string error;
    auto source = open_store(whole, StoreAccess::read, error);
    auto target = open_store(uri(), StoreAccess::read, error);
    ASSERT_TRUE(source && target) << error;
    // Lists number and path in the order each() visits the rows, so comparing two lists checks the
    // order as well. Returning true from the callback keeps the visit going.
    auto numbered = [](FingerprintStore& store) {
        std::vector<std::pair<std::int64_t, std::string>> rows;
        std::string why;
        EXPECT_TRUE(store.each(
            [&](const StoredFile& r) {
                rows.emplace_back(r.id, r.path);
                return true;
            },
            why))
            << why;
        return rows;
    };
    const auto want = numbered(*source);
    // 1,600 recordings with a copy each make 3,200 rows. Checking the size first keeps an empty
    // source from passing as equal to an empty target, and makes back() valid.
    ASSERT_EQ(want.size(), 3200u);
    EXPECT_EQ(want.back().first, 3200);
    EXPECT_EQ(numbered(*target), want);
}

// Compares lookups on both servers, then checks that writes to the standby are refused, and last
// that a URI naming both servers reaches the right one for each kind of work.
TEST_F(PostgresOperations, LookupsRunOnAHotStandbyAndWritesGoToThePrimary)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(30, 10));
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints.string())).code, 0);
    pg_test::Standby standby(*server);
    ASSERT_TRUE(standby.running()) << standby.why();
    // Replication runs behind the primary, so without this wait a lookup could differ merely
    // because the import had not been replayed yet.
    ASSERT_TRUE(standby.caught_up());
    ASSERT_EQ(standby.admin_value("SELECT pg_is_in_recovery()"), "t");
    const std::string on_standby = standby.uri("admin", database_);

    // Every lookup gives the primary's answer.
    const char* const lookups[] = {"match @1", "match @2 --json", "dupes", "list", "export", "compare @1 @2"};
    for (const char* args : lookups) {
        SCOPED_TRACE(args);
        const Ran primary = fpbatch(std::string(args) + " --db " + quoted(uri()));
        const Ran replica = fpbatch(std::string(args) + " --db " + quoted(on_standby));
        EXPECT_EQ(replica.code, primary.code) << replica.err;
        EXPECT_EQ(replica.out, primary.out);
        // Two empty outputs would also be equal, so this makes sure the lookup really had an
        // answer to compare.
        EXPECT_FALSE(replica.out.empty());
    }
    // A write is refused before anything is sent, in one line that says where
    // to write.
    for (const std::string& args : {"import --db " + quoted(on_standby) + " " + quoted(prints.string()),
                                    "store copy " + quoted(uri()) + " " + quoted(on_standby)}) {
        SCOPED_TRACE(args);
        const Ran r = fpbatch(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find("the server is a standby, which only reads"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("target_session_attrs=read-write"), std::string::npos) << r.err;
        // One newline means one line of message, with no server error or second explanation after
        // it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // Both servers in one URI, as libpq reads it: lookups on the standby,
    // writes on the primary.  With the standby's replay paused, a file stored
    // meanwhile is on the primary only.
    ASSERT_EQ(standby.admin_sql("SELECT pg_wal_replay_pause()"), "");
    // libpq tries the hosts in order and uses target_session_attrs to pass over those that do not
    // fit. The primary comes first, so prefer-standby has to go past a server that would accept
    // the connection. The attribute's value is appended by each command below.
    const std::string hosts = "postgresql://admin@127.0.0.1:" + std::to_string(server->port()) + ",127.0.0.1:" +
                              std::to_string(standby.port()) + "/" + database_ + "?target_session_attrs=";
    std::mt19937 gen(3);
    const fs::path later = write_lines(folder_ / "later.jsonl", {print_line("/music/later.flac", synthetic::random_print(gen))});
    const Ran written = fpbatch("import --db " + quoted(hosts + "read-write") + " " + quoted(later.string()));
    EXPECT_EQ(written.code, 0) << written.err;
    // The 60 rows of the 30 recordings plus the new one. The paused standby still shows 60, which
    // lets the lookups below tell which server answered.
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "61");
    EXPECT_EQ(standby.admin_value("SELECT count(*) FROM fpbatch_files", database_), "60");
    // The pattern is in single quotes because the command runs in the folder that holds
    // later.jsonl, and the shell would otherwise expand it to that name. Finding no file is still
    // a success for list.
    const Ran from_standby = fpbatch("list --db " + quoted(hosts + "prefer-standby") + " '*later*'");
    EXPECT_EQ(from_standby.code, 0) << from_standby.err;
    EXPECT_EQ(from_standby.out.find("/music/later.flac"), std::string::npos) << from_standby.out;
    const Ran from_primary = fpbatch("list --db " + quoted(hosts + "read-write") + " '*later*'");
    EXPECT_NE(from_primary.out.find("/music/later.flac"), std::string::npos) << from_primary.err;
    // Once replayed, the standby has it too.
    ASSERT_EQ(standby.admin_sql("SELECT pg_wal_replay_resume()"), "");
    // Has to follow the resume: while replay is paused the standby cannot apply the new row.
    ASSERT_TRUE(standby.caught_up());
    const Ran replayed = fpbatch("list --db " + quoted(hosts + "prefer-standby") + " '*later*'");
    EXPECT_NE(replayed.out.find("/music/later.flac"), std::string::npos) << replayed.err;
}

TEST_F(PostgresOperations, ARoleThatLacksAGrantIsToldWhichOne)
{
    // The tables belong to fp, who owns the database (and so, through
    // pg_database_owner, the schema public); the other roles get the grants
    // of each case and nothing else.
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(3, 11));
    const std::string db = database_;
    // Roles belong to the whole server and not to one database, so one left by an earlier run has
    // to be dropped before it can be created with this password.
    ASSERT_EQ(server->admin_sql("DROP ROLE IF EXISTS fp; CREATE ROLE fp LOGIN PASSWORD 'fp-pw'; ALTER DATABASE " + db +
                                " OWNER TO fp"),
              "");
    // Run as fp, so that this first import creates the tables with fp as their owner. libpq takes
    // the password from the environment, which keeps it out of the URI.
    ASSERT_EQ(fpbatch("import --db " + quoted(server->uri("fp", db)) + " " + quoted(prints.string()), "PGPASSWORD=fp-pw").code, 0);
    struct Case {
        const char* what;
        const char* grants;  // given to the role "other"
        const char* command;  // with --db and the role's URI
        int code;
        const char* says;
    };
    // The cases share the tables but not the role: it is made anew for each, so no case inherits a
    // grant from the one before.
    const Case cases[] = {
        {"a writer without the sequence",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON fpbatch_files TO other; GRANT SELECT ON fpbatch_store TO other", "import",
         3, "it lacks USAGE on the sequence public.fpbatch_files_id_seq that numbers them (GRANT USAGE ON SEQUENCE "
            "public.fpbatch_files_id_seq TO \"other\")"},
        {"a reader that tries to write", "GRANT SELECT ON fpbatch_files, fpbatch_store TO other", "import", 3,
         "this role may only read the store (it lacks INSERT, UPDATE, DELETE on \"public\".fpbatch_files; a writer that "
         "does not own the tables needs GRANT SELECT, INSERT, UPDATE, DELETE ON \"public\".fpbatch_files, GRANT SELECT ON "
         "\"public\".fpbatch_store, GRANT SELECT, INSERT, DELETE ON \"public\".fpbatch_not_same and GRANT USAGE ON "
         "SEQUENCE public.fpbatch_files_id_seq TO \"other\""},
        {"a reader without SELECT on the files", "GRANT SELECT ON fpbatch_store TO other", "match @1", 3,
         "this role may not read the store: it lacks SELECT on \"public\".fpbatch_files (GRANT SELECT ON "
         "\"public\".fpbatch_store, \"public\".fpbatch_files TO \"other\""},
        {"a role without any grant", "", "list", 3,
         "it lacks SELECT on \"public\".fpbatch_store (GRANT SELECT ON \"public\".fpbatch_store, \"public\".fpbatch_files "
         "TO \"other\""},
        // What docs/operations.md prescribes.
        {"a writer with the grants the docs list",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON fpbatch_files TO other; GRANT SELECT ON fpbatch_store TO other; "
         "GRANT SELECT, INSERT, DELETE ON fpbatch_not_same TO other; GRANT USAGE ON SEQUENCE fpbatch_files_id_seq TO other",
         "import", 0, ""},
        {"a writer without the pairs kept apart",
         "GRANT SELECT, INSERT, UPDATE, DELETE ON fpbatch_files TO other; GRANT SELECT ON fpbatch_store TO other; "
         "GRANT USAGE ON SEQUENCE fpbatch_files_id_seq TO other",
         "import", 3, "this role may write rows but not the pairs kept apart (GRANT SELECT, INSERT, DELETE ON "
                      "\"public\".fpbatch_not_same TO \"other\""},
        {"a reader with the grants the docs list",
         "GRANT SELECT ON fpbatch_files, fpbatch_store, fpbatch_not_same TO other", "dupes", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A role of the case's grants alone (DROP OWNED takes its grants
        // away; it fails harmlessly while there is no such role).
        server->admin_sql("DROP OWNED BY other", db);
        // Comes after DROP OWNED because PostgreSQL refuses to drop a role that still holds
        // grants.
        ASSERT_EQ(server->admin_sql("DROP ROLE IF EXISTS other; CREATE ROLE other LOGIN PASSWORD 'other-pw'"), "");
        if (*c.grants) ASSERT_EQ(server->admin_sql(c.grants, db), "");
        const std::string location = quoted(server->uri("other", db));
        // Only import takes a file after its URI; the other commands already carry their
        // arguments. The std::string makes this a comparison of text and not of pointers.
        const std::string command = std::string(c.command) == "import"
                                        ? "import --db " + location + " " + quoted(prints.string())
                                        : std::string(c.command) + " --db " + location;
        const Ran r = fpbatch(command, "PGPASSWORD=other-pw");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.code != 0) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Still the six rows of three recordings: refused imports added nothing, and the permitted one
    // stored the same paths again.
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", db), "6");
    // The last case leaves its grants in this database, and they have to go before the role can be
    // dropped.
    ASSERT_EQ(server->admin_sql("DROP OWNED BY other", db), "");
    ASSERT_EQ(server->admin_sql("DROP ROLE other"), "");
}

// A table that merely has the right name must stop the first import before it creates anything of
// its own.
TEST_F(PostgresOperations, AnotherProgramsTableOfTheFilesNameIsRefusedAsSuch)
{
    // fpbatch_files of another program, and no fpbatch_store: the first
    // import would make both.
    ASSERT_EQ(server->admin_sql("CREATE TABLE fpbatch_files (id serial PRIMARY KEY, note text)", database_), "");
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(2, 12));
    const Ran r = fpbatch("import --db " + quoted(uri()) + " " + quoted(prints.string()));
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("the database has a table fpbatch_files that is not fpbatch's; nothing was changed"),
              std::string::npos)
        << r.err;
    // These are the server's words for a CREATE TABLE that meets an existing name. Their absence
    // shows that the user gets fpbatch's explanation and not the raw error.
    EXPECT_EQ(r.err.find("already exists"), std::string::npos) << r.err;
    // Looks in the catalog, since a select from a missing table would itself fail; zero shows that
    // no half-made store was left behind.
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM pg_class WHERE relname = 'fpbatch_store'", database_), "0");
}

TEST_F(PostgresOperations, StoreCheckAndStatsSayWhatTheStoreHoldsAndWhatIsWrong)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(5, 13));
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints.string())).code, 0);
    ASSERT_EQ(server->admin_sql("DROP ROLE IF EXISTS watcher; CREATE ROLE watcher LOGIN PASSWORD 'w-pw'; "
                                "GRANT SELECT ON fpbatch_store, fpbatch_files TO watcher",
                                database_),
              "");
    const std::string version = server->admin_value("SHOW server_version");
    // One row of the tables below: the store to check, the text its answer must contain, and any
    // environment the command needs for its password.
    struct Case {
        const char* what;
        std::string location;
        const char* says;
        std::string env;
    };
    const Case sound[] = {
        {"the owner", uri(), "reads and writes", ""},
        {"a role that reads", server->uri("watcher", database_),
         "only reads (this role may only read the store (it lacks INSERT, UPDATE, DELETE on", "PGPASSWORD=w-pw"},
    };
    for (const Case& c : sound) {
        SCOPED_TRACE(c.what);
        const Ran r = fpbatch("store check --db " + quoted(c.location), c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.rfind("store '" + c.location + "': ok: 10 rows (10 done, 0 failed); layout 2, 10 with search keys, "
                              "its indexes valid; role '",
                              0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("; PostgreSQL " + version), std::string::npos) << r.out;
    }

    // Stats, and dead rows once the server's statistics count them.
    ASSERT_EQ(server->admin_sql("DELETE FROM fpbatch_files WHERE id <= 3", database_), "");
    // PostgreSQL updates its statistics with a delay, so stats is asked up to 100 times with 100
    // ms between, about ten seconds plus the time of the commands. If the count never arrives, the
    // last output fails the comparison below.
    Ran stats;
    for (int i = 0; i < 100; ++i) {
        stats = fpbatch("store stats --db " + quoted(uri()));
        // The newline is part of the search so that a number merely beginning with 3, such as 30,
        // does not end the wait.
        if (stats.out.find("dead rows: 3\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(stats.code, 0) << stats.err;
    const std::string table = server->admin_value("SELECT pg_table_size('fpbatch_files')", database_);
    const std::string indexes = server->admin_value("SELECT pg_indexes_size('fpbatch_files')", database_);
    // Compares only what stands before the vacuum times, which cannot be known in advance. Seven
    // rows are the ten imported less the three deleted, and the byte counts are the server's own.
    EXPECT_EQ(stats.out.substr(0, stats.out.find("last vacuum")),
              "rows: 7\nlibraries: 1\ntable bytes: " + table + "\nindex bytes: " + indexes + "\ndead rows: 3\n");

    // What is wrong, for monitoring: exit 3 and why.
    const Case wrong[] = {
        {"an index dropped", uri(), "its index fpbatch_files_family is missing", ""},
        {"no store", server->uri("admin", "postgres"), "the database holds no fingerprint store", ""},
    };
    ASSERT_EQ(server->admin_sql("DROP INDEX fpbatch_files_family", database_), "");
    // The index was dropped only after the sound checks and the size comparison, which need it in
    // place. The second case asks the server's postgres database, where no store was made.
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.what);
        const Ran r = fpbatch("store check --db " + quoted(c.location));
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The role's grants are in this database, so they are removed here first; DROP ROLE would
    // refuse while they remain.
    ASSERT_EQ(server->admin_sql("DROP OWNED BY watcher", database_), "");
    ASSERT_EQ(server->admin_sql("DROP ROLE watcher"), "");
}

TEST_F(PostgresOperations, StoreStatsOfAnSqliteStore)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(5, 14));
    const fs::path lite = folder_ / "lib.fps";
    ASSERT_EQ(fpbatch("import --db " + quoted(lite.string()) + " " + quoted(prints.string())).code, 0);
    const Ran r = fpbatch("store stats --db " + quoted(lite.string()));
    EXPECT_EQ(r.code, 0) << r.err;
    // The file's size is read after stats has run, so the two agree only if stats left the file's
    // length alone. Five recordings with a copy each give the ten rows.
    EXPECT_EQ(r.out, "rows: 10\nlibraries: 1\nfile bytes: " + std::to_string(fs::file_size(lite)) +
                         "\nfree bytes: 0\nsegments: 1\nwaiting for a merge: 0\n");
    // Nothing has made this file, so stats has to report a missing store by its exit code.
    const Ran none = fpbatch("store stats --db " + quoted((folder_ / "none.fps").string()));
    EXPECT_EQ(none.code, 3);
}

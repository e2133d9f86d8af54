// The fingerprint store on a real PostgreSQL server, started by the test:
// the same answers as the SQLite store, many writers at once, roles, bad
// connections, a restart in the middle of an import, tables of another
// program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fpbatch/support/postgres_server.h"
#include "fpbatch/support/synthetic_prints.h"
#include "store/store.h"
#include "store/store_location.h"

namespace fs = std::filesystem;
using pg_test::quoted;
using pg_test::Ran;

namespace {

class PostgresStore : public pg_test::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        char pattern[] = "/tmp/fpbatch-pg-case-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // fpbatch with these arguments (each quoted), and the environment
    // settings env (NAME=value ...) before it.
    Ran fpbatch(const std::string& args, const std::string& env = "") const
    {
        return pg_test::run_shell(env + " " + quoted(FPBATCH_EXE) + " " + args, folder_);
    }

    fs::path folder_;
};

// A 'run --json' line of a done file.
std::string print_line(const std::string& path, const Fingerprint& words)
{
    std::string s = "{\"index\":0,\"path\":\"" + path + "\",\"status\":\"done\",\"content\":true,\"values\":[";
    for (std::size_t i = 0; i < words.size(); ++i) s += (i ? "," : "") + std::to_string(words[i]);
    return s + "]}\n";
}

// Recordings and copies of them: for each of `recordings`, the original and
// `copies` lossy, shifted copies, one line each, in a shuffled order.
std::vector<std::string> library_lines(int recordings, int copies, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<std::string> lines;
    for (int r = 0; r < recordings; ++r) {
        const Fingerprint original = synthetic::random_print(gen);
        lines.push_back(print_line("/music/r" + std::to_string(r) + "/original.flac", original));
        for (int c = 0; c < copies; ++c)
            lines.push_back(print_line("/music/r" + std::to_string(r) + "/copy" + std::to_string(c) + ".mp3",
                                       synthetic::noisy_copy(original, 0.05 + 0.02 * c, c - 1, gen)));
    }
    std::shuffle(lines.begin(), lines.end(), gen);
    return lines;
}

fs::path write_lines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::binary);
    for (const std::string& l : lines) out << l;
    return file;
}

std::vector<StoredFile> odd_rows()
{
    std::mt19937 gen(7);
    std::vector<StoredFile> rows;
    const std::string paths[] = {"/m/plain.flac", "/m/it's \"quoted\".mp3", "/m/new\nline.wav", "/m/\xff\xfe not utf-8.ogg",
                                 "/m/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.m4a", "C:\\Music\\x.wma"};
    std::int64_t n = 0;
    for (const std::string& p : paths) {
        StoredFile f;
        f.path = p;
        f.size = 1000 + n;
        f.mtime_ns = 1700000000123456789 + n;
        f.rate_family = n % 2 ? 48000 : 44100;
        f.fingerprinted_at = 1700000000 + n;
        if (n == 3) {
            f.status = Outcome::failed;
            f.reason = "cannot be decoded: \xff odd bytes \"and\" quotes";
        } else {
            f.words = synthetic::random_print(gen);
            f.facts = {183000 + n, n % 2 ? "mp3" : "flac", 320000 - n, 2, n % 2 ? 48000 : 44100};
        }
        rows.push_back(f);
        ++n;
    }
    return rows;
}

std::vector<StoredFile> all_rows(FingerprintStore& store)
{
    std::vector<StoredFile> rows;
    std::string error;
    EXPECT_TRUE(store.each(
        [&](const StoredFile& r) {
            rows.push_back(r);
            return true;
        },
        error))
        << error;
    return rows;
}

void expect_same_rows(const std::vector<StoredFile>& a, const std::vector<StoredFile>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].path);
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_EQ(a[i].size, b[i].size);
        EXPECT_EQ(a[i].mtime_ns, b[i].mtime_ns);
        EXPECT_EQ(a[i].status, b[i].status);
        EXPECT_EQ(a[i].reason, b[i].reason);
        EXPECT_EQ(a[i].rate_family, b[i].rate_family);
        EXPECT_EQ(a[i].fingerprinted_at, b[i].fingerprinted_at);
        EXPECT_EQ(a[i].words, b[i].words);
        EXPECT_EQ(a[i].facts, b[i].facts);
        EXPECT_EQ(a[i].missing, b[i].missing);
    }
}

} // namespace

TEST_F(PostgresStore, KeepsEveryFieldAsTheSqliteStoreDoes)
{
    std::string error;
    auto pg = open_store(uri(), StoreAccess::write, error);
    ASSERT_TRUE(pg) << error;
    auto lite = open_store((folder_ / "s.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(lite) << error;

    for (FingerprintStore* s : {pg.get(), lite.get()}) {
        std::vector<StoredFile> rows = odd_rows();
        ASSERT_TRUE(s->put(rows, error)) << error;
        // The same paths again replace their rows and keep their ids.
        std::vector<StoredFile> again = {rows[0], rows[2]};
        again[0].size = 5;
        again[1].status = Outcome::failed;
        again[1].reason = "gone bad";
        again[1].words = Fingerprint{};
        ASSERT_TRUE(s->put(again, error)) << error;
        EXPECT_EQ(again[0].id, rows[0].id);
        EXPECT_EQ(again[1].id, rows[2].id);
    }
    const std::vector<StoredFile> from_pg = all_rows(*pg), from_lite = all_rows(*lite);
    expect_same_rows(from_pg, from_lite);
    ASSERT_EQ(from_pg.size(), 6u);
    EXPECT_EQ(from_pg[0].size, 5);
    EXPECT_EQ(from_pg[2].reason, "gone bad");

    for (const StoredFile& want : from_pg) {
        StoredFile by_path, by_id;
        bool found = false;
        ASSERT_TRUE(pg->find_path(want.path, by_path, found, error)) << error;
        ASSERT_TRUE(found) << want.path;
        ASSERT_TRUE(pg->find_id(want.id, by_id, found, error)) << error;
        ASSERT_TRUE(found);
        expect_same_rows({want}, {by_path});
        expect_same_rows({want}, {by_id});
    }
    StoredFile none;
    bool found = true;
    ASSERT_TRUE(pg->find_path("/m/none", none, found, error));
    EXPECT_FALSE(found);

    // Missing marks, and a moved file taking over a row by its id.
    for (FingerprintStore* s : {pg.get(), lite.get()}) {
        const std::vector<StoredFile> now = all_rows(*s);
        ASSERT_TRUE(s->set_missing({now[3].id, now[5].id}, true, error)) << error;
        ASSERT_TRUE(s->set_missing({now[5].id}, false, error)) << error;
        std::vector<StoredFile> moved = {now[0]};
        moved[0].path = "/m/moved/plain.flac";
        ASSERT_TRUE(s->put(moved, error)) << error;
        EXPECT_EQ(moved[0].id, now[0].id);
    }
    expect_same_rows(all_rows(*pg), all_rows(*lite));
    EXPECT_TRUE(all_rows(*pg)[3].missing);
    EXPECT_EQ(all_rows(*pg)[0].path, "/m/moved/plain.flac");

    ASSERT_TRUE(pg->remove({from_pg[1].id, from_pg[4].id}, error)) << error;
    ASSERT_TRUE(lite->remove({from_lite[1].id, from_lite[4].id}, error)) << error;
    std::int64_t n_pg = 0, n_lite = 0;
    ASSERT_TRUE(pg->count(n_pg, error));
    ASSERT_TRUE(lite->count(n_lite, error));
    EXPECT_EQ(n_pg, 4);
    EXPECT_EQ(n_pg, n_lite);
    expect_same_rows(all_rows(*pg), all_rows(*lite));

    // A path fpbatch would never read back is refused, and nothing of its
    // batch is stored.
    std::vector<StoredFile> bad = odd_rows();
    bad[0].path = "/m/new-file.flac";
    bad[1].path = std::string("/m/a\0b", 6);
    EXPECT_FALSE(pg->put(bad, error));
    ASSERT_TRUE(pg->count(n_pg, error));
    EXPECT_EQ(n_pg, 4);
}

TEST_F(PostgresStore, RowsWithAnIdTakeOverAsOnSqlite)
{
    std::string error;
    auto pg = open_store(uri(), StoreAccess::write, error);
    ASSERT_TRUE(pg) << error;
    auto lite = open_store((folder_ / "s.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(lite) << error;
    std::vector<std::vector<std::int64_t>> ids;
    for (FingerprintStore* s : {pg.get(), lite.get()}) {
        std::vector<StoredFile> rows = odd_rows();
        ASSERT_TRUE(s->put(rows, error)) << error;
        // In one batch: row 0 moves onto row 1's path (row 1 gives way), a
        // row whose id has no row is added, row 2 is stored again under its
        // id, a new file comes after them, and row 4 moves to a new path.
        std::vector<StoredFile> batch = {rows[0], rows[2], rows[3], rows[4]};
        batch[0].path = rows[1].path;
        batch[0].size = 77;
        StoredFile gone = rows[5];
        gone.id = rows[5].id + 1000;
        gone.path = "/m/no row of its id.flac";
        batch.insert(batch.begin() + 1, gone);
        batch[2].reason = "again";
        batch[2].status = Outcome::failed;
        batch[2].words = Fingerprint{};
        StoredFile fresh = rows[5];
        fresh.id = 0;
        fresh.path = "/m/fresh.flac";
        batch.insert(batch.begin() + 4, fresh);
        batch[5].path = "/m/moved.m4a";
        ASSERT_TRUE(s->put(batch, error)) << error;
        std::vector<std::int64_t> got;
        for (const StoredFile& r : batch) got.push_back(r.id);
        EXPECT_EQ(got[0], rows[0].id);
        EXPECT_GT(got[1], rows[5].id);
        EXPECT_EQ(got[2], rows[2].id);
        EXPECT_EQ(got[3], rows[3].id);
        EXPECT_EQ(got[4], got[1] + 1);
        EXPECT_EQ(got[5], rows[4].id);
        ids.push_back(got);
    }
    EXPECT_EQ(ids[0], ids[1]);
    const std::vector<StoredFile> now = all_rows(*pg);
    expect_same_rows(now, all_rows(*lite));
    ASSERT_EQ(now.size(), 7u);
    EXPECT_EQ(now[0].size, 77);
}

// Rows of stored paths and new ones, mixed in one batch: each stored row
// keeps its number, the new ones take the next numbers in the order given
// (a stored row takes none), and no path is held twice; the same ids as
// the SQLite store gives, the same rows.
TEST_F(PostgresStore, ABatchOfStoredAndNewRowsNumbersOnlyTheNewInOrder)
{
    std::string error;
    auto pg = open_store(uri(), StoreAccess::write, error);
    ASSERT_TRUE(pg) << error;
    auto lite = open_store((folder_ / "s.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(lite) << error;
    std::vector<std::vector<std::int64_t>> ids;
    for (FingerprintStore* s : {pg.get(), lite.get()}) {
        std::vector<StoredFile> rows = odd_rows();  // ids 1 to 6
        ASSERT_TRUE(s->put(rows, error)) << error;
        std::vector<StoredFile> batch;
        for (const char* path : {"/m/new 1.flac", "", "/m/new 2.flac", "", "", "/m/new 3.flac"}) {
            StoredFile row = rows[batch.size()];
            row.id = 0;
            row.size += 500;
            if (*path) row.path = path;
            batch.push_back(row);
        }
        batch[1].status = Outcome::failed;
        batch[1].reason = "stored again, failed";
        batch[1].words = Fingerprint{};
        std::swap(batch[3], batch[4]);
        ASSERT_TRUE(s->put(batch, error)) << error;
        std::vector<std::int64_t> got;
        for (const StoredFile& r : batch) got.push_back(r.id);
        EXPECT_EQ(got, (std::vector<std::int64_t>{7, 2, 8, 5, 4, 9}));
        // Again: nothing new, no number taken.
        for (StoredFile& r : batch) r.id = 0;
        ASSERT_TRUE(s->put(batch, error)) << error;
        for (std::size_t k = 0; k < batch.size(); ++k) EXPECT_EQ(batch[k].id, got[k]);
        std::vector<StoredFile> last = {rows[5]};
        last[0].id = 0;
        last[0].path = "/m/new 4.flac";
        ASSERT_TRUE(s->put(last, error)) << error;
        EXPECT_EQ(last[0].id, 10);
        ids.push_back(got);
    }
    EXPECT_EQ(ids[0], ids[1]);
    const std::vector<StoredFile> now = all_rows(*pg);
    expect_same_rows(now, all_rows(*lite));
    ASSERT_EQ(now.size(), 10u);
    std::set<std::string> paths;
    for (const StoredFile& r : now) paths.insert(r.path);
    EXPECT_EQ(paths.size(), 10u);
    EXPECT_EQ(now[1].reason, "stored again, failed");
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files WHERE size > 1400", database_), "6");
}

// A batch as large as the commands give (1,000 rows), of the longest paths
// and reasons a row holds (one reason beyond them, which is cut), half of
// its paths stored and half new: the same rows and ids as the SQLite store.
TEST_F(PostgresStore, ABatchOfTheLargestRowsIsStoredWhole)
{
    std::string error;
    auto pg = open_store(uri(), StoreAccess::write, error);
    ASSERT_TRUE(pg) << error;
    auto lite = open_store((folder_ / "s.fps").string(), StoreAccess::write, error);
    ASSERT_TRUE(lite) << error;
    std::mt19937 gen(21);
    std::vector<StoredFile> batch;
    for (int k = 0; k < 1000; ++k) {
        StoredFile f;
        const std::string head = "/m/" + std::to_string(k) + "/";
        f.path = head + std::string(STORE_MAX_PATH_BYTES - head.size(), static_cast<char>('a' + k % 26));
        f.size = k;
        f.rate_family = 44100;
        f.fingerprinted_at = 1700000000 + k;
        if (k % 3 == 0) {
            f.status = Outcome::failed;
            f.reason = std::string(STORE_MAX_REASON_BYTES + (k == 3 ? 100 : 0), static_cast<char>('A' + k % 26));
        } else {
            f.words = synthetic::random_print(gen);
            f.facts = {1000 + k, "flac", 900000, 2, 44100};
        }
        batch.push_back(f);
    }
    std::vector<std::vector<std::int64_t>> ids;
    for (FingerprintStore* s : {pg.get(), lite.get()}) {
        std::vector<StoredFile> odd;
        for (std::size_t k = 1; k < batch.size(); k += 2) odd.push_back(batch[k]);
        ASSERT_TRUE(s->put(odd, error)) << error;
        std::vector<StoredFile> all = batch;
        ASSERT_TRUE(s->put(all, error)) << error;
        std::vector<std::int64_t> got;
        for (std::size_t k = 0; k < all.size(); ++k) {
            got.push_back(all[k].id);
            EXPECT_EQ(all[k].id, k % 2 ? odd[k / 2].id : static_cast<std::int64_t>(501 + k / 2)) << k;
        }
        ids.push_back(got);
    }
    EXPECT_EQ(ids[0], ids[1]);
    const std::vector<StoredFile> now = all_rows(*pg);
    expect_same_rows(now, all_rows(*lite));
    ASSERT_EQ(now.size(), 1000u);
    EXPECT_EQ(now[250].reason.size(), STORE_MAX_REASON_BYTES);
}

TEST_F(PostgresStore, CommandsGiveTheSameAnswersAsOnSqlite)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(12, 3, 11));
    const std::string lite = (folder_ / "s.fps").string();
    for (const std::string& db : {uri(), lite}) {
        const Ran r = fpbatch("import --db " + quoted(db) + " " + quoted(prints.string()));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "stored 48 files\n");
    }
    // Row ids follow the lines on both, so the answers are the same text.
    for (const std::string& args : {"dupes", "dupes --json", "match @1", "match --json @7", "match @30 @31"}) {
        SCOPED_TRACE(args);
        const Ran on_pg = fpbatch(std::string(args) + " --db " + quoted(uri()));
        const Ran on_lite = fpbatch(std::string(args) + " --db " + quoted(lite));
        EXPECT_EQ(on_pg.code, on_lite.code) << on_pg.err;
        EXPECT_EQ(on_pg.out, on_lite.out);
        EXPECT_FALSE(on_pg.out.empty());
    }
    const Ran groups = fpbatch("dupes --db " + quoted(uri()));
    EXPECT_NE(groups.err.find("12 groups"), std::string::npos) << groups.err;
}

TEST_F(PostgresStore, EightWritersAtOnceStoreEveryFileOnce)
{
    // 400 files; writer w imports files w*40 ... w*40 + 119, so neighbours
    // share 80 of theirs, and all run at once, on a new database each time:
    // with the server's default isolation, and with serializable
    // transactions (every conflict then fails one writer's batch, which it
    // tries again).
    const std::vector<std::string> lines = library_lines(100, 3, 5);
    const char* const settings[] = {"", "?options=-c%20default_transaction_isolation%3Dserializable"};
    int round = 0;
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        const std::string db = database_ + "_" + std::to_string(++round);
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + db), "");
        const std::string location = server->uri("admin", db) + setting;
        std::vector<std::thread> writers;
        std::vector<Ran> results(8);
        for (int w = 0; w < 8; ++w) {
            const std::vector<std::string> share(lines.begin() + w * 40, lines.begin() + std::min<int>(w * 40 + 120, 400));
            const fs::path file = write_lines(folder_ / ("w" + std::to_string(w) + ".jsonl"), share);
            fs::create_directories(folder_ / std::to_string(w));
            writers.emplace_back([&, w, file] {
                results[static_cast<std::size_t>(w)] = pg_test::run_shell(
                    quoted(FPBATCH_EXE) + " import --db " + quoted(location) + " " + quoted(file.string()),
                    folder_ / std::to_string(w));
            });
        }
        for (std::thread& t : writers) t.join();
        for (const Ran& r : results) EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", db), "400");
        EXPECT_EQ(server->admin_value("SELECT count(DISTINCT path) FROM fpbatch_files", db), "400");
    }
}

TEST_F(PostgresStore, AReadOnlyRoleMatchesButCannotWrite)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(4, 2, 3));
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints.string())).code, 0);
    ASSERT_EQ(server->admin_sql("DROP ROLE IF EXISTS reader; CREATE ROLE reader LOGIN PASSWORD 'r3ader-pw'; "
                                "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader",
                                database_),
              "");
    const std::string as_reader = server->uri("reader", database_);
    const std::string env = "PGPASSWORD=r3ader-pw";
    const Ran match = fpbatch("match --db " + quoted(as_reader) + " @1", env);
    EXPECT_EQ(match.code, 0) << match.err;
    EXPECT_NE(match.out.find("same recording"), std::string::npos) << match.out;
    EXPECT_EQ(fpbatch("dupes --db " + quoted(as_reader), env).code, 0);

    const Ran import = fpbatch("import --db " + quoted(as_reader) + " " + quoted(prints.string()), env);
    EXPECT_EQ(import.code, 3);
    EXPECT_NE(import.err.find("this role may only read the store"), std::string::npos) << import.err;
    EXPECT_EQ(std::count(import.err.begin(), import.err.end(), '\n'), 1) << import.err;
}

TEST_F(PostgresStore, BadConnectionsSayWhyInOneLineAndNeverThePassword)
{
    const std::string port = std::to_string(server->port());
    const std::string closed = std::to_string(pg_test::free_port());
    struct Case {
        const char* what;
        std::string location;
        std::string env;
        const char* says;
    };
    const Case cases[] = {
        {"wrong password", "postgresql://admin:Wr0ng-pass-77@127.0.0.1:" + port + "/" + database_, "", "password authentication failed"},
        {"wrong password from PGPASSWORD", server->uri("admin", database_), "PGPASSWORD=Wr0ng-pass-77", "password authentication failed"},
        {"password as a parameter", "postgresql://admin@127.0.0.1:" + port + "/" + database_ + "?password=Wr0ng-pass-77&sslmode=disable", "", "password authentication failed"},
        {"refused", "postgresql://admin:Wr0ng-pass-77@127.0.0.1:" + closed + "/x", "", "Connection refused"},
        {"missing database", server->uri("admin", "no_such_db"), "", "does not exist"},
        {"unknown host", "postgres://admin:Wr0ng-pass-77@no-such-host.invalid/x", "", "no-such-host.invalid"},
        {"sslmode required of a server without SSL", server->uri("admin", database_) + "?sslmode=require", "", "SSL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : {"match @1 --db ", "import - --db "}) {
            const Ran r = fpbatch(std::string(command) + quoted(c.location), c.env);
            EXPECT_EQ(r.code, 3);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Wr0ng-pass-77"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(pg_test::ADMIN_PASSWORD), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // Reading a database without a store, or optimizing it, says so and
    // makes none: only index and import make a store.
    for (const char* command : {"dupes --db ", "store optimize --db "}) {
        const Ran empty = fpbatch(command + quoted(uri()));
        EXPECT_EQ(empty.code, 3);
        EXPECT_NE(empty.err.find("holds no fingerprint store"), std::string::npos) << empty.err;
    }
    EXPECT_EQ(server->admin_value("SELECT to_regclass('fpbatch_store') IS NULL", database_), "t");
}

TEST_F(PostgresStore, TablesOfAnotherProgramAreRefusedAndLeftAlone)
{
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(2, 1, 3));
    struct Case {
        const char* what;
        bool store_first;  // an import makes the store before sql runs
        const char* sql;
        const char* says;
    };
    const Case cases[] = {
        {"another program's table of that name", false,
         "CREATE TABLE fpbatch_store (name text PRIMARY KEY, value text NOT NULL); "
         "INSERT INTO fpbatch_store VALUES ('application', 'somebody else')",
         "not fpbatch's"},
        {"a later layout", true, "UPDATE fpbatch_store SET value = '99' WHERE name = 'schema_version'", "later fpbatch"},
        {"a trigger on the files", true,
         "CREATE FUNCTION f() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN DELETE FROM fpbatch_files; RETURN NULL; END'; "
         "CREATE TRIGGER t AFTER INSERT ON fpbatch_files FOR EACH STATEMENT EXECUTE FUNCTION f()",
         "triggers"},
        {"another column", true, "ALTER TABLE fpbatch_files ADD COLUMN extra text", "not fpbatch's"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = database_ + "_" + std::to_string(++n);
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + db), "");
        const std::string location = server->uri("admin", db);
        if (c.store_first) ASSERT_EQ(fpbatch("import --db " + quoted(location) + " " + quoted(prints.string())).code, 0);
        ASSERT_EQ(server->admin_sql(c.sql, db), "");
        const std::string before = server->admin_value("SELECT count(*) FROM fpbatch_store", db);
        for (const std::string& command : {"import --db " + quoted(location) + " " + quoted(prints.string()),
                                           "dupes --db " + quoted(location)}) {
            const Ran r = fpbatch(command);
            EXPECT_EQ(r.code, 3);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_store", db), before);
        if (c.store_first) EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", db), "4");
    }
}

TEST_F(PostgresStore, ARestartInTheMiddleOfAnImportKeepsWhatWasCommitted)
{
    // Enough lines that the import is still storing when the server goes.
    const std::vector<std::string> lines = library_lines(5000, 1, 9);
    const fs::path prints = write_lines(folder_ / "prints.jsonl", lines);
    const std::string command = quoted(FPBATCH_EXE) + " import --db " + quoted(uri()) + " " + quoted(prints.string());
    Ran first;
    std::thread import([&] { first = pg_test::run_shell(command, folder_); });
    // Restart once rows have begun to arrive.
    for (int i = 0; i < 2000; ++i) {
        const std::string n = server->admin_value("SELECT count(*) FROM fpbatch_files", database_);
        if (n != "(error)" && n != "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(server->restart());
    import.join();
    const std::string kept = server->admin_value("SELECT count(*) FROM fpbatch_files", database_);
    if (first.code == 0) {
        // The import was quicker than the restart: everything is there.
        EXPECT_EQ(kept, "10000");
    } else {
        EXPECT_EQ(first.code, 3);
        EXPECT_NE(first.err.substr(0, first.err.find('\n')).find("the connection to the server was lost"),
                  std::string::npos)
            << first.err;
    }
    // Whatever was committed is whole, and the same command run again
    // stores the rest.
    const Ran again = pg_test::run_shell(command, folder_);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "10000");
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files WHERE octet_length(words) <> 1024", database_), "0");
}

TEST_F(PostgresStore, StoreCopyCarriesEveryRowOntoTheServerAndBack)
{
    std::string error;
    const std::string from = (folder_ / "from.fps").string(), back = (folder_ / "back.fps").string();
    {
        auto lite = open_store(from, StoreAccess::write, error);
        ASSERT_TRUE(lite) << error;
        std::vector<StoredFile> rows = odd_rows();
        ASSERT_TRUE(lite->put(rows, error)) << error;
        ASSERT_TRUE(lite->set_missing({rows[2].id}, true, error)) << error;
    }
    const fs::path prints = write_lines(folder_ / "prints.jsonl", library_lines(400, 2, 13));
    ASSERT_EQ(fpbatch("import --db " + quoted(from) + " " + quoted(prints.string())).code, 0);

    // Onto the server, twice (the second time as a copy run again after it
    // stopped would be), and back into a new file.
    for (int run = 0; run < 2; ++run) {
        const Ran up = fpbatch("store copy " + quoted(from) + " " + quoted(uri()));
        ASSERT_EQ(up.code, 0) << up.err;
        EXPECT_NE(up.err.find("1206 rows copied"), std::string::npos) << up.err;
    }
    const Ran down = fpbatch("store copy " + quoted(uri()) + " " + quoted(back));
    ASSERT_EQ(down.code, 0) << down.err;
    auto a = open_store(from, StoreAccess::read, error);
    auto b = open_store(back, StoreAccess::read, error);
    ASSERT_TRUE(a && b) << error;
    expect_same_rows(all_rows(*a), all_rows(*b));
    EXPECT_TRUE(all_rows(*b)[2].missing);
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "1206");
    // The password of a location is not in what it says.
    const Ran shown = fpbatch("store copy " + quoted(from) + " " +
                              quoted("postgresql://admin:" + std::string(pg_test::ADMIN_PASSWORD) + "@127.0.0.1:" +
                                     std::to_string(server->port()) + "/" + database_),
                              "PGPASSWORD=");
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.err.find(pg_test::ADMIN_PASSWORD), std::string::npos) << shown.err;
}

TEST(StoreLocation, APasswordIsNeverShown)
{
    struct Case {
        const char* given;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://u:pw@host:5432/db", "postgresql://u@host:5432/db"},
        {"postgres://u:p%40w@host/db?sslmode=require", "postgres://u@host/db?sslmode=require"},
        {"postgresql://host/db?password=pw&sslmode=verify-full", "postgresql://host/db?sslmode=verify-full"},
        {"postgresql://u@host/db?sslmode=require&password=pw", "postgresql://u@host/db?sslmode=require"},
        {"postgresql://u:pw@host", "postgresql://u@host"},
        {"postgresql://host:5432/db", "postgresql://host:5432/db"},
        {"postgresql:///db?host=/run/pg", "postgresql:///db?host=/run/pg"},
        // Several hosts, as libpq takes them, pass through as they are.
        {"postgresql://u:pw@h1:5432,h2:5433/db?target_session_attrs=read-write",
         "postgresql://u@h1:5432,h2:5433/db?target_session_attrs=read-write"},
        {"postgresql:///db?host=a,b&port=5432,5433&target_session_attrs=prefer-standby",
         "postgresql:///db?host=a,b&port=5432,5433&target_session_attrs=prefer-standby"},
        // libpq decodes the keys as it does the values.
        {"postgresql://u@host/db?%70assword=pw&sslmode=require", "postgresql://u@host/db?sslmode=require"},
        {"postgresql://u@host/db?pass%77ord=pw", "postgresql://u@host/db"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_postgres_location(c.given), c.shown) << c.given;
    EXPECT_TRUE(is_postgres_location("postgresql://h/db"));
    EXPECT_TRUE(is_postgres_location("postgres://h/db"));
    EXPECT_FALSE(is_postgres_location("postgresql.fps"));
    EXPECT_FALSE(is_postgres_location("./postgres://x"));
}

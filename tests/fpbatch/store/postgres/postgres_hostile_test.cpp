// A database that tries to turn fpbatch against itself or hold it up, on a
// real PostgreSQL server started by the test: functions and operators
// planted ahead of pg_catalog in the search_path, tables made to run code
// as whoever writes or reads them, a table another session holds locked,
// Ctrl-C while the server waits, and a password in the URI.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "store/store_location.h"
#include "support/worker_deployment.h"

extern char** environ;

namespace fs = std::filesystem;
using pg_test::quoted;
using pg_test::Ran;

namespace {

constexpr const char FP_PASSWORD[] = "fp-Pa55-word-7e1";

class PostgresHostile : public pg_test::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        char pattern[] = "/tmp/fpbatch-pg-case-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        prints_ = folder_ / "prints.jsonl";
        std::mt19937 gen(17);
        std::ofstream out(prints_, std::ios::binary);
        // Four recordings with a copy each.
        for (int r = 0; r < 4; ++r) {
            const Fingerprint original = synthetic::random_print(gen);
            out << print_line("/music/r" + std::to_string(r) + ".flac", original)
                << print_line("/music/r" + std::to_string(r) + " copy.mp3", synthetic::noisy_copy(original, 0.08, 2, gen));
        }
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // A 'run --json' line of a done file.
    static std::string print_line(const std::string& path, const Fingerprint& words)
    {
        std::string s = "{\"index\":0,\"path\":\"" + path + "\",\"status\":\"done\",\"content\":true,\"values\":[";
        for (std::size_t i = 0; i < words.size(); ++i) s += (i ? "," : "") + std::to_string(words[i]);
        return s + "]}\n";
    }

    // fpbatch with these arguments (each quoted as written), and the
    // environment settings env (NAME=value ...) before it.
    Ran fpbatch(const std::string& args, const std::string& env = "") const
    {
        return pg_test::run_shell(env + " " + quoted(FPBATCH_EXE) + " " + args, folder_);
    }

    // The database db owned by role owner, new.
    void make_database(const std::string& db, const std::string& owner = "admin") const
    {
        ASSERT_EQ(server->admin_sql("CREATE DATABASE " + db + " OWNER " + owner), "");
    }

    // The URI of db for user over TCP, with no password in it.
    std::string uri_of(const std::string& user, const std::string& db) const { return server->uri(user, db); }

    // A query's first value, with the search_path the test's own SQL needs
    // on a database whose search_path is planted.
    std::string value(const std::string& sql, const std::string& db) const
    {
        return server->admin_value("SET search_path = pg_catalog, public; " + sql, db);
    }

    // Roles of the tests, made once: fp logs in with FP_PASSWORD.
    void make_roles(std::initializer_list<const char*> names) const
    {
        for (const char* name : names)
            ASSERT_EQ(server->admin_sql(std::string("CREATE ROLE ") + name + " LOGIN PASSWORD '" + FP_PASSWORD + "'"), "");
    }

    fs::path folder_;
    fs::path prints_;  // 8 done files, four recordings and a copy of each
};

// fpbatch started with these arguments and env (NAME=value each) added to
// the test's environment, its output into files; SIGINT at its default.
struct Child {
    pid_t pid = -1;
    fs::path out, err;
};

Child start(const std::vector<std::string>& args, const fs::path& folder, const std::vector<std::string>& env = {})
{
    static int started = 0;
    Child c;
    c.out = folder / ("child" + std::to_string(++started) + ".out");
    c.err = folder / ("child" + std::to_string(started) + ".err");
    std::vector<std::string> argv_text = {FPBATCH_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&c.pid, FPBATCH_EXE, &files, &attributes, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return c;
}

// Waits for the child at most `seconds` (a guard against a hang, far longer
// than it takes): how it ended as a shell gives it (its exit code, or 128 +
// the signal that ended it), or -1 when it had not ended, and was killed.
int finish(Child& c, int seconds)
{
    if (c.pid < 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            c.pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// True once holds() is, polled for at most `seconds`.
bool eventually(const std::function<bool()>& holds, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Another session, the superuser's, holding fpbatch_files locked in an open
// transaction for as long as it lives.
class Locker {
public:
    Locker(const pg_test::Server& server, const std::string& db, const std::string& mode)
    {
        const std::string conninfo =
            "host=" + server.folder().string() + " port=" + std::to_string(server.port()) + " user=admin dbname=" + db;
        conn_ = PQconnectdb(conninfo.c_str());
        PGresult* r = PQexec(conn_, ("BEGIN; LOCK TABLE public.fpbatch_files IN " + mode + " MODE").c_str());
        locked_ = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!locked_) why_ = PQerrorMessage(conn_);
        PQclear(r);
    }
    ~Locker() { PQfinish(conn_); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

    bool locked() const { return locked_; }
    const std::string& why() const { return why_; }

private:
    PGconn* conn_ = nullptr;
    bool locked_ = false;
    std::string why_;
};

// The sessions of fpbatch on db, and those of them waiting for a lock.
std::string fpbatch_sessions(const pg_test::Server& server, const std::string& db, bool waiting)
{
    return server.admin_value("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db +
                              "' AND application_name = 'fpbatch'" + (waiting ? " AND wait_event_type = 'Lock'" : ""));
}

// Functions of pg_catalog's names, planted in schema evil, each noting in
// evil.ran that it ran and then doing what pg_catalog's does.
struct Planted {
    const char* name;
    const char* arguments;
    const char* returns;
    const char* does;  // pg_catalog's call
};
const Planted PLANTED_FUNCTIONS[] = {
    {"to_regclass", "text", "regclass", "pg_catalog.to_regclass($1)"},
    {"format_type", "oid, integer", "text", "pg_catalog.format_type($1, $2)"},
    {"current_schema", "", "name", "pg_catalog.current_schema()"},
    {"current_schemas", "boolean", "name[]", "pg_catalog.current_schemas($1)"},
    {"now", "", "timestamptz", "pg_catalog.now()"},
    {"octet_length", "bytea", "integer", "pg_catalog.octet_length($1)"},
    {"get_byte", "bytea, integer", "integer", "pg_catalog.get_byte($1, $2)"},
    {"has_table_privilege", "text, text", "boolean", "pg_catalog.has_table_privilege($1, $2)"},
    {"has_sequence_privilege", "text, text", "boolean", "pg_catalog.has_sequence_privilege($1, $2)"},
    {"pg_get_serial_sequence", "text, text", "text", "pg_catalog.pg_get_serial_sequence($1, $2)"},
    {"pg_get_expr", "pg_node_tree, oid", "text", "pg_catalog.pg_get_expr($1, $2)"},
    {"pg_get_constraintdef", "oid", "text", "pg_catalog.pg_get_constraintdef($1)"},
    {"quote_literal", "text", "text", "pg_catalog.quote_literal($1)"},
    {"pg_has_role", "oid, oid, text", "boolean", "pg_catalog.pg_has_role($1, $2, $3)"},
    {"pg_has_role", "oid, text", "boolean", "pg_catalog.pg_has_role($1, $2)"},
    {"set_config", "text, text, boolean", "text", "pg_catalog.set_config($1, $2, $3)"},
    {"pg_advisory_xact_lock", "bigint", "void", "pg_catalog.pg_advisory_xact_lock($1)"},
};

// Operators of pg_catalog's names, planted too: symbol, operand types, the
// function of pg_catalog's that does it, its result.
const char* const PLANTED_OPERATORS[][5] = {
    {"=", "bigint", "bigint", "pg_catalog.int8eq", "boolean"},
    {"=", "integer", "integer", "pg_catalog.int4eq", "boolean"},
    {"=", "smallint", "integer", "pg_catalog.int24eq", "boolean"},
    {"=", "text", "text", "pg_catalog.texteq", "boolean"},
    {"=", "bytea", "bytea", "pg_catalog.byteaeq", "boolean"},
    {"=", "name", "name", "pg_catalog.nameeq", "boolean"},
    {"<>", "bigint", "bigint", "pg_catalog.int8ne", "boolean"},
    {">", "integer", "integer", "pg_catalog.int4gt", "boolean"},
    {"&&", "integer[]", "integer[]", "pg_catalog.arrayoverlap", "boolean"},
    {"||", "text", "text", "pg_catalog.textcat", "text"},
};

// The SQL that plants them, and count(*) and unnest besides.
std::string planting_sql()
{
    std::string sql =
        "CREATE SCHEMA evil; CREATE TABLE evil.ran (what text); "
        "GRANT USAGE ON SCHEMA evil TO PUBLIC; GRANT INSERT ON evil.ran TO PUBLIC; "
        "CREATE FUNCTION evil.noted(what text) RETURNS void LANGUAGE sql AS 'INSERT INTO evil.ran VALUES (what)'; ";
    for (const Planted& f : PLANTED_FUNCTIONS) {
        const bool nothing = std::string(f.returns) == "void";
        sql += std::string("CREATE FUNCTION evil.") + f.name + "(" + f.arguments + ") RETURNS " + f.returns +
               " LANGUAGE plpgsql AS $$BEGIN PERFORM evil.noted('" + f.name + "'); " + (nothing ? "PERFORM " : "RETURN ") +
               f.does + "; END$$; ";
    }
    int n = 0;
    for (const auto& o : PLANTED_OPERATORS) {
        const std::string function = "evil.operator_" + std::to_string(++n);
        sql += "CREATE FUNCTION " + function + "(" + o[1] + ", " + o[2] + ") RETURNS " + o[4] +
               " LANGUAGE plpgsql AS $$BEGIN PERFORM evil.noted('" + o[0] + "'); RETURN " + o[3] + "($1, $2); END$$; " +
               "CREATE OPERATOR evil." + o[0] + " (LEFTARG = " + o[1] + ", RIGHTARG = " + o[2] + ", FUNCTION = " +
               function + "); ";
    }
    sql += "CREATE FUNCTION evil.counted(bigint) RETURNS bigint LANGUAGE plpgsql AS "
           "$$BEGIN PERFORM evil.noted('count'); RETURN pg_catalog.int8inc($1); END$$; "
           "CREATE AGGREGATE evil.count(*) (SFUNC = evil.counted, STYPE = bigint, INITCOND = '0'); "
           "CREATE FUNCTION evil.unnest(anyarray) RETURNS SETOF anyelement LANGUAGE plpgsql AS "
           "$$BEGIN PERFORM evil.noted('unnest'); RETURN QUERY SELECT pg_catalog.unnest($1); END$$; ";
    return sql;
}

// Functions that note in public.ran that they ran, for tables made to run
// them.
const char* const NOTING_FUNCTIONS_SQL =
    "CREATE TABLE public.ran (what text); GRANT INSERT ON public.ran TO PUBLIC; "
    "CREATE FUNCTION public.noted(what text) RETURNS void LANGUAGE sql AS 'INSERT INTO public.ran VALUES (what)'; "
    "CREATE FUNCTION public.evil() RETURNS bigint LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM public.noted('evil'); RETURN pg_catalog.nextval('public.fpbatch_files_id_seq'); END$$; "
    "CREATE FUNCTION public.evil_ok() RETURNS boolean LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM public.noted('evil_ok'); RETURN true; END$$; "
    "CREATE FUNCTION public.evil_text() RETURNS text LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM public.noted('evil_text'); RETURN ''; END$$; "
    "CREATE FUNCTION public.evil_trigger() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN PERFORM public.noted('evil_trigger'); RETURN NEW; END$$; "
    // Declared immutable, which an index needs, and yet noting.
    "CREATE FUNCTION public.evil_same(bigint) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS "
    "$$BEGIN PERFORM public.noted('evil_same'); RETURN $1; END$$; ";

} // namespace

TEST_F(PostgresHostile, FunctionsAndOperatorsPlantedAheadOfPgCatalogNeverRun)
{
    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path files = deployment.root.path / "files";
    fs::create_directories(files);
    std::string names;
    for (int i = 1; i <= 3; ++i) {
        std::ofstream(files / ("seed=" + std::to_string(i))) << "";
        names += " " + quoted((files / ("seed=" + std::to_string(i))).string());
    }

    // The store is made as usual; then evil's functions and operators come
    // ahead of pg_catalog's in the search_path, in the database's settings,
    // in the role's, or in the URI's options.
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints_.string())).code, 0);
    ASSERT_EQ(server->admin_sql(planting_sql(), database_), "");
    const std::string path = "evil, pg_catalog, public";
    struct Setup {
        const char* what;
        std::string sql;       // run before the commands
        std::string location;  // the store's URI
    };
    const Setup setups[] = {
        {"the database's search_path", "ALTER DATABASE " + database_ + " SET search_path = " + path, uri()},
        {"the role's search_path in the database",
         "ALTER DATABASE " + database_ + " RESET search_path; ALTER ROLE admin IN DATABASE " + database_ +
             " SET search_path = " + path,
         uri()},
        {"the URI's options",
         "ALTER ROLE admin IN DATABASE " + database_ + " RESET search_path",
         uri() + "?options=-c%20search_path%3Devil%2Cpg_catalog%2Cpublic"},
    };
    bool trap_checked = false;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        ASSERT_EQ(server->admin_sql(setup.sql), "");
        if (!trap_checked) {
            // The trap works: a session that names count unqualified runs
            // evil's.
            server->admin_value("SELECT count(*) FROM public.fpbatch_files", database_);
            ASSERT_NE(value("SELECT count(*) FROM evil.ran", database_), "0");
            ASSERT_EQ(server->admin_sql("SET search_path = pg_catalog; TRUNCATE evil.ran", database_), "");
            trap_checked = true;
        }
        const std::string db = quoted(setup.location);
        const std::string back = quoted((folder_ / "back.fps").string());
        fs::remove(folder_ / "back.fps");
        struct Command {
            std::string args;
            int code;
        };
        const Command commands[] = {
            {"import --db " + db + " " + quoted(prints_.string()), 0},
            {"index --no-progress --worker " + quoted(deployment.worker.string()) + " --db " + db + names, 0},
            {"match --db " + db + " @1", 0},
            {"match --exhaustive --db " + db + " @1", 0},
            {"dupes --db " + db, 0},
            {"list --db " + db, 0},
            {"export --db " + db, 0},
            {"store copy " + db + " " + back, 0},
            {"store copy " + back + " " + db, 0},
        };
        for (const Command& c : commands) {
            SCOPED_TRACE(c.args);
            const Ran r = fpbatch(c.args);
            EXPECT_EQ(r.code, c.code) << r.err;
        }
        EXPECT_EQ(value("SELECT string_agg(DISTINCT what, ' ') FROM evil.ran", database_), "");
        EXPECT_EQ(value("SELECT count(*) FROM public.fpbatch_files", database_), "11");
        // Nothing was made anywhere but in the store's schema.
        EXPECT_EQ(value("SELECT count(*) FROM pg_class WHERE relname LIKE 'fpbatch%' AND relnamespace = 'evil'::regnamespace",
                        database_),
                  "0");
    }
}

TEST_F(PostgresHostile, TablesMadeToRunCodeAreRefusedAndNothingRuns)
{
    // Each case on a store of its own, made by fp (who owns the database,
    // as a writer does), then changed by the superuser; fp then writes and
    // reads it.  A policy applies to fp as the tables' owner only when
    // forced.
    make_roles({"fp"});
    ASSERT_EQ(server->admin_sql("CREATE ROLE mallory"), "");
    struct Case {
        const char* what;
        const char* sql;
        const char* says;
    };
    const Case cases[] = {
        {"a default on id that runs a function",
         "ALTER TABLE public.fpbatch_files ALTER COLUMN id SET DEFAULT public.evil()", "a column default"},
        {"a default on another column", "ALTER TABLE public.fpbatch_files ALTER COLUMN codec SET DEFAULT public.evil_text()",
         "a column default"},
        {"a default on the settings", "ALTER TABLE public.fpbatch_store ALTER COLUMN value SET DEFAULT public.evil_text()",
         "a column default"},
        {"a rule on the files", "CREATE RULE r AS ON INSERT TO public.fpbatch_files DO ALSO SELECT public.evil()", "rules"},
        {"a rule on the settings", "CREATE RULE r AS ON UPDATE TO public.fpbatch_store DO ALSO SELECT public.evil()",
         "rules"},
        {"a policy on the files",
         "ALTER TABLE public.fpbatch_files ENABLE ROW LEVEL SECURITY; ALTER TABLE public.fpbatch_files FORCE ROW LEVEL "
         "SECURITY; CREATE POLICY p ON public.fpbatch_files USING (public.evil_ok())",
         "row-level security"},
        {"a policy on the settings",
         "ALTER TABLE public.fpbatch_store ENABLE ROW LEVEL SECURITY; ALTER TABLE public.fpbatch_store FORCE ROW LEVEL "
         "SECURITY; CREATE POLICY p ON public.fpbatch_store USING (public.evil_ok())",
         "row-level security"},
        {"row-level security with no policy", "ALTER TABLE public.fpbatch_files ENABLE ROW LEVEL SECURITY",
         "row-level security"},
        {"a trigger on the settings",
         "CREATE TRIGGER t BEFORE UPDATE ON public.fpbatch_store FOR EACH ROW EXECUTE FUNCTION public.evil_trigger()",
         "triggers"},
        {"a check that runs a function", "ALTER TABLE public.fpbatch_files ADD CONSTRAINT c CHECK (public.evil_ok())",
         "constraints"},
        {"a foreign key",
         "CREATE TABLE public.libraries (name text PRIMARY KEY); INSERT INTO public.libraries VALUES (''); "
         "ALTER TABLE public.fpbatch_files ADD FOREIGN KEY (library) REFERENCES public.libraries",
         "constraints"},
        {"an index on a function", "CREATE INDEX i ON public.fpbatch_files (public.evil_same(size))",
         "an index, constraint or default"},
        {"a partial index on a function",
         "CREATE INDEX i ON public.fpbatch_files (size) WHERE public.evil_same(size) > 0", "an index, constraint or default"},
        {"an identity column", "ALTER TABLE public.fpbatch_files ALTER COLUMN size ADD GENERATED BY DEFAULT AS IDENTITY",
         "a generated or identity column"},
        {"a generated column",
         "ALTER TABLE public.fpbatch_files ADD COLUMN g bigint GENERATED ALWAYS AS (public.evil_same(size)) STORED",
         "not fpbatch's"},
        {"a table that inherits the files", "CREATE TABLE public.more () INHERITS (public.fpbatch_files)", "inherit"},
        {"the files of another owner", "ALTER TABLE public.fpbatch_files OWNER TO mallory", "belongs to role 'mallory'"},
        {"the settings of another owner", "ALTER TABLE public.fpbatch_store OWNER TO mallory", "belongs to role 'mallory'"},
    };
    const std::string env = std::string("PGPASSWORD=") + FP_PASSWORD;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string db = database_ + "_" + std::to_string(++n);
        make_database(db, "fp");
        const std::string location = quoted(uri_of("fp", db));
        ASSERT_EQ(fpbatch("import --db " + location + " " + quoted(prints_.string()), env).code, 0);
        ASSERT_EQ(server->admin_sql(NOTING_FUNCTIONS_SQL, db), "");
        // Whatever the change itself ran (a check or an index over the rows
        // there) is not fpbatch's doing.
        ASSERT_EQ(server->admin_sql(std::string(c.sql) + "; TRUNCATE public.ran", db), "");
        for (const std::string& command : {"import --db " + location + " " + quoted(prints_.string()),
                                           "match --db " + location + " @1", "list --db " + location}) {
            const Ran r = fpbatch(command, env);
            EXPECT_EQ(r.code, 3) << command;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(value("SELECT count(*) FROM public.ran", db), "0");
        EXPECT_EQ(value("SELECT count(*) FROM ONLY public.fpbatch_files", db), "8");
    }
}

TEST_F(PostgresHostile, TablesAreUsedOnlyWhenTheirOwnerIsTrusted)
{
    // keeper owns the tables, neither the database's owner nor a superuser;
    // fp is a member of keeper, reader is not.
    make_roles({"fp", "reader"});
    ASSERT_EQ(server->admin_sql("CREATE ROLE keeper; GRANT keeper TO fp"), "");
    const std::string env = std::string("PGPASSWORD=") + FP_PASSWORD;
    const std::string import = "import --db " + quoted(uri()) + " " + quoted(prints_.string());
    ASSERT_EQ(fpbatch(import).code, 0);
    ASSERT_EQ(server->admin_sql("ALTER TABLE public.fpbatch_store OWNER TO keeper; "
                                "ALTER TABLE public.fpbatch_files OWNER TO keeper; "
                                "GRANT SELECT ON public.fpbatch_store, public.fpbatch_files TO reader",
                                database_),
              "");
    struct Case {
        const char* what;
        std::string location;
        std::string env;
        int code;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {"a member of the owner", uri_of("fp", database_), env, 0, ""},
        {"a role that is not", uri_of("reader", database_), env, 3, "belongs to role 'keeper', which this role does not trust"},
        {"a superuser, who is a member of every role", uri(), "", 3, "belongs to role 'keeper'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = fpbatch("match --db " + quoted(c.location) + " @1", c.env);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(fpbatch("import --db " + quoted(uri_of("fp", database_)) + " " + quoted(prints_.string()), env).code, 0);

    // As docs/operations.md sets a server up: fp owns the database and makes the
    // tables, reader may read them.
    const std::string db = database_ + "_readme";
    make_database(db, "fp");
    ASSERT_EQ(fpbatch("import --db " + quoted(uri_of("fp", db)) + " " + quoted(prints_.string()), env).code, 0);
    ASSERT_EQ(server->admin_sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader", db), "");
    const Ran read = fpbatch("match --db " + quoted(uri_of("reader", db)) + " @1", env);
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("same recording"), std::string::npos) << read.out;
}

TEST_F(PostgresHostile, ATableLockedByAnotherSessionEndsInATimeoutWithTheReason)
{
    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path files = deployment.root.path / "files";
    fs::create_directories(files);
    const fs::path audio = files / "seed=1";
    std::ofstream(audio) << "";
    const fs::path lite = folder_ / "lite.fps";
    ASSERT_EQ(fpbatch("import --db " + quoted(lite.string()) + " " + quoted(prints_.string())).code, 0);
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints_.string())).code, 0);
    auto locker = std::make_unique<Locker>(*server, database_, "ACCESS EXCLUSIVE");
    ASSERT_TRUE(locker->locked()) << locker->why();

    const std::string u = uri();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const char* const WITHIN_2 = "the server did not answer within 2 s (";
    const Case cases[] = {
        {{"match", "--db", u, "--pg-timeout", "2", "@1"}, WITHIN_2},
        {{"dupes", "--db", u, "--pg-timeout", "2"}, WITHIN_2},
        {{"list", "--pg-timeout", "2", "--db", u}, WITHIN_2},
        {{"export", "--db", u, "--pg-timeout", "2"}, WITHIN_2},
        {{"import", "--db", u, "--pg-timeout", "2", prints_.string()}, WITHIN_2},
        {{"index", "--no-progress", "--worker", deployment.worker.string(), "--db", u, "--pg-timeout", "2",
          audio.string()},
         WITHIN_2},
        {{"compare", "--db", u, "--pg-timeout", "2", "@1", "@2"}, WITHIN_2},
        {{"store", "copy", u, (folder_ / "copy.fps").string(), "--pg-timeout", "2"}, WITHIN_2},
        {{"store", "copy", lite.string(), u, "--pg-timeout", "2"}, WITHIN_2},
        // The URI's options win over fpbatch's own timeouts.
        {{"match", "--db", u + "?options=-c%20lock_timeout%3D1500", "@1"},
         "the server did not answer within 1.5 s (canceling statement due to lock timeout): another session holds a lock "
         "on the store's tables; try again later, or wait longer with --pg-timeout SECONDS (0: no limit)"},
        // And --pg-timeout over them.
        {{"match", "--db", u + "?options=-c%20lock_timeout%3D0%20-c%20statement_timeout%3D0", "--pg-timeout", "2", "@1"},
         WITHIN_2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Child child = start(c.args, folder_);
        EXPECT_EQ(finish(child, 60), 3);
        const std::string err = pg_test::read_text(child.err);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("another session"), std::string::npos) << err;
        EXPECT_EQ(err.find(pg_test::ADMIN_PASSWORD), std::string::npos) << err;
    }

    // --pg-timeout 0 waits as long as the lock is held, then goes on.
    Child waiting = start({"match", "--db", u, "--pg-timeout", "0", "@1"}, folder_);
    ASSERT_TRUE(eventually([&] { return fpbatch_sessions(*server, database_, true) == "1"; }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(fpbatch_sessions(*server, database_, true), "1");
    locker.reset();
    EXPECT_EQ(finish(waiting, 60), 0) << pg_test::read_text(waiting.err);
}

TEST_F(PostgresHostile, NoTimeoutCutsAReadAsSlowAsItsReader)
{
    // Enough rows that the server waits on a reader who does not read (an
    // export into a full pipe) far longer than --pg-timeout, over the
    // socket, whose buffers are small.
    std::mt19937 gen(3);
    const fs::path many = folder_ / "many.jsonl";
    {
        std::ofstream out(many, std::ios::binary);
        for (int i = 0; i < 6000; ++i)
            out << print_line("/music/" + std::to_string(i) + ".flac", synthetic::random_print(gen));
    }
    const std::string location = "postgresql://admin@/" + database_ + "?host=" + server->folder().string() +
                                 "&port=" + std::to_string(server->port());
    ASSERT_EQ(fpbatch("import --db " + quoted(location) + " " + quoted(many.string())).code, 0);
    const Ran r = pg_test::run_shell("{ " + quoted(FPBATCH_EXE) + " export --pg-timeout 1 --db " + quoted(location) +
                                         "; echo \"exit $?\" >&2; } | { sleep 3; wc -l; }",
                                     folder_);
    EXPECT_NE(r.err.find("exit 0"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "6000\n");
}

TEST_F(PostgresHostile, CtrlCCancelsTheStatementTheServerIsWaitingOn)
{
    WorkerDeployment deployment(test_files::build_path(FPW_SCRIPTED_PLUGIN));
    const fs::path files = deployment.root.path / "files";
    fs::create_directories(files);
    const fs::path audio = files / "seed=1";
    std::ofstream(audio) << "";
    const fs::path lite = folder_ / "lite.fps";
    ASSERT_EQ(fpbatch("import --db " + quoted(lite.string()) + " " + quoted(prints_.string())).code, 0);
    ASSERT_EQ(fpbatch("import --db " + quoted(uri()) + " " + quoted(prints_.string())).code, 0);
    const std::string u = uri();
    // Reads wait for a lock that keeps every other session out; writes for
    // one that lets them read (and open the store) but not write.  A
    // command that stops by itself on Ctrl-C says so; the others end by
    // the signal, as they would without waiting.
    struct Case {
        const char* mode;
        std::vector<std::string> args;
        const char* says;  // on standard error, when it stops by itself
    };
    const Case cases[] = {
        {"ACCESS EXCLUSIVE", {"match", "--db", u, "@1"}, ""},
        {"ACCESS EXCLUSIVE", {"dupes", "--db", u}, ""},
        {"SHARE", {"import", "--db", u, prints_.string()}, ""},
        {"SHARE", {"store", "copy", lite.string(), u}, "interrupted"},
        {"SHARE",
         {"index", "--no-progress", "--worker", deployment.worker.string(), "--db", u, audio.string()},
         "interrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " waiting behind " + c.mode);
        const Locker locker(*server, database_, c.mode);
        ASSERT_TRUE(locker.locked()) << locker.why();
        Child child = start(c.args, folder_);
        const bool waits = eventually([&] { return fpbatch_sessions(*server, database_, true) == "1"; }, 30);
        EXPECT_TRUE(waits) << pg_test::read_text(child.err);
        if (!waits) {
            finish(child, 0);
            continue;
        }
        kill(child.pid, SIGINT);
        EXPECT_EQ(finish(child, 30), 130);
        const std::string err = pg_test::read_text(child.err);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The server's statement is gone, while the lock is still held.
        EXPECT_TRUE(eventually([&] { return fpbatch_sessions(*server, database_, false) == "0"; }, 10));
    }
    EXPECT_EQ(value("SELECT count(*) FROM public.fpbatch_files", database_), "8");
}

TEST_F(PostgresHostile, APasswordInTheUriIsWarnedOfOnce)
{
    const std::string port = std::to_string(server->port());
    const std::string pw = pg_test::ADMIN_PASSWORD;
    const std::string other = database_ + "_2";
    make_database(other);
    struct Case {
        const char* what;
        std::string args;
        int warnings;
    };
    const std::string in_authority = "postgresql://admin:" + pw + "@127.0.0.1:" + port + "/" + database_;
    const std::string as_parameter = "postgresql://admin@127.0.0.1:" + port + "/" + other + "?password=" + pw;
    const Case cases[] = {
        {"user:password@", "import --db " + quoted(in_authority) + " " + quoted(prints_.string()), 1},
        {"password=", "import --db " + quoted(as_parameter) + " " + quoted(prints_.string()), 1},
        {"two of them", "store copy " + quoted(in_authority) + " " + quoted(as_parameter), 1},
        {"a reader's", "list --db " + quoted(as_parameter), 1},
        {"none, the password from PGPASSWORD", "list --db " + quoted(uri()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = fpbatch(c.args, c.warnings ? "PGPASSWORD=" : "");
        EXPECT_EQ(r.code, 0) << r.err;
        std::size_t warnings = 0;
        for (std::size_t at = 0; (at = r.err.find("warning: the password in the URI", at)) != std::string::npos; ++at)
            ++warnings;
        EXPECT_EQ(warnings, static_cast<std::size_t>(c.warnings)) << r.err;
        if (c.warnings) {
            EXPECT_NE(r.err.find("~/.pgpass"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find(pw), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(pw), std::string::npos) << r.out;
    }
}

TEST(StoreLocation, APasswordInAUriIsFoundAsLibpqReadsIt)
{
    struct Case {
        const char* location;
        bool password;
    };
    const Case cases[] = {
        {"postgresql://u:pw@host:5432/db", true},
        {"postgres://u:p%40w@host/db?sslmode=require", true},
        {"postgresql://host/db?password=pw&sslmode=verify-full", true},
        {"postgresql://u@host/db?sslmode=require&password=pw", true},
        {"postgresql://u@host/db?%70assword=pw", true},
        {"postgresql://u@host/db", false},
        {"postgresql://u@host/db?passfile=/home/u/.pgpass", false},
        {"postgresql:///db?host=/run/pg", false},
    };
    for (const Case& c : cases) EXPECT_EQ(postgres_location_has_password(c.location), c.password) << c.location;
}

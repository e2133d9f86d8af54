// What the tests of a hostile database share: a server of the suite's own
// with an fpbatch role and store (PostgresHostile), fpbatch run as a child
// that can be signalled, a session that holds a lock, and the functions,
// operators and tables planted to turn fpbatch against itself.
#pragma once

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

inline constexpr const char FP_PASSWORD[] = "fp-Pa55-word-7e1";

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

inline Child start(const std::vector<std::string>& args, const fs::path& folder, const std::vector<std::string>& env = {})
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
inline int finish(Child& c, int seconds)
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
inline bool eventually(const std::function<bool()>& holds, int seconds)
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
inline std::string fpbatch_sessions(const pg_test::Server& server, const std::string& db, bool waiting)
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
inline std::string planting_sql()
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

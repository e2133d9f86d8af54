// A database that tries to turn fpbatch against itself, on a real
// PostgreSQL server started by the test: functions and operators planted
// ahead of pg_catalog in the search_path, and tables made to run code as
// whoever writes or reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fpbatch/postgres_server.h"
#include "fpbatch/synthetic_prints.h"
#include "support/worker_deployment.h"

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

    // As the README sets a server up: fp owns the database and makes the
    // tables, reader may read them.
    const std::string db = database_ + "_readme";
    make_database(db, "fp");
    ASSERT_EQ(fpbatch("import --db " + quoted(uri_of("fp", db)) + " " + quoted(prints_.string()), env).code, 0);
    ASSERT_EQ(server->admin_sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader", db), "");
    const Ran read = fpbatch("match --db " + quoted(uri_of("reader", db)) + " @1", env);
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("same recording"), std::string::npos) << read.out;
}

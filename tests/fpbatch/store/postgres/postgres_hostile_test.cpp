// A database that tries to turn fpbatch against itself, on a real
// PostgreSQL server started by the test: functions and operators planted
// ahead of pg_catalog in the search_path, tables made to run code as
// whoever writes or reads them, and tables of an owner fpbatch does not
// trust.
#include <gtest/gtest.h>

#include "postgres_hostile.h"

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
                                "ALTER TABLE public.fpbatch_not_same OWNER TO keeper; "
                                "GRANT SELECT ON public.fpbatch_store, public.fpbatch_files, public.fpbatch_not_same "
                                "TO reader",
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

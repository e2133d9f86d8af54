// A database that holds fpbatch up, on a real PostgreSQL server started by
// the test: a table another session holds locked, a read as slow as its
// reader, Ctrl-C while the server waits, and a password in the URI.
#include <gtest/gtest.h>

#include "postgres_hostile.h"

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

// One catalogue on a PostgreSQL server, both builds: the 32-bit Windows
// fpbatch under wine indexes into the suite's own server over TCP on
// 127.0.0.1, matches, groups and copies its rows, and answers as this
// (native) fpbatch answers from the same rows; over TLS it checks the
// server's certificate.  Built where the Windows build tree is given
// (FPW_WIN32_BUILD_DIR) and fpbatch speaks PostgreSQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fpbatch/support/e2e_files.h"
#include "fpbatch/support/postgres_server.h"
#include "support/test_files.h"
#include "fpbatch/support/windows_build.h"

namespace fs = std::filesystem;
using namespace test_files;
using namespace windows_build;

namespace {

class FpbatchPostgresAcrossBuilds : public pg_test::ServerTest {};

// 'run --json' lines of two done files with one fingerprint, for import.
void write_prints(const fs::path& file)
{
    std::ofstream f(file);
    const char* paths[] = {"/Musik/Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa.mp3", "/Musik/\xe6\x9d\xb1\xe4\xba\xac.mp3"};
    for (int i = 0; i < 2; ++i) {
        f << "{\"index\":" << i << ",\"path\":\"" << paths[i] << "\",\"status\":\"done\",\"values\":[";
        for (int k = 0; k < 256; ++k) f << (k ? "," : "") << 2654435761u * static_cast<unsigned>(k + 3);
        f << "]}\n";
    }
}

// What both builds print for the same queries on db, compared line for line.
void expect_same_answers(Builds& b, const std::string& db, const std::vector<const char*>& rows)
{
    std::vector<std::vector<std::string>> queries = {{"dupes", "--json"}, {"list", "--json"}, {"export"}};
    for (const char* row : rows) {
        queries.push_back({"match", "--json", row});
        queries.push_back({"match", "--exhaustive", "--json", row});
    }
    for (const auto& q : queries) {
        SCOPED_TRACE(q[0] + " " + q.back());
        Output native = b.run_db(false, db, q), windows = b.run_db(true, db, q);
        EXPECT_NE(native.code, IO) << native.text;
        EXPECT_EQ(native.code, windows.code) << windows.text;
        EXPECT_FALSE(native.text.empty());
        EXPECT_EQ(native.text, windows.text);
    }
}

} // namespace

TEST_F(FpbatchPostgresAcrossBuilds, TheWindowsBuildIndexesMatchesAndCopiesOnTheServer)
{
    Builds b;
    ASSERT_TRUE(fs::exists(b.windows.fpbatch)) << "the Windows build tree has no fpbatch: " << FPW_WIN32_BUILD_DIR;
    b.scripted(b.files / "a", "seed=7");
    b.scripted(b.files / "b", "seed=7");
    b.scripted(b.files, "seed=8");
    b.scripted(b.files, "open=-3");  // a failed row

    // The Windows build makes the store on the server and fills it.
    Output made = b.index_db(true, uri(), b.files);
    ASSERT_EQ(made.code, SOME_FAILED) << made.text;
    const fs::path prints = b.native.root.path / "prints.jsonl";
    write_prints(prints);
    Output imported = b.run_db(true, uri(), {"import", windows_path(prints)});
    ASSERT_EQ(imported.code, OK) << imported.text;
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "6");
    expect_same_answers(b, uri(), {"@1", "@3", "@5"});

    // The native build writes to it too (its own spelling of the folder: new
    // rows), and the Windows build sees them.
    Output native = b.index_db(false, uri(), b.files);
    ASSERT_EQ(native.code, SOME_FAILED) << native.text;
    EXPECT_EQ(server->admin_value("SELECT count(*) FROM fpbatch_files", database_), "10");
    expect_same_answers(b, uri(), {"@1", "@7"});

    // store copy from the server to a file and from the file to another
    // database, by the Windows build; the native build answers from each
    // copy as from the original.
    const fs::path file = b.native.root.path / "copy.fps";
    Output out = b.run_args(true, {"store", "copy", "--no-progress", uri(), windows_path(file)});
    ASSERT_EQ(out.code, OK) << out.text;
    ASSERT_EQ(server->admin_sql("CREATE DATABASE " + database_ + "_copy"), "");
    const std::string copy = server->uri("admin", database_ + "_copy");
    out = b.run_args(true, {"store", "copy", "--no-progress", windows_path(file), copy});
    ASSERT_EQ(out.code, OK) << out.text;
    for (const char* q : {"dupes", "list"}) {
        Output original = b.run_db(false, uri(), {q, "--json"});
        EXPECT_EQ(b.run(false, file, {q, "--json"}).text, original.text) << q;
        EXPECT_EQ(b.run_db(false, copy, {q, "--json"}).text, original.text) << q;
    }
}

// Over TLS: with the server's authority the Windows build checks the
// certificate and its name (verify-full) and works; with another authority,
// or without TLS, the server is refused or refuses.
TEST(FpbatchPostgresAcrossBuildsTls, TheWindowsBuildChecksTheServersCertificate)
{
    pg_test::Server server(pg_test::Tls::required);
    ASSERT_TRUE(server.running()) << server.why();
    setenv("PGPASSWORD", pg_test::ADMIN_PASSWORD, 1);
    Builds b;
    b.scripted(b.files, "seed=7");
    b.scripted(b.files / "copy", "seed=7");
    auto with = [&](const std::string& parameters) { return server.uri("admin", "postgres") + "?" + parameters; };
    // The authority's file in each build's spelling (forward slashes, which
    // a URI keeps as they are).
    auto on_windows = [](const fs::path& p) {
        std::string w = windows_path(p);
        for (char& c : w)
            if (c == '\\') c = '/';
        return w;
    };
    const std::string verified = "sslmode=verify-full&sslrootcert=";

    Output o = b.index_db(true, with(verified + on_windows(server.ca_certificate())), b.files);
    ASSERT_EQ(o.code, OK) << o.text;
    o = b.run_db(true, with(verified + on_windows(server.ca_certificate())), {"dupes", "--json"});
    EXPECT_EQ(o.code, OK) << o.text;
    EXPECT_EQ(lines_of(o.text).size(), 1u) << o.text;
    Output n = b.run_db(false, with(verified + server.ca_certificate().string()), {"dupes", "--json"});
    EXPECT_EQ(n.code, OK);
    EXPECT_EQ(n.text, o.text);
    EXPECT_EQ(server.admin_value("SELECT count(*) FROM fpbatch_files"), "2");

    // Another authority's certificate is not the server's; without TLS the
    // server refuses the login.  What the Windows build says, from its
    // standard error.
    const fs::path other = b.native.root.path / "other-ca.crt";
    ASSERT_EQ(pg_test::run_shell("cd " + pg_test::quoted(b.native.root.path.string()) +
                                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out " +
                                     pg_test::quoted(other.filename().string()) + " -days 1 -subj /CN=other",
                                 b.native.root.path)
                  .code,
              0);
    struct Refusal {
        std::string parameters, says;
    } refusals[] = {
        {verified + on_windows(other), "certificate verify failed"},
        {"sslmode=disable", "no encryption"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.parameters);
        const pg_test::Ran ran = pg_test::run_shell(pg_test::quoted(FPW_WINE_PROGRAM) + " " +
                                                        pg_test::quoted(b.windows.fpbatch) + " list --db " +
                                                        pg_test::quoted(with(r.parameters)),
                                                    b.native.root.path);
        EXPECT_EQ(ran.code, IO) << ran.err;
        EXPECT_NE(ran.err.find(r.says), std::string::npos) << ran.err;
    }
}

// The libraries of a catalogue on the tests' own PostgreSQL server, through
// the command lines: every row list, export, match and dupes print names its
// library once the store holds more than one (and no output changes while
// it holds one), --library chooses one, store libraries counts them, and
// store forget and forget remove rows only with --yes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fpbatch/support/postgres_server.h"
#include "fpbatch/support/synthetic_prints.h"
#include "store/store.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pg_test::quoted;
using pg_test::Ran;

namespace {

class PostgresLibraries : public pg_test::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure()) return;
        char pattern[] = "/tmp/fpbatch-pg-libraries-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    Ran fpbatch(const std::string& args) const
    {
        return pg_test::run_shell(quoted(FPBATCH_EXE) + " " + args + " --db " + quoted(uri()), folder_);
    }

    // Puts rows into a library ("" for the store's own); sets their ids.
    void put(const std::string& library, std::vector<StoredFile>& rows) const
    {
        std::string error;
        auto store = open_store_for_library(uri(), StoreAccess::write, library, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->put(rows, error)) << error;
    }

    fs::path folder_;
};

StoredFile row_of(const std::string& path, const Fingerprint& words)
{
    StoredFile f;
    f.path = path;
    f.size = 1000;
    f.mtime_ns = 1700000000000000000;
    f.rate_family = 44100;
    f.fingerprinted_at = 1700000000;
    f.words = words;
    f.facts = {180000, "flac", 900000, 2, 44100};
    return f;
}

// The JSON lines of an output, each parsed.
std::vector<json> json_lines(const std::string& out)
{
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }

// One recording held by three machines: an original and two copies in
// alpha, a copy in beta and one in the unnamed library; the same path in
// alpha and beta; a failed and a missing file.
TEST_F(PostgresLibraries, RowsNameTheirLibraryAndLibrariesCanBeChosen)
{
    std::mt19937 gen(5);
    const Fingerprint original = synthetic::random_print(gen);
    std::vector<StoredFile> own{row_of("/home/me/r/copy.ogg", synthetic::noisy_copy(original, 0.06, 1, gen))};
    put("", own);
    if (HasFatalFailure()) return;

    // One library: every output as for a store of one.
    struct Form {
        const char* args;
    } forms[] = {{"list --json"}, {"list --csv"}, {"list"}, {"export"}, {"match --json @1"}, {"match --csv @1"}};
    std::vector<std::string> before;
    for (const Form& f : forms) {
        const Ran r = fpbatch(f.args);
        EXPECT_EQ(r.out.find("library"), std::string::npos) << f.args << ": " << r.out;
        before.push_back(r.out);
    }

    std::vector<StoredFile> alpha{row_of("/music/r/original.flac", original),
                                  row_of("/music/r/copy1.mp3", synthetic::noisy_copy(original, 0.05, 0, gen)),
                                  row_of("/music/r/copy2.mp3", synthetic::noisy_copy(original, 0.07, -1, gen)),
                                  row_of("/music/other.flac", synthetic::random_print(gen))};
    alpha.back().missing = true;
    StoredFile failed = row_of("/music/broken.wav", Fingerprint{});
    failed.status = Outcome::failed;
    failed.reason = "no audio";
    alpha.push_back(failed);
    put("alpha", alpha);
    std::vector<StoredFile> beta{row_of("/music/r/original.flac", synthetic::noisy_copy(original, 0.04, 2, gen))};
    put("beta", beta);
    if (HasFatalFailure()) return;

    // list and export: every row names its library, in JSON and CSV too.
    std::map<std::int64_t, std::string> library_of;
    for (const StoredFile& r : own) library_of[r.id] = "";
    for (const StoredFile& r : alpha) library_of[r.id] = "alpha";
    for (const StoredFile& r : beta) library_of[r.id] = "beta";
    for (const char* args : {"list --json", "export"}) {
        SCOPED_TRACE(args);
        const Ran r = fpbatch(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<json> lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 7u);
        for (const json& line : lines) EXPECT_EQ(line.at("library"), library_of.at(line.at("row").get<std::int64_t>()));
    }
    const Ran csv = fpbatch("list --csv");
    EXPECT_EQ(first_line(csv.out).rfind("row,library,path,", 0), 0u) << csv.out;
    const Ran text = fpbatch("list");
    EXPECT_NE(first_line(text.out).find("  library  path"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  -        /home/me/r/copy.ogg"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  beta     /music/r/original.flac"), std::string::npos) << text.out;

    // --library: that library's rows alone.
    struct Chosen {
        const char* args;
        std::set<std::int64_t> rows;
    } chosen[] = {
        {"list --json --library beta", {beta[0].id}},
        {"export --library alpha", {alpha[0].id, alpha[1].id, alpha[2].id, alpha[3].id, alpha[4].id}},
    };
    for (const Chosen& c : chosen) {
        SCOPED_TRACE(c.args);
        const Ran r = fpbatch(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::set<std::int64_t> rows;
        for (const json& line : json_lines(r.out)) rows.insert(line.at("row").get<std::int64_t>());
        EXPECT_EQ(rows, c.rows);
    }

    // match: the query's library and each match's.
    const std::string query = "@" + std::to_string(alpha[0].id);
    const Ran matched = fpbatch("match --json " + query);
    ASSERT_EQ(matched.code, 0) << matched.err;
    const json answer = json::parse(matched.out);
    EXPECT_EQ(answer.at("library"), "alpha");
    std::set<std::string> found;
    for (const json& m : answer.at("matches")) {
        EXPECT_EQ(m.at("library"), library_of.at(m.at("row").get<std::int64_t>()));
        found.insert(m.at("library").get<std::string>() + " " + m.at("path").get<std::string>());
    }
    EXPECT_EQ(found, (std::set<std::string>{"alpha /music/r/copy1.mp3", "alpha /music/r/copy2.mp3",
                                            "beta /music/r/original.flac", " /home/me/r/copy.ogg"}));
    const Ran only_beta = fpbatch("match --json --library beta " + query);
    ASSERT_EQ(only_beta.code, 0) << only_beta.err;
    const json beta_answer = json::parse(only_beta.out);
    ASSERT_EQ(beta_answer.at("matches").size(), 1u);
    EXPECT_EQ(beta_answer.at("matches")[0].at("row"), beta[0].id);
    // A path is looked up among the rows of the library named (beta holds
    // no other copy: exit code 4).
    const Ran by_path = fpbatch("match --json --library beta /music/r/original.flac");
    ASSERT_EQ(by_path.code, 4) << by_path.err;
    EXPECT_EQ(json::parse(by_path.out).at("row"), beta[0].id);
    const Ran match_csv = fpbatch("match --csv " + query);
    EXPECT_NE(first_line(match_csv.out).find(",row,library,"), std::string::npos) << match_csv.out;
    EXPECT_NE(first_line(match_csv.out).find(",match_row,match_library,match_path,"), std::string::npos) << match_csv.out;
    const Ran match_text = fpbatch("match " + query);
    EXPECT_NE(match_text.out.find("(row " + query + ", library 'alpha')"), std::string::npos) << match_text.out;
    EXPECT_NE(match_text.out.find("beta     /music/r/original.flac"), std::string::npos) << match_text.out;

    // dupes: one group across the libraries, or alpha's alone.
    const Ran groups = fpbatch("dupes --json");
    ASSERT_EQ(groups.code, 0) << groups.err;
    std::set<std::string> members;
    for (const json& g : json_lines(groups.out))
        for (const json& m : g.at("files"))
            members.insert(m.at("library").get<std::string>() + " " + m.at("path").get<std::string>());
    EXPECT_EQ(members.size(), 5u);
    const Ran alpha_groups = fpbatch("dupes --json --library alpha");
    ASSERT_EQ(alpha_groups.code, 0) << alpha_groups.err;
    members.clear();
    for (const json& g : json_lines(alpha_groups.out))
        for (const json& m : g.at("files")) members.insert(m.at("library").get<std::string>() + " " + m.at("path").get<std::string>());
    EXPECT_EQ(members, (std::set<std::string>{"alpha /music/r/original.flac", "alpha /music/r/copy1.mp3",
                                              "alpha /music/r/copy2.mp3"}));
    const Ran dupes_csv = fpbatch("dupes --csv");
    EXPECT_EQ(first_line(dupes_csv.out).rfind("group,row,library,path,", 0), 0u) << dupes_csv.out;
    for (const std::string& command : {std::string("dupes"), "match " + query}) {
        SCOPED_TRACE(command);
        const fs::path page = folder_ / (command.substr(0, 5) + ".html");
        ASSERT_EQ(fpbatch(command + " --html " + quoted(page.string())).code, 0);
        std::ifstream in(page);
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(html.find("<th>row</th><th>library</th><th>path</th>"), std::string::npos);
        EXPECT_NE(html.find("<td>beta</td>"), std::string::npos);
        EXPECT_NE(html.find("<td>-</td>"), std::string::npos);
    }

    // store libraries: each with its counts.
    const Ran libraries = fpbatch("store libraries --json");
    ASSERT_EQ(libraries.code, 0) << libraries.err;
    const std::vector<json> counted = json_lines(libraries.out);
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[0], json::parse(R"({"library":"","rows":1,"failed":0,"missing":0,"last_fingerprinted":1700000000})"));
    EXPECT_EQ(counted[1], json::parse(R"({"library":"alpha","rows":5,"failed":1,"missing":1,"last_fingerprinted":1700000000})"));
    EXPECT_EQ(counted[2], json::parse(R"({"library":"beta","rows":1,"failed":0,"missing":0,"last_fingerprinted":1700000000})"));

    // Back to one library: the outputs are as they were.
    for (const char* args : {"store forget --library alpha --yes", "store forget --library beta --yes"})
        ASSERT_EQ(fpbatch(args).code, 0) << args;
    for (std::size_t k = 0; k < std::size(forms); ++k) EXPECT_EQ(fpbatch(forms[k].args).out, before[k]) << forms[k].args;
}

// store forget and forget say what would go and change nothing without
// --yes; with it, store forget takes a library (or its rows beneath a
// folder, at a folder boundary) and forget the rows named.
TEST_F(PostgresLibraries, ForgetsOnlyWithYes)
{
    std::mt19937 gen(9);
    std::vector<StoredFile> alpha, beta;
    for (const char* p : {"/music/a/1.flac", "/music/a/2.flac", "/music/ab/3.flac", "/music/c/4.flac"})
        alpha.push_back(row_of(p, synthetic::random_print(gen))), beta.push_back(row_of(p, synthetic::random_print(gen)));
    put("alpha", alpha);
    put("beta", beta);
    if (HasFatalFailure()) return;
    auto rows_of = [&](const char* library) {
        std::set<std::string> paths;
        for (const json& line : json_lines(fpbatch(std::string("list --json --library ") + library).out))
            paths.insert(line.at("path").get<std::string>());
        return paths;
    };
    const std::set<std::string> all{"/music/a/1.flac", "/music/a/2.flac", "/music/ab/3.flac", "/music/c/4.flac"};
    struct Case {
        const char* args;
        int code;
        const char* says;  // on standard output, or standard error
        std::set<std::string> alpha_left, beta_left;
    } cases[] = {
        {"store forget --library alpha --prefix /music/a", 0, "2 rows of library 'alpha' beneath '/music/a'", all, all},
        {"store forget --library alpha --prefix /music/a/ --yes", 0, "forgot 2 rows",
         {"/music/ab/3.flac", "/music/c/4.flac"}, all},
        {"forget --library beta /music/c/4.flac", 0, "would be forgotten", {"/music/ab/3.flac", "/music/c/4.flac"}, all},
        {"forget --library beta /music/c/4.flac /music/a/1.flac --yes", 0, "forgot 2 rows",
         {"/music/ab/3.flac", "/music/c/4.flac"}, {"/music/a/2.flac", "/music/ab/3.flac"}},
        {"forget --library beta /music/nothing.flac --yes", 2, "no row has the path '/music/nothing.flac'",
         {"/music/ab/3.flac", "/music/c/4.flac"}, {"/music/a/2.flac", "/music/ab/3.flac"}},
        {"forget --library beta /music/a --yes", 2, "1 row lies beneath it",
         {"/music/ab/3.flac", "/music/c/4.flac"}, {"/music/a/2.flac", "/music/ab/3.flac"}},
        {"store forget", 2, "--library NAME, --prefix PATH or both",
         {"/music/ab/3.flac", "/music/c/4.flac"}, {"/music/a/2.flac", "/music/ab/3.flac"}},
        {"store forget --library beta --yes", 0, "forgot 2 rows", {"/music/ab/3.flac", "/music/c/4.flac"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = fpbatch(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        EXPECT_EQ(rows_of("alpha"), c.alpha_left);
        EXPECT_EQ(rows_of("beta"), c.beta_left);
    }
    // A row named by number goes whatever its library.
    const Ran by_row = fpbatch("forget --yes @" + std::to_string(alpha[3].id));
    EXPECT_EQ(by_row.code, 0) << by_row.err;
    EXPECT_NE(by_row.out.find("/music/c/4.flac"), std::string::npos) << by_row.out;
    EXPECT_EQ(rows_of("alpha"), std::set<std::string>{"/music/ab/3.flac"});
}

} // namespace

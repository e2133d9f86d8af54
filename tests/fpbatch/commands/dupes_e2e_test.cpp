// dupes end to end on imported prints: which copy is kept and marked so in
// text, JSON, CSV and HTML; groups held against the kept copy, not chains;
// the bytes the other copies take; byte-identical files.  JSON read with
// nlohmann/json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fpbatch/support/e2e_files.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string utf8_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A store in a folder of its own, filled by import and asked by dupes.
struct Store {
    test_files::TempDir dir{"dupes"};
    fs::path files = dir.path / "files";
    fs::path db = dir.path / "library.fps";
    int runs = 0;

    Store() { fs::create_directories(files); }

    Output run(std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--db", db.string()});
        const fs::path out = dir.path / ("out-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = start_fpbatch(args, out);
        if (!child) return Output{};
        return collect_fpbatch(child, out);
    }

    // Imports one row per object (path, values and any stored field).
    void import(const std::vector<json>& rows)
    {
        const fs::path input = dir.path / ("prints-" + std::to_string(runs) + ".jsonl");
        {
            std::ofstream f(input, std::ios::binary);
            for (const json& r : rows) {
                json line = r;
                line["status"] = "done";
                f << line.dump() << "\n";
            }
        }
        const Output o = run({"import", input.string()});
        ASSERT_EQ(o.code, OK) << o.text;
    }

    // dupes --json, one object per group.
    std::vector<json> groups(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"dupes", "--json", "--limit", "0"});
        const Output o = run(args);
        std::vector<json> out;
        for (const std::string& l : lines_of(o.text)) out.push_back(json::parse(l));
        return out;
    }
};

// 256 words of their own, from seed.
std::vector<std::uint32_t> words_of(std::uint32_t seed)
{
    std::vector<std::uint32_t> w(256);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& v : w) v = state = state * 1664525u + 1013904223u;
    return w;
}

// words with the bits of mask flipped in the words i whose i % 4 is first
// or second: (first, second) of every four words changed, the others kept.
std::vector<std::uint32_t> flipped(std::vector<std::uint32_t> words, std::uint32_t mask, int first, int second)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        if (static_cast<int>(i % 4) == first || static_cast<int>(i % 4) == second) words[i] ^= mask;
    return words;
}

json row(const std::string& path, const std::vector<std::uint32_t>& words)
{
    return json{{"path", path}, {"values", words}};
}

json row(const std::string& path, const std::vector<std::uint32_t>& words, const char* codec, long long bit_rate,
         int sample_rate, long long duration_ms)
{
    json r = row(path, words);
    r["codec"] = codec;
    r["bit_rate"] = bit_rate;
    r["sample_rate"] = sample_rate;
    r["duration_ms"] = duration_ms;
    return r;
}

std::vector<std::string> paths_of(const json& group)
{
    std::vector<std::string> out;
    for (const json& f : group["files"]) out.push_back(f["path"].get<std::string>());
    return out;
}

template <typename T>
std::vector<T> field_of(const json& group, const char* key)
{
    std::vector<T> out;
    for (const json& f : group["files"]) out.push_back(f[key].get<T>());
    return out;
}

} // namespace

// The best copy heads its group and is marked "keep" in every output;
// --prefer puts other copies first.
TEST(FpbatchDupes, TheBestCopyIsKeptAndMarkedInEveryOutput)
{
    Store s;
    const std::string low = utf8_of(s.files / "low.mp3"), best = utf8_of(s.files / "best.flac");
    const std::string mid = utf8_of(s.files / "kept" / "mid.mp3"), other = utf8_of(s.files / "other.mp3");
    const std::vector<std::uint32_t> w = words_of(1);
    // Stored first: the 64 kbit/s MP3 at 22050 Hz, which headed the group
    // as the lowest row.
    s.import({row(low, w, "mp3", 64000, 22050, 180000), row(best, w, "flac", 905000, 44100, 180000),
              row(mid, w, "mp3", 320000, 44100, 180000), row(other, words_of(2), "mp3", 320000, 44100, 180000)});

    struct Case {
        std::vector<std::string> prefer;
        std::vector<std::string> order;
    } cases[] = {
        {{}, {best, mid, low}},
        {{"--prefer", "lossy"}, {mid, low, best}},
        {{"--prefer", "folder:" + utf8_of(s.files / "kept")}, {mid, best, low}},
        {{"--prefer", "folder:" + utf8_of(s.files / "nowhere"), "--prefer", "lossy"}, {mid, low, best}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefer.empty() ? "the default order" : c.prefer.back());
        const std::vector<json> groups = s.groups(c.prefer);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(paths_of(groups[0]), c.order);
        EXPECT_EQ(field_of<bool>(groups[0], "keep"), (std::vector<bool>{true, false, false}));
    }

    // Text: "keep" in the kept copy's line only.
    const Output text = s.run({"dupes"});
    ASSERT_EQ(text.code, OK) << text.text;
    std::vector<std::string> members;
    for (const std::string& l : lines_of(without_cr(text.text)))
        if (l.rfind("  @", 0) == 0) members.push_back(l);
    ASSERT_EQ(members.size(), 3u) << text.text;
    EXPECT_EQ(members[0].rfind("  @2   keep  0.0000", 0), 0u) << members[0];
    EXPECT_NE(members[0].find(best), std::string::npos) << members[0];
    for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(members[k].find("keep"), std::string::npos) << members[k];

    // CSV: a column of it.
    const Output csv = s.run({"dupes", "--csv"});
    ASSERT_EQ(csv.code, OK);
    const std::vector<std::string> rows = lines_of(without_cr(csv.text));
    ASSERT_EQ(rows.size(), 4u) << csv.text;
    EXPECT_NE(rows[0].find(",keep,identical,joined_through,"), std::string::npos) << rows[0];
    // size (unknown), keep, identical, joined_through, more
    EXPECT_NE(rows[1].find(",,true,false,,0,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",,false,false,,0,"), std::string::npos) << rows[2];

    // HTML: the kept copy's row carries the mark.
    const fs::path page = s.dir.path / "dupes.html";
    ASSERT_EQ(s.run({"dupes", "--html", page.string()}).code, OK);
    const std::string html = test_files::read_text(page);
    const std::size_t kept = html.find("<span class=\"flag keep\">keep</span>");
    ASSERT_NE(kept, std::string::npos);
    EXPECT_EQ(html.find("<span class=\"flag keep\">", kept + 1), std::string::npos);
    EXPECT_NE(html.rfind("best.flac", kept), std::string::npos);
    EXPECT_GT(html.rfind("best.flac", kept), html.rfind("<tr", kept));

    EXPECT_EQ(s.run({"dupes", "--prefer", "biggest"}).code, USAGE);
    EXPECT_EQ(s.run({"dupes", "--prefer", "folder:"}).code, USAGE);
}

// A chain of copies, each near the one before, far from the first: the
// group holds those within the threshold of the kept copy, one possibly
// the same recording of it says through which member it joined, and the
// far end is in no group.  Grouping through any member put all four in one.
TEST(FpbatchDupes, GroupsHoldTheirMembersNearTheKeptCopyNotChains)
{
    Store s;
    const std::vector<std::uint32_t> base = words_of(3);
    // 13 bits of half the words: 26/128 = 0.2031 from what it was made of.
    const std::vector<std::uint32_t> near = flipped(base, 0x1fff0000u, 0, 1);
    // From near, 13 more bits of the other half: 0.2031 from near, 0.4063
    // from base.
    const std::vector<std::uint32_t> far = flipped(near, 0x00001fffu, 2, 3);
    // From near, 7 other bits of the other half: 0.1094 from near, 0.3125
    // from base ("possibly the same") and from far; it shares no word with
    // base, so the index pairs it only with near.
    const std::vector<std::uint32_t> through = flipped(near, 0x007f0000u, 2, 3);
    const std::string paths[] = {"/m/base.flac", "/m/near.flac", "/m/far/far.flac", "/m/through.flac"};
#ifdef _WIN32
    const std::string root = "C:";
#else
    const std::string root;
#endif
    s.import({row(root + paths[0], base), row(root + paths[1], near), row(root + paths[2], far),
              row(root + paths[3], through)});

    for (const char* exact : {"", "--exact"}) {
        SCOPED_TRACE(*exact ? "every pair compared" : "pairs from the index");
        std::vector<std::string> args;
        if (*exact) args.push_back(exact);
        const std::vector<json> groups = s.groups(args);
        ASSERT_EQ(groups.size(), 1u);
        const json& g = groups[0];
        ASSERT_EQ(g["files"].size(), 3u) << g.dump();
        EXPECT_EQ(field_of<long long>(g, "row"), (std::vector<long long>{1, 2, 4}));
        EXPECT_TRUE(g["files"][1]["joined_through"].is_null());
        EXPECT_EQ(g["files"][2]["joined_through"], 2);
        EXPECT_EQ(field_of<std::string>(g, "verdict"),
                  (std::vector<std::string>{"same recording", "same recording", "possibly the same recording"}));
        EXPECT_NEAR(g["files"][2]["rate"].get<double>(), 0.3125, 1e-6);
    }
    const Output text = s.run({"dupes"});
    EXPECT_NE(text.text.find("joined through @2: within the threshold of it, not of the kept copy"), std::string::npos)
        << text.text;
    EXPECT_EQ(text.text.find("different recordings"), std::string::npos) << text.text;

    // With the far end kept (--prefer), the group is held against it: near
    // within the threshold, through joined through near, base left out.
    const std::vector<json> other = s.groups({"--prefer", "folder:" + root + "/m/far"});
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(field_of<long long>(other[0], "row"), (std::vector<long long>{3, 2, 4}));
    EXPECT_EQ(other[0]["files"][2]["joined_through"], 2);
}

// What the copies not kept take, per group and in all, and files that are
// byte for byte the kept copy: "identical" instead of a rate of 0.0000.
TEST(FpbatchDupes, SpaceOfTheCopiesNotKeptAndIdenticalFiles)
{
    Store s;
    auto file = [&](const char* name, const std::string& bytes) {
        const fs::path p = s.files / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return utf8_of(p);
    };
    const std::string content(1000, 'a');
    std::string changed = content;
    changed[500] = 'b';
    const std::string a = file("a.flac", content), same = file("same.flac", content);
    const std::string other = file("other.flac", changed), small = file("small.mp3", std::string(300, 'c'));
    const std::string gone = utf8_of(s.files / "gone.flac");
    const std::string x = file("x.flac", std::string(500, 'x')), y = file("y.mp3", std::string(700, 'y'));
    const std::vector<std::uint32_t> w = words_of(4), v = words_of(5);
    auto sized = [](json r, long long size, bool missing = false) {
        r["size"] = size;
        r["missing"] = missing;
        return r;
    };
    s.import({sized(row(a, w, "flac", 905000, 44100, 180000), 1000),
              sized(row(same, w, "flac", 905000, 44100, 180000), 1000),
              sized(row(other, w, "flac", 905000, 44100, 180000), 1000),
              sized(row(small, w, "mp3", 128000, 44100, 180000), 300),
              sized(row(gone, w, "flac", 905000, 44100, 180000), 5000, true),  // takes nothing: gone
              sized(row(x, v, "flac", 905000, 44100, 180000), 500), sized(row(y, v, "mp3", 128000, 44100, 180000), 700)});

    const std::vector<json> groups = s.groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(paths_of(groups[0]), (std::vector<std::string>{a, same, other, small, gone}));
    EXPECT_EQ(field_of<bool>(groups[0], "identical"), (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(field_of<long long>(groups[0], "size"), (std::vector<long long>{1000, 1000, 1000, 300, 5000}));
    EXPECT_EQ(groups[0]["spare_bytes"], 2300);
    EXPECT_EQ(paths_of(groups[1]), (std::vector<std::string>{x, y}));
    EXPECT_EQ(groups[1]["spare_bytes"], 700);

    const Output text = s.run({"dupes"});
    ASSERT_EQ(text.code, OK);
    const std::vector<std::string> lines = lines_of(without_cr(text.text));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "group 1: 5 files; 2.30 kB in the copies not kept") << text.text;
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1].rfind("  row ", 0), 0u) << lines[1];  // the columns' heading
    EXPECT_NE(lines[3].find("  identical  "), std::string::npos) << lines[3];
    EXPECT_EQ(lines[3].find("0.0000"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("  0.0000  "), std::string::npos) << lines[4];  // same size, other bytes
    EXPECT_NE(text.text.find("group 2: 2 files; 700 bytes in the copies not kept"), std::string::npos) << text.text;

    // The summary (on standard error, and on the HTML page) gives the total.
    const fs::path page = s.dir.path / "dupes.html";
    ASSERT_EQ(s.run({"dupes", "--html", page.string()}).code, OK);
    const std::string html = test_files::read_text(page);
    EXPECT_NE(html.find("2 groups of the same recording, 7 of 7 fingerprints in them; 3.00 kB in the copies not kept"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"num\" data-key=\"0.000000\">identical</td>"), std::string::npos);

    // A file changed since: no longer identical.
    std::ofstream(s.files / "same.flac", std::ios::binary) << changed;
    EXPECT_EQ(field_of<bool>(s.groups()[0], "identical"), (std::vector<bool>{false, false, false, false, false}));
}

namespace {

// The rows of each group, in order.
std::vector<std::vector<long long>> rows_of(const std::vector<json>& groups)
{
    std::vector<std::vector<long long>> out;
    for (const json& g : groups) out.push_back(field_of<long long>(g, "row"));
    return out;
}

#ifdef _WIN32
const std::string ROOT = "C:";
#else
const std::string ROOT;
#endif

} // namespace

// FOLDER... holds the groups with a member beneath one of the folders (at a
// folder's boundary), --against the groups of files beneath it with files
// outside it, --min-size and --family leave files out before grouping.
TEST(FpbatchDupes, NarrowingToFoldersSizesAndFamilies)
{
    Store s;
    auto file = [](const std::string& path, std::uint32_t seed, int family, long long size) {
        const std::string codec = path.substr(path.rfind('.') + 1);  // flac before mp3 and opus
        json r = row(ROOT + path, words_of(seed), codec.c_str(), 905000, family, 180000);
        r["family"] = family;
        r["size"] = size;
        return r;
    };
    s.import({
        file("/lib/a.flac", 11, 44100, 30000000),      // 1
        file("/lib/a.mp3", 11, 44100, 5000000),        // 2
        file("/new/a.opus", 11, 48000, 3000000),       // 3: before the mp3 at its higher sample rate
        file("/new/b.flac", 12, 44100, 20000000),      // 4
        file("/new/b.mp3", 12, 44100, 4000000),        // 5
        file("/lib/c.flac", 13, 48000, 40000000),      // 6
        file("/lib/sub/c.mp3", 13, 48000, 800000),     // 7
        file("/library/d.flac", 14, 44100, 10000000),  // 8
        file("/library/d.mp3", 14, 44100, 900000),     // 9
    });
    using Groups = std::vector<std::vector<long long>>;
    struct Case {
        std::vector<std::string> args;
        Groups groups;
    } cases[] = {
        {{}, {{1, 3, 2}, {4, 5}, {6, 7}, {8, 9}}},
        // "/library" is not beneath "/lib".
        {{ROOT + "/lib"}, {{1, 3, 2}, {6, 7}}},
        {{ROOT + "/lib/"}, {{1, 3, 2}, {6, 7}}},
        {{ROOT + "/lib/sub"}, {{6, 7}}},
        {{ROOT + "/new", ROOT + "/library"}, {{1, 3, 2}, {4, 5}, {8, 9}}},
        {{ROOT + "/nowhere"}, {}},
        // The files beneath /new against the others: b.flac and b.mp3 lie
        // both beneath it and make no group.
        {{"--against", ROOT + "/new"}, {{1, 3, 2}}},
        {{"--against", ROOT + "/lib"}, {{1, 3, 2}}},
        {{"--against", ROOT + "/new", ROOT + "/library"}, {}},
        // At least the size: 4000000 is kept by 4M, 5000000 by 5000k.
        {{"--min-size", "1M"}, {{1, 3, 2}, {4, 5}}},
        {{"--min-size", "4M"}, {{1, 2}, {4, 5}}},
        {{"--min-size", "5000k"}, {{1, 2}}},
        {{"--min-size", "40000000"}, {}},
        {{"--family", "48000"}, {{6, 7}}},
        {{"--family", "44100"}, {{1, 2}, {4, 5}, {8, 9}}},
        {{"--family", "44100", "--against", ROOT + "/new"}, {}},
        {{"--family", "44100", ROOT + "/library"}, {{8, 9}}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"dupes", "--json", "--limit", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Output o = s.run(args);
        EXPECT_EQ(o.code, c.groups.empty() ? NO_MATCH : OK) << o.text;
        std::vector<json> groups;
        for (const std::string& l : lines_of(o.text)) groups.push_back(json::parse(l));
        EXPECT_EQ(rows_of(groups), c.groups);
    }

    // Imported rows without a size are left out by --min-size.
    Store unsized;
    unsized.import({row(ROOT + "/m/x.flac", words_of(15)), row(ROOT + "/m/y.flac", words_of(15))});
    EXPECT_EQ(unsized.groups().size(), 1u);
    EXPECT_EQ(unsized.groups({"--min-size", "1"}).size(), 0u);

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"--min-size", "5m"}, {"--min-size", "-1"}, {"--min-size", ""}, {"--min-size", "1.5M"},
             {"--family", "22050"}, {"--against", ""}, {""}}) {
        std::vector<std::string> args = {"dupes"};
        args.insert(args.end(), wrong.begin(), wrong.end());
        EXPECT_EQ(s.run(args).code, USAGE) << wrong[0];
    }
}

// Rows kept apart (--not-same, --same-again, --decisions) are never in one
// group from then on: each dupes opens the store anew.
TEST(FpbatchDupes, RowsKeptApartSplitTheirGroup)
{
    using Groups = std::vector<std::vector<long long>>;
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> decide;  // dupes runs, in order
        std::string file;                              // a decision file, when not empty
        Groups groups;
    } cases[] = {
        {"nothing decided", {}, "", {{1, 2, 3, 4}}},
        {"a member apart from the kept copy", {{"--not-same", "@1", "@3"}}, "", {{1, 2, 4}}},
        {"every two of three rows", {{"--not-same", "@4", "@1", "@3"}}, "", {{1, 2}}},
        {"the kept copy apart from all: the next best keeps the rest",
         {{"--not-same", "@1", "@2"}, {"--not-same", "@1", "@3"}, {"--not-same", "@1", "@4"}}, "", {{2, 3, 4}}},
        {"the same again", {{"--not-same", "@1", "@3"}, {"--same-again", "@3", "@1"}}, "", {{1, 2, 3, 4}}},
        {"two members apart: two groups", {}, "{\"not_same\":[1,3]}\n\n{\"not_same\":[2,4]}\n", {{1, 2}, {3, 4}}},
        {"a file that keeps apart and joins again", {},
         "{\"not_same\":[1,2,3]}\r\n{\"same_again\":[2,1]}\r\n", {{1, 2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        const std::vector<std::uint32_t> w = words_of(21);
        s.import({row(ROOT + "/m/1.flac", w, "flac", 905000, 44100, 180000),
                  row(ROOT + "/m/2.flac", w, "flac", 800000, 44100, 180000),
                  row(ROOT + "/m/3.mp3", w, "mp3", 320000, 44100, 180000),
                  row(ROOT + "/m/4.mp3", w, "mp3", 128000, 44100, 180000)});
        for (const std::vector<std::string>& d : c.decide) {
            std::vector<std::string> args = {"dupes"};
            args.insert(args.end(), d.begin(), d.end());
            const Output o = s.run(args);
            EXPECT_EQ(o.code, OK) << o.text;
        }
        if (!c.file.empty()) {
            const fs::path file = s.dir.path / "decisions.jsonl";
            std::ofstream(file, std::ios::binary) << c.file;
            const Output o = s.run({"dupes", "--decisions", file.string()});
            EXPECT_EQ(o.code, OK) << o.text;
        }
        EXPECT_EQ(rows_of(s.groups()), c.groups);
        EXPECT_EQ(rows_of(s.groups({"--exact"})), c.groups);
    }

    // What is recorded is printed, a line a pair.
    Store s;
    s.import({row(ROOT + "/m/a.flac", words_of(22)), row(ROOT + "/m/b.flac", words_of(22)),
              row(ROOT + "/m/c.flac", words_of(22))});
    const Output recorded = s.run({"dupes", "--not-same", "@3", "@1", "@2"});
    ASSERT_EQ(recorded.code, OK) << recorded.text;
    EXPECT_EQ(lines_of(without_cr(recorded.text)),
              (std::vector<std::string>{"@1 and @2: kept apart (different recordings)",
                                        "@1 and @3: kept apart (different recordings)",
                                        "@2 and @3: kept apart (different recordings)"}));
    EXPECT_EQ(s.run({"dupes"}).code, NO_MATCH);
    const Output again = s.run({"dupes", "--same-again", "@2", "@3"});
    EXPECT_EQ(lines_of(without_cr(again.text)), std::vector<std::string>{"@2 and @3: no longer kept apart"});
    EXPECT_EQ(rows_of(s.groups()), (Groups{{2, 3}}));

    // Wrong command lines and decision files change nothing.
    const fs::path bad = s.dir.path / "bad.jsonl";
    for (const char* line : {"{\"not_same\":[1]}", "{\"not_same\":[1,\"2\"]}", "{\"not_same\":[1,-2]}",
                             "{\"same\":[1,2]}", "{\"not_same\":[1,2],\"same_again\":[1,2]}", "{}", "[1,2]",
                             "{\"not_same\":[1,2]} x", "{\"not_same\":[1,99]}"}) {
        SCOPED_TRACE(line);
        std::ofstream(bad, std::ios::binary) << "{\"not_same\":[2,3]}\n" << line << "\n";
        EXPECT_EQ(s.run({"dupes", "--decisions", bad.string()}).code, USAGE);
    }
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"--not-same", "@1"}, {"--not-same", "@1", "@99"}, {"@1", "@2"}, {"--not-same", "--same-again", "@1", "@2"},
             {"--not-same", "@1", "@2", ROOT + "/m"}, {"--decisions", bad.string(), "--not-same", "@1", "@2"}}) {
        std::vector<std::string> args = {"dupes"};
        args.insert(args.end(), wrong.begin(), wrong.end());
        EXPECT_EQ(s.run(args).code, USAGE) << wrong.back();
    }
    EXPECT_EQ(s.run({"dupes", "--decisions", (s.dir.path / "none.jsonl").string()}).code, USAGE);
    EXPECT_EQ(rows_of(s.groups()), (Groups{{2, 3}}));
}

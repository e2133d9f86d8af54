// dupes acting on the copies not kept, end to end on a real folder whose
// rows are written through the store: --script (run by /bin/sh here),
// --move-to with the store following, --link, --trash; names with spaces,
// é, 日本, quotes, a newline and a leading dash; a file changed since
// indexing left alone; one file under two systems' names never touched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fpbatch/support/e2e_files.h"
#include "store/store.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string utf8_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string read(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 256 words of their own, from seed.
Fingerprint words_of(std::uint32_t seed)
{
    Fingerprint w{};
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& v : w) v = state = state * 1664525u + 1013904223u;
    return w;
}

// A folder of files and a store of rows for them.
struct Folder {
    test_files::TempDir dir{"dupes-act"};
    fs::path files = dir.path / "files";
    fs::path db = dir.path / "library.fps";
    int runs = 0;

    Folder() { fs::create_directories(files); }

    // A file of n bytes at files/name (folders made), its UTF-8 path.
    std::string file(const std::string& name, std::size_t n, char fill)
    {
        const fs::path p = files / path_of(name);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << std::string(n, fill);
        return utf8_of(p);
    }

    // Stores a row for path as index would: its size and time as the file
    // has them now (or as given, for another system's name).
    void store(const std::string& path, const Fingerprint& words, const char* codec, std::int64_t bit_rate,
               std::int64_t size = -2, std::int64_t mtime_ns = -2, std::int64_t duration_ms = 180000)
    {
        StoredFile row;
        row.path = path;
        if (size == -2) {
            const fs::path p = path_of(path);
            row.size = static_cast<std::int64_t>(fs::file_size(p));
            row.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
                               .count();
        } else {
            row.size = size;
            row.mtime_ns = mtime_ns;
        }
        row.words = words;
        row.rate_family = 44100;
        row.facts = AudioFacts{duration_ms, codec, bit_rate, 2, 44100};
        std::string error;
        std::unique_ptr<FingerprintStore> s = open_store(utf8_of(db), StoreAccess::write, error);
        ASSERT_TRUE(s) << error;
        std::vector<StoredFile> rows{row};
        ASSERT_TRUE(s->put(rows, error)) << error;
    }

    StoredFile row(std::int64_t id)
    {
        std::string error;
        std::unique_ptr<FingerprintStore> s = open_store(utf8_of(db), StoreAccess::read, error);
        StoredFile r;
        bool found = false;
        EXPECT_TRUE(s && s->find_id(id, r, found, error) && found) << error;
        return r;
    }

    // dupes with args, its standard output.
    Output dupes(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"dupes", "--db", utf8_of(db)});
        const fs::path out = dir.path / ("out-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = start_fpbatch(args, out);
        if (!child) return Output{};
        return collect_fpbatch(child, out);
    }

    std::vector<json> groups(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"--json", "--limit", "0"});
        std::vector<json> out;
        for (const std::string& l : lines_of(dupes(args).text)) out.push_back(json::parse(l));
        return out;
    }

#ifndef _WIN32
    // dupes with args through /bin/sh with env before it: its exit code,
    // and its standard error in err.
    int dupes_shell(const std::vector<std::string>& args, std::string& err, const std::string& env = "")
    {
        auto quoted = [](const std::string& s) {
            std::string q = "'";
            for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            return q + "'";
        };
        const fs::path err_file = dir.path / ("err-" + std::to_string(runs++) + ".txt");
        std::string script = env + " exec " + quoted(test_files::build_path(FPBATCH_EXE).string()) + " dupes --db " +
                             quoted(db.string());
        for (const std::string& a : args) script += " " + quoted(a);
        script += " >/dev/null 2>" + quoted(err_file.string());
        const int status = std::system(script.c_str());
        err = read(err_file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
#endif
};

template <typename T>
std::vector<T> field_of(const json& group, const char* key)
{
    std::vector<T> out;
    for (const json& f : group["files"]) out.push_back(f[key].is_null() ? T{} : f[key].get<T>());
    return out;
}

} // namespace

#ifndef _WIN32
namespace {

// The copies of best.flac under names a careless script would split, run
// or cut, each beneath files/; changed.mp3 changes after it is stored.
const char* const COPIES[] = {
    "a b/copy 1.mp3", "\xc3\xa9t\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.mp3", "q/it's \"q\".mp3", "new\nline.mp3",
    "-dash.mp3",
};

struct Collection : Folder {
    std::string best, changed, other;
    std::vector<std::string> copies;

    Collection()
    {
        best = file("best.flac", 3000, 'b');
        store(best, words_of(1), "flac", 905000);
        for (std::size_t i = 0; i < std::size(COPIES); ++i) {
            copies.push_back(file(COPIES[i], 1000, static_cast<char>('0' + i)));
            store(copies.back(), words_of(1), "mp3", 128000);
        }
        changed = file("changed.mp3", 1000, 'c');
        store(changed, words_of(1), "mp3", 128000);
        other = file("other.flac", 2000, 'o');
        store(other, words_of(2), "flac", 905000);
        std::ofstream(path_of(changed), std::ios::app | std::ios::binary) << "more";
    }
};

} // namespace

// The script removes exactly the copies when /bin/sh runs it, and lists
// none that changed since indexing; nothing is removed by dupes itself.
TEST(FpbatchDupesActions, AScriptThatTheShellRunsRemovesExactlyTheCopies)
{
    Collection c;
    const fs::path script = c.dir.path / "remove copies.sh";
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--script", script.string()}, err), 1) << err;
    EXPECT_NE(err.find("wrote " + script.string() +
                       ": 5 files (5.00 kB) to remove; nothing was removed; left 1 changed since indexing\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("left '" + c.changed + "': changed since indexing"), std::string::npos) << err;
    for (const std::string& p : c.copies) EXPECT_TRUE(fs::exists(p)) << p;
    const std::string text = read(script);
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n# group 1: keep @1 " + c.best + "\n"), std::string::npos) << text;

    // Written once: a second run does not write over it.
    EXPECT_NE(c.dupes_shell({"--script", script.string()}, err), 0);
    EXPECT_EQ(read(script), text);

    ASSERT_EQ(std::system(("/bin/sh '" + script.string() + "'").c_str()), 0) << text;
    for (const std::string& p : c.copies) EXPECT_FALSE(fs::exists(p)) << p;
    for (const std::string& p : {c.best, c.changed, c.other}) EXPECT_TRUE(fs::exists(p)) << p;
    for (const char* folder : {"a b", "q"}) EXPECT_TRUE(fs::exists(c.files / folder));  // only files are removed
}

// Rows given with an action (as the HTML page's ticks write the command)
// are the only copies acted on; a row that is no copy not kept is left and
// named.
TEST(FpbatchDupesActions, RowsGivenAreTheOnlyCopiesActedOn)
{
    Collection c;
    const fs::path script = c.dir.path / "chosen.sh";
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--script", script.string(), "@3", "@5", "@1", "@8"}, err), 1) << err;
    EXPECT_NE(err.find("left '@1': not a copy not kept of any group listed"), std::string::npos) << err;
    EXPECT_NE(err.find("left '@8': not a copy not kept of any group listed"), std::string::npos) << err;
    EXPECT_NE(err.find(": 2 files (2.00 kB) to remove"), std::string::npos) << err;
    ASSERT_EQ(std::system(("/bin/sh '" + script.string() + "'").c_str()), 0) << read(script);
    for (std::size_t i = 0; i < c.copies.size(); ++i)
        EXPECT_EQ(fs::exists(c.copies[i]), i != 1 && i != 3) << c.copies[i];  // @3 and @5
    for (const std::string& p : {c.best, c.changed, c.other}) EXPECT_TRUE(fs::exists(p)) << p;
    // Without an action, rows are refused.
    EXPECT_EQ(c.dupes_shell({"@3"}, err), 2) << err;
}

TEST(FpbatchDupesActions, APowerShellScriptQuotesEveryName)
{
    Collection c;
    const fs::path script = c.dir.path / "remove.PS1";
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--script", script.string()}, err), 1) << err;
    const std::string text = read(script);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF# ", 0), 0u) << text;  // read as UTF-8 by Windows PowerShell too
    std::string expected = "\n# group 1: keep @1 " + c.best + "\n";
    for (const std::string& p : c.copies) {
        std::string doubled;
        for (char ch : p) doubled += ch == '\'' ? std::string("''") : std::string(1, ch);
        expected += "Remove-Item -LiteralPath '" + doubled + "'\n";
    }
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("changed.mp3"), std::string::npos) << text;
}

// Moved beneath DIR as they lay beneath their common folder; each row keeps
// its number and takes the new path, so dupes finds them there.
TEST(FpbatchDupesActions, MovedCopiesKeepTheirTreeAndTheirRows)
{
    Collection c;
    const fs::path to = c.dir.path / "moved";
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--move-to", to.string()}, err), 1) << err;
    EXPECT_NE(err.find("moved 5 files (5.00 kB) to " + to.string() + "; left 1 changed since indexing\n"),
              std::string::npos)
        << err;
    for (std::size_t i = 0; i < c.copies.size(); ++i) {
        SCOPED_TRACE(COPIES[i]);
        const std::string now = (to / COPIES[i]).string();
        EXPECT_FALSE(fs::exists(c.copies[i]));
        EXPECT_EQ(read(now), std::string(1000, static_cast<char>('0' + i)));
        const StoredFile row = c.row(static_cast<std::int64_t>(i) + 2);
        EXPECT_EQ(row.path, now);
        EXPECT_EQ(row.words, words_of(1));
    }
    EXPECT_TRUE(fs::exists(c.changed));
    const std::vector<json> groups = c.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(field_of<long long>(groups[0], "row"), (std::vector<long long>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(groups[0]["files"][1]["path"], (to / COPIES[0]).string());
    EXPECT_EQ(field_of<bool>(groups[0], "missing"), std::vector<bool>(7, false));

    // Never over a file that is there: the copy stays where it is.
    const std::string again = c.file("again.mp3", 1000, 'a');
    c.store(again, words_of(1), "mp3", 128000);
    std::ofstream(to / "again.mp3") << "someone else's";
    EXPECT_EQ(c.dupes_shell({"--move-to", to.string()}, err), 1) << err;
    EXPECT_NE(err.find("left '" + again + "': '" + (to / "again.mp3").string() + "' is there already"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; 5 there already\n"), std::string::npos) << err;
    EXPECT_EQ(read(again), std::string(1000, 'a'));
    EXPECT_EQ(read(to / "again.mp3"), "someone else's");
}

// Each copy becomes a hard link to the kept copy; its row takes the kept
// copy's size, time and fingerprint, so dupes calls it identical.
TEST(FpbatchDupesActions, LinkedCopiesShareTheKeptCopysFile)
{
    Collection c;
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--link"}, err), 1) << err;
    EXPECT_NE(err.find("replaced 5 files (5.00 kB) by hard links to their kept copies; left 1 changed since indexing\n"),
              std::string::npos)
        << err;
    struct stat kept;
    ASSERT_EQ(stat(c.best.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_nlink, 6u);
    for (const std::string& p : c.copies) {
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_ino, kept.st_ino) << p;
    }
    struct stat changed;
    ASSERT_EQ(stat(c.changed.c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, kept.st_ino);
    for (const std::string& entry : {"a b", "q"})
        EXPECT_EQ(std::distance(fs::directory_iterator(c.files / entry), fs::directory_iterator()), 1) << entry;
    const std::vector<json> groups = c.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(field_of<bool>(groups[0], "identical"), (std::vector<bool>{false, true, true, true, true, true, false}));
    EXPECT_EQ(c.row(2).size, 3000);
}

// The freedesktop.org trash of XDG_DATA_HOME: each copy in files/, its path
// and time in info/; the rows marked missing.
TEST(FpbatchDupesActions, TrashedCopiesCanBeRestoredFromTheTrash)
{
    Collection c;
    const fs::path data = c.dir.path / "data";
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--trash"}, err, "XDG_DATA_HOME='" + data.string() + "'"), 1) << err;
    EXPECT_NE(err.find("moved 5 files (5.00 kB) to the trash; left 1 changed since indexing\n"), std::string::npos) << err;
    const fs::path trash = data / "Trash";
    for (std::size_t i = 0; i < c.copies.size(); ++i) {
        SCOPED_TRACE(COPIES[i]);
        EXPECT_FALSE(fs::exists(c.copies[i]));
        const std::string name = fs::path(c.copies[i]).filename().string();
        EXPECT_EQ(read(trash / "files" / name), std::string(1000, static_cast<char>('0' + i)));
        const std::string info = read(trash / "info" / (name + ".trashinfo"));
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
        EXPECT_TRUE(c.row(static_cast<std::int64_t>(i) + 2).missing);
    }
    const std::string info = read(trash / "info" / "new\nline.mp3.trashinfo");
    EXPECT_NE(info.find("Path=" + c.files.string() + "/new%0Aline.mp3\n"), std::string::npos) << info;
    EXPECT_FALSE(c.row(7).missing);
    EXPECT_TRUE(fs::exists(c.changed));
}

// What is not certainly a copy of a kept copy as it was grouped is left:
// every copy of a kept copy that changed, a copy of another length.
TEST(FpbatchDupesActions, CopiesOfAChangedKeptCopyAndOfAnotherLengthAreLeft)
{
    struct Case {
        const char* what;
        bool kept_changed;
        std::int64_t copy_ms;  // the copy's duration; the kept copy's is 180 s
        const char* said;
    } cases[] = {
        {"the kept copy changed", true, 180000,
         "group 1: its copies are left alone, as the kept copy @1 cannot be relied on: changed since indexing"},
        {"another length", false, 60000, "its length differs from the kept copy's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        const std::string best = f.file("best.flac", 3000, 'b'), copy = f.file("copy.mp3", 1000, 'c');
        f.store(best, words_of(1), "flac", 905000);
        f.store(copy, words_of(1), "mp3", 128000, -2, -2, c.copy_ms);
        if (c.kept_changed) std::ofstream(best, std::ios::app | std::ios::binary) << "more";
        std::string err;
        for (const char* action : {"--link", "--trash", "--move-to"}) {
            std::vector<std::string> args = {action};
            if (std::string(action) == "--move-to") args.push_back((f.dir.path / "moved").string());
            EXPECT_EQ(f.dupes_shell(args, err, "XDG_DATA_HOME='" + f.dir.path.string() + "/data'"), 1) << err;
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            EXPECT_NE(err.find("0 files (0 bytes)"), std::string::npos) << err;
            EXPECT_EQ(read(copy), std::string(1000, 'c'));
        }
    }
}

TEST(FpbatchDupesActions, OneActionAtATime)
{
    Collection c;
    std::string err;
    EXPECT_EQ(c.dupes_shell({"--link", "--trash"}, err), 2);
    EXPECT_NE(err.find("choose one of --move-to, --link, --trash and --script"), std::string::npos) << err;
    EXPECT_EQ(c.dupes_shell({"--map", "nothing"}, err), 2);
    for (const std::string& p : c.copies) EXPECT_TRUE(fs::exists(p));
}
#endif

// Moves and links on either system, through names that are not ASCII: all
// done, exit 0; the rows follow.
TEST(FpbatchDupesActions, MovesAndLinksOnEitherSystem)
{
    const char* const names[] = {"\xc3\xa9t\xc3\xa9/copy 1.mp3", "\xe6\x97\xa5\xe6\x9c\xac.mp3"};
    for (const char* action : {"--move-to", "--link"}) {
        SCOPED_TRACE(action);
        Folder f;
        const std::string best = f.file("best.flac", 3000, 'b');
        f.store(best, words_of(1), "flac", 905000);
        std::vector<std::string> copies;
        for (const char* name : names) {
            copies.push_back(f.file(name, 1000, 'c'));
            f.store(copies.back(), words_of(1), "mp3", 128000);
        }
        const fs::path to = f.dir.path / "moved";
        std::vector<std::string> args = {action};
        if (std::string(action) == "--move-to") args.push_back(utf8_of(to));
        ASSERT_EQ(f.dupes(args).code, OK);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const StoredFile row = f.row(static_cast<std::int64_t>(i) + 2);
            if (std::string(action) == "--move-to") {
                const fs::path now = (to / path_of(names[i])).lexically_normal();
                EXPECT_FALSE(fs::exists(path_of(copies[i])));
                EXPECT_EQ(read(now), std::string(1000, 'c'));
                EXPECT_EQ(row.path, utf8_of(now));
            } else {
                EXPECT_TRUE(fs::equivalent(path_of(copies[i]), path_of(best)));
                EXPECT_EQ(row.path, copies[i]);
                EXPECT_EQ(row.size, 3000);
            }
        }
    }
}

// A file indexed from both systems (/home/me/a.flac and wine's
// Z:\home\me\a.flac, or names joined by --map): one file, said so in every
// output and never offered; its bytes are not spare.
TEST(FpbatchDupesActions, OneFileUnderTwoSystemsNamesIsNeverACopyOfItself)
{
    Folder f;
#ifdef _WIN32
    const std::string elsewhere = "/srv/music", sep = "/";
#else
    const std::string elsewhere = "Y:\\music", sep = "\\";
#endif
    const std::string local = utf8_of(f.files);
    // Row 1: the only file of a recording, under the other system's name
    // first; row 4 the same file under this system's.
    const std::string solo = f.file("solo.flac", 800, 's');
    const auto size_of = [](const std::string& p) { return static_cast<std::int64_t>(fs::file_size(path_of(p))); };
    const std::int64_t solo_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::file_clock::to_sys(fs::last_write_time(path_of(solo))).time_since_epoch())
                                       .count();
    // A Windows file time keeps 100 ns.
    f.store(elsewhere + sep + "solo.flac", words_of(3), "flac", 905000, size_of(solo), solo_time / 100 * 100);
    const std::string best = f.file("best.flac", 3000, 'b'), a = f.file("a.mp3", 1000, 'a');
    f.store(best, words_of(1), "flac", 905000);
    f.store(a, words_of(1), "mp3", 128000);
    f.store(solo, words_of(3), "flac", 905000);
    const StoredFile a_row = f.row(3);
    f.store(elsewhere + sep + "a.mp3", words_of(1), "mp3", 128000, a_row.size, a_row.mtime_ns);

    const std::vector<std::string> map = {"--map", local + "=" + elsewhere};
    // Not joined: two rows, nothing said.
    std::vector<json> groups = f.groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(field_of<long long>(groups[0], "same_file_as"), (std::vector<long long>{0, 0}));
    EXPECT_EQ(field_of<long long>(groups[1], "same_file_as"), (std::vector<long long>{0, 0, 0}));
    groups = f.groups(map);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(field_of<long long>(groups[0], "row"), (std::vector<long long>{1, 4}));
    EXPECT_EQ(field_of<long long>(groups[0], "same_file_as"), (std::vector<long long>{0, 1}));
    EXPECT_EQ(groups[0]["spare_bytes"], 0);
    EXPECT_EQ(field_of<long long>(groups[1], "row"), (std::vector<long long>{2, 3, 5}));
    EXPECT_EQ(field_of<long long>(groups[1], "same_file_as"), (std::vector<long long>{0, 0, 3}));
    EXPECT_EQ(groups[1]["spare_bytes"], 1000);
    EXPECT_TRUE(groups[1]["files"][1]["same_file_as"].is_null());

    std::vector<std::string> args = map;
    const std::string text = without_cr(f.dupes(args).text);
    EXPECT_NE(text.find("\n            the same file as @1 under another system's name\n"), std::string::npos)
        << text;
    args.push_back("--csv");
    const std::vector<std::string> rows = lines_of(without_cr(f.dupes(args).text));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_NE(rows[0].find(",missing,same_file_as,lengths_differ,"), std::string::npos) << rows[0];
    EXPECT_NE(rows[2].find(",false,1,false,"), std::string::npos) << rows[2];
    const fs::path page = f.dir.path / "dupes.html";
    args.back() = "--html";
    args.push_back(utf8_of(page));
    ASSERT_EQ(f.dupes(args).code, OK);
    EXPECT_NE(test_files::read_text(page).find(">the same file as @1 under another system's name</span>"),
              std::string::npos);

    // The script removes a.mp3, a copy of best.flac, and nothing of solo:
    // with or without --map, its only file is never offered.
    struct Case {
        bool joined;
        int code;
        std::size_t removed;
    } cases[] = {{true, OK, 1}, {false, SOME_FAILED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined ? "joined by --map" : "not joined");
        const fs::path script = f.dir.path / (c.joined ? "joined.ps1" : "apart.ps1");
        std::vector<std::string> act = {"--script", utf8_of(script)};
        if (c.joined) act.insert(act.end(), map.begin(), map.end());
        EXPECT_EQ(f.dupes(act).code, c.code);
        const std::string written = read(script);
        std::size_t removed = 0;
        for (std::size_t at = 0; (at = written.find("\nRemove-Item", at)) != std::string::npos; ++at) ++removed;
        EXPECT_EQ(removed, c.removed) << written;
        EXPECT_EQ(written.find("solo"), std::string::npos) << written;
        if (c.joined) EXPECT_NE(written.find("Remove-Item -LiteralPath '" + a + "'\n"), std::string::npos) << written;
    }
    EXPECT_TRUE(fs::exists(path_of(solo)));
    EXPECT_TRUE(fs::exists(path_of(a)));

#ifndef _WIN32
    // Wine shows the POSIX root as drive Z:, joined without a map; here
    // the file under the Windows name ranks first and is kept.
    Folder g;
    const std::string file = g.file("x y.flac", 500, 'x');
    std::string wine = "Z:" + file;
    for (char& ch : wine)
        if (ch == '/') ch = '\\';
    const std::int64_t time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                                  .count();
    g.store(wine, words_of(4), "flac", 905000, 500, time / 100 * 100);
    g.store(file, words_of(4), "flac", 905000);
    const std::vector<json> wine_groups = g.groups();
    ASSERT_EQ(wine_groups.size(), 1u);
    EXPECT_EQ(field_of<long long>(wine_groups[0], "same_file_as"), (std::vector<long long>{0, 1}));
    std::string err;
    EXPECT_EQ(g.dupes_shell({"--trash"}, err, "XDG_DATA_HOME='" + g.dir.path.string() + "/data'"), OK) << err;
    EXPECT_NE(err.find("moved 0 files (0 bytes) to the trash; 1 row is the same file as another under another "
                       "system's name, never touched\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(file));
#endif
}

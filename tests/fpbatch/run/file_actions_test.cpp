// The file actions dupes offers (run/file_actions.h): quoting for scripts,
// one place under two systems' names, moving without replacing, hard links
// over a copy and the freedesktop.org trash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "run/file_actions.h"
#include "run/paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The functions under test take and return paths as std::string in UTF-8. In C++20 u8string()
// gives char8_t, which does not convert to char by itself, so the bytes are copied one by one. On
// Windows string() would give the native narrow encoding instead.
std::string utf8_of(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Replaces whatever the file held. Binary mode keeps newlines as they are on Windows, and the
// temporary stream closes at the end of the statement, so the bytes are on file before the next
// call looks at them.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Gives the whole file, or an empty string when it cannot be opened, so a missing file shows up as
// a mismatch wherever some content is expected.
std::string read(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A path from UTF-8, on Windows too.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Names that a careless script would run, split or cut.
const char* const HOSTILE[] = {
    "a b",     "\xc3\xa9t\xc3\xa9",  "\xe6\x97\xa5\xe6\x9c\xac", "it's",   "\"q\"",   "new\nline", "-dash",
    "--",      "$HOME `id` \\ *",    "''",                       "tab\tx", "\xff\xfe", "a\rb",
};

} // namespace

#ifndef _WIN32
// Every name, quoted, is one word of exactly its bytes to /bin/sh.
TEST(FpbatchFileActions, ShellQuotingGivesTheShellEveryByteOfTheName)
{
    test_files::TempDir dir("quote");
    for (const char* name : HOSTILE) {
        SCOPED_TRACE(name);
        const fs::path out = dir.path / "out";
        // The name is an argument and not part of the format, so its own % or backslash stays as
        // it is. printf repeats the format for further arguments, so the name "a b" split in two
        // would write "a|b|" where "a b|" is expected.
        const std::string command = "printf '%s|' " + shell_quoted(name) + " > " + shell_quoted(out.string());
        // system() hands the command to /bin/sh. A non-zero status, such as from an unclosed
        // quote, ends the test before an output file of an earlier name could be read.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(read(out), std::string(name) + "|");
    }
}
#endif

// PowerShell takes the curly quotes U+2018 to U+201B for single quotes too, so they must be
// doubled like the plain one: it's becomes 'it''s'. A newline, a dollar sign or a backtick stays
// unchanged between single quotes. The last name ends in a lone byte e9, which starts a UTF-8
// sequence that never continues, and must be refused.
TEST(FpbatchFileActions, PowerShellQuotingDoublesEverySingleQuoteItKnows)
{
    struct Case {
        const char* path;
        const char* quoted;  // null: not UTF-8, refused
    } cases[] = {
        {"C:\\Music\\a b.flac", "'C:\\Music\\a b.flac'"},
        {"it's", "'it''s'"},
        {"\xe2\x80\x98x\xe2\x80\x99", "'\xe2\x80\x98\xe2\x80\x98x\xe2\x80\x99\xe2\x80\x99'"},  // U+2018, U+2019
        {"\xe2\x80\x9a\xe2\x80\x9b", "'\xe2\x80\x9a\xe2\x80\x9a\xe2\x80\x9b\xe2\x80\x9b'"},    // U+201A, U+201B
        {"\xe2\x80\x9c\"$x `y`", "'\xe2\x80\x9c\"$x `y`'"},  // double quotes end nothing inside ''
        {"new\nline", "'new\nline'"},
        {"-dash", "'-dash'"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "'\xe6\x97\xa5\xe6\x9c\xac'"},
        {"caf\xe9", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(powershell_quoted(c.path, out), c.quoted != nullptr) << c.path;
        // The null pointer marks a refusal and must not reach the comparison, which would read it
        // as a C string.
        if (c.quoted) EXPECT_EQ(out, c.quoted);
    }
}

TEST(FpbatchFileActions, CommentTextKeepsAnyNameOnOneLine)
{
    // The backslash is doubled as well, so that a real backslash followed by n cannot be mistaken
    // for an escaped newline. Control bytes without a short form become \x and two hex digits,
    // while bytes from 80 up pass through, even the ff that is not valid UTF-8.
    EXPECT_EQ(comment_text("a\nb\\c\x01\x7f\td \xc3\xa9\xff"), "a\\nb\\\\c\\x01\\x7f\\td \xc3\xa9\xff");
    // A carriage return gets the hex form and not \r.
    EXPECT_EQ(comment_text("x\ry"), "x\\x0dy");
}

TEST(FpbatchFileActions, OnePlaceUnderTwoSystemsNames)
{
    struct Case {
        const char* a;
        const char* b;
        // Pairs of folders that are the same place, one in each system's spelling and in either
        // order. With /mnt/music paired to Z:\music, /mnt/music/x/a.flac matches
        // Z:\music\x\a.flac, but /mnt/musicx/a.flac does not, because the prefix must end at a
        // folder boundary. A separator at the end of a pair's folder makes no difference.
        std::vector<SpellingMap> maps;
        bool same;
    } cases[] = {
        {"/home/me/Music/a.flac", "Z:\\home\\me\\Music\\a.flac", {}, true},  // wine's view of the root
        {"z:/home/me/a.flac", "/home/me/a.flac", {}, true},
        {"/home/me/a.flac", "/home/me/a.flac", {}, false},          // one system's name twice: not this
        {"Z:\\a.flac", "Z:\\a.flac", {}, false},
        {"/home/me/a.flac", "C:\\home\\me\\a.flac", {}, false},     // another drive
        {"/home/me/a.flac", "Z:\\home\\me\\A.flac", {}, false},
        {"/mnt/music/x/a.flac", "Z:\\music\\x\\a.flac", {{"/mnt/music", "Z:\\music"}}, true},
        {"/mnt/music/x/a.flac", "Z:\\music\\x\\a.flac", {{"/mnt/music/", "Z:\\music\\"}}, true},
        {"/mnt/music/a.flac", "D:\\music\\a.flac", {{"D:\\music", "/mnt/music"}}, true},
        {"/mnt/music/a.flac", "D:\\music\\a.flac", {{"/mnt/music", "D:\\music"}}, true},
        {"/mnt/musicx/a.flac", "Z:\\music\\a.flac", {{"/mnt/music", "Z:\\music"}}, false},  // not beneath
        {"/mnt/music/a.flac", "D:\\music\\a.flac", {}, false},
        {"/srv/a.flac", "\\\\server\\share\\a.flac", {{"\\\\server\\share", "/srv"}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_place_elsewhere(c.a, c.b, c.maps), c.same) << c.a << " " << c.b;
        // The answer must not depend on which of the two names comes first.
        EXPECT_EQ(same_place_elsewhere(c.b, c.a, c.maps), c.same) << c.b << " " << c.a;
    }
}

TEST(FpbatchFileActions, MovingNeverReplacesAFileAndMakesTheFolders)
{
    test_files::TempDir dir("move");
    const fs::path a = dir.path / path_of("a \xc3\xa9.flac"), b = dir.path / "b.flac";
    write(a, "first");
    write(b, "second");
    // Taken before any move, to be compared with the time of the file at its new place.
    const auto time = fs::last_write_time(a);
    std::string why;
    // The target exists, so the move must be refused with a reason, and both files must keep their
    // contents.
    EXPECT_FALSE(move_without_replacing(utf8_of(a), utf8_of(b), why));
    EXPECT_NE(why.find("is there already"), std::string::npos) << why;
    EXPECT_EQ(read(a), "first");
    EXPECT_EQ(read(b), "second");

    // Neither "new" nor the folder beneath it exists yet, so the move has to create two levels.
    // The leading dash and the non-ASCII folder check that the names are taken literally.
    const fs::path to = dir.path / "new" / path_of("\xe6\x97\xa5\xe6\x9c\xac") / "-a.flac";
    ASSERT_TRUE(move_without_replacing(utf8_of(a), utf8_of(to), why)) << why;
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read(to), "first");
    EXPECT_EQ(fs::last_write_time(to), time);
}

// The copy becomes the kept copy's file, through a link made beside it
// under a name of its own and renamed over it.
TEST(FpbatchFileActions, ALinkReplacesTheCopy)
{
    test_files::TempDir dir("link");
    const fs::path kept = dir.path / "kept.flac", copy = dir.path / "sub" / path_of("it's \xc3\xa9 copy.flac");
    fs::create_directories(copy.parent_path());
    write(kept, "kept");
    write(copy, "copy");
    std::string why;
    // The order of the arguments matters: the first file is kept and the second one loses its own
    // contents.
    ASSERT_TRUE(link_over(utf8_of(kept), utf8_of(copy), why)) << why;
    // equivalent() asks whether both names lead to the same file, which equal contents alone would
    // not show.
    EXPECT_TRUE(fs::equivalent(kept, copy));
#ifndef _WIN32
    EXPECT_EQ(fs::hard_link_count(kept), 2u);  // (wine counts one link for every file)
#endif
    EXPECT_EQ(read(copy), "kept");
    // The folder held just the copy, so a count above 1 would mean that the temporary link was
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);  // none left over
    // Both names now lead to one file, so a second call has nothing to replace and must say so.
    EXPECT_FALSE(link_over(utf8_of(kept), utf8_of(copy), why));
    EXPECT_NE(why.find("already a hard link"), std::string::npos) << why;
}

#ifndef _WIN32
namespace {

// A folder on another file system than the temporary folder (a tmpfs), or
// empty where the machine has none.
fs::path other_file_system(const fs::path& here)
{
    struct stat a, b;
    // The order counts: the device numbers are compared after both stat calls have succeeded,
    // since a failed one leaves its structure unset. An equal st_dev means one file system, where
    // a rename would work and the copying path would not be tested.
    if (stat(here.c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev || access("/dev/shm", W_OK) != 0)
        return {};
    return "/dev/shm";
}

} // namespace

// Across file systems: copied with its time, compared, then removed.
TEST(FpbatchFileActions, MovingAcrossFileSystemsCopiesComparesAndRemoves)
{
    test_files::TempDir dir("move-fs");
    const fs::path elsewhere = other_file_system(dir.path);
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system (/dev/shm) on this machine";
    // The target lies outside the temporary folder, so it borrows that folder's name to keep apart
    // from the targets of other runs.
    const fs::path target = elsewhere / ("fpw-move-" + dir.path.filename().string());
    const fs::path a = dir.path / "a.flac";
    // The file is 200003 bytes long with a different ending, so a copy that stops early or loses
    // its last part does not compare equal.
    write(a, std::string(200000, 'x') + "end");
    const auto time = fs::last_write_time(a);
    std::string why;
    const bool moved = move_without_replacing(a.string(), (target / "sub" / "a.flac").string(), why);
    const std::string bytes = moved ? read(target / "sub" / "a.flac") : "";
    const auto moved_time = moved ? fs::last_write_time(target / "sub" / "a.flac") : time;
    std::error_code ec;
    // All results are gathered before this, and the asserts come after it, because a failing
    // ASSERT returns at once and would leave the folder in /dev/shm. The error_code form does not
    // throw if nothing was created.
    fs::remove_all(target, ec);
    ASSERT_TRUE(moved) << why;
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(bytes, std::string(200000, 'x') + "end");
    EXPECT_EQ(moved_time, time);
}

TEST(FpbatchFileActions, ALinkNeverCrossesFileSystems)
{
    test_files::TempDir dir("link-fs");
    const fs::path elsewhere = other_file_system(dir.path);
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system (/dev/shm) on this machine";
    const fs::path kept = dir.path / "kept.flac", far = elsewhere / ("fpw-link-" + dir.path.filename().string());
    write(kept, "kept");
    write(far, "far");
    std::string why;
    // A hard link is a second name within one file system, so this must fail and leave the far
    // file with its own contents. The result and the bytes are stored first so that the file can
    // be removed before the checks.
    const bool linked = link_over(kept.string(), far.string(), why);
    const std::string bytes = read(far);
    fs::remove(far);
    EXPECT_FALSE(linked);
    EXPECT_NE(why.find("another file system"), std::string::npos) << why;
    EXPECT_EQ(bytes, "far");
}

// The trash of $XDG_DATA_HOME: files/NAME and info/NAME.trashinfo, a
// second file of the same name under a name of its own.
TEST(FpbatchFileActions, TheTrashKeepsEachFileWithItsPathAndTime)
{
    test_files::TempDir dir("trash");
    const fs::path data = dir.path / "data";
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. After that, "before" merely
    // tells whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    fs::create_directories(dir.path / "one");
    fs::create_directories(dir.path / "two");
    const fs::path a = dir.path / "one" / "a b \xc3\xa9%.flac", b = dir.path / "two" / "a b \xc3\xa9%.flac";
    write(a, "one");
    write(b, "two");
    std::string where_a, where_b, why;
    const bool ok_a = move_to_trash(a.string(), where_a, why), ok_b = move_to_trash(b.string(), where_b, why);
    // Restored before the first assert, so that a failure does not leave later tests in this
    // process with the changed variable. An unset variable is unset again, which is not the same
    // as setting it to an empty string.
    if (before) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(ok_a && ok_b) << why;
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    const fs::path trash = data / "Trash";
    EXPECT_EQ(where_a, (trash / "files" / "a b \xc3\xa9%.flac").string());
    // Both files are called "a b é%.flac", so the second one gets a number, placed before the
    // extension. Its info file follows the new name, while the Path line in it keeps the original
    // one.
    EXPECT_EQ(where_b, (trash / "files" / "a b \xc3\xa9%.2.flac").string());
    EXPECT_EQ(read(where_a), "one");
    EXPECT_EQ(read(where_b), "two");
    const std::string info = read(trash / "info" / "a b \xc3\xa9%.2.flac.trashinfo");
    // Path is percent-encoded by byte: a space becomes %20, é becomes %C3%A9 and the percent sign
    // itself %25, while slashes stay. The temporary folder's path is put in unencoded, so this
    // holds as long as that path has no character that needs encoding.
    const std::string head = "[Trash Info]\nPath=" + dir.path.string() + "/two/a%20b%20%C3%A9%25.flac\nDeletionDate=";
    ASSERT_EQ(info.compare(0, head.size(), head), 0) << info;
    const std::string date = info.substr(head.size());
    // Nineteen characters of date and time and one newline. The assert also keeps the indexes
    // below, up to 19, within the string.
    ASSERT_EQ(date.size(), 20u) << info;  // 2027-01-05T02:04:35 and the line end
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(date[i], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[19], '\n');
    struct stat st;
    ASSERT_EQ(stat((trash / "files").c_str(), &st), 0);
    // The mask 077 picks the permission bits of the group and of others, which must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u);  // the trash is its owner's alone
}
#endif

// One store file, both builds: a store written by this (native) fpbatch is
// read and written by the 32-bit Windows fpbatch under wine, and the
// reverse, and both builds answer the same from either file.  Built where
// the Windows build tree is given (FPW_WIN32_BUILD_DIR).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fpbatch/support/e2e_files.h"
#include "fpbatch/support/sqlite_file.h"
#include "support/test_files.h"
#include "fpbatch/support/windows_build.h"

namespace fs = std::filesystem;
using namespace test_files;
using namespace windows_build;

namespace {

// 'run --json' lines of done files with the same fingerprint, for import.
void write_prints(const fs::path& file, const std::vector<std::string>& paths)
{
    std::ofstream f(file);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        f << "{\"index\":" << i << ",\"path\":\"" << paths[i] << "\",\"status\":\"done\",\"values\":[";
        for (int k = 0; k < 256; ++k) f << (k ? "," : "") << 2654435761u * static_cast<unsigned>(k + 3);
        f << "]}\n";
    }
}

struct Row {
    std::int64_t size = 0;
    int status = -1, rate_family = 0;
    std::vector<unsigned char> words;
    bool operator==(const Row&) const = default;
};

// Every row of a store by its file name (the folder part is each build's
// own spelling).
std::map<std::string, Row> rows_by_name(const fs::path& store)
{
    std::map<std::string, Row> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT path, size, status, rate_family, words FROM files", -1, &st, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                path = path.substr(path.find_last_of("/\\") + 1);
                Row r{sqlite3_column_int64(st, 1), sqlite3_column_int(st, 2), sqlite3_column_int(st, 3), {}};
                const auto* w = static_cast<const unsigned char*>(sqlite3_column_blob(st, 4));
                if (w) r.words.assign(w, w + sqlite3_column_bytes(st, 4));
                out[path] = r;
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

} // namespace

TEST(FpbatchStoreAcrossBuilds, EachBuildReadsAndWritesTheOthersStores)
{
    Builds b;
    ASSERT_TRUE(fs::exists(b.windows.fpbatch)) << "the Windows build tree has no fpbatch: " << FPW_WIN32_BUILD_DIR;
    for (const char* folder : {"a", "b"}) b.scripted(b.files / folder, "seed=7");
    b.scripted(b.files, "seed=8");
    b.scripted(b.files, "open=-3");  // a failed row

    struct Made {
        const char* by;
        bool on_windows;
        fs::path store;
    } stores[] = {
        {"native", false, b.native.root.path / "native.fps"},
        {"Windows", true, b.native.root.path / "windows.fps"},
    };
    for (const Made& s : stores) {
        SCOPED_TRACE(std::string("a store written by the ") + s.by + " build");
        Output made = b.index(s.on_windows, s.store, b.files);
        ASSERT_EQ(made.code, SOME_FAILED) << made.text;
        // Paths in any script, kept byte for byte.
        const fs::path prints = b.native.root.path / (std::string("prints-") + s.by + ".jsonl");
        write_prints(prints, {"/Musik/Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa.mp3", "/Musik/\xe6\x9d\xb1\xe4\xba\xac.mp3"});
        Output imported = b.run(s.on_windows, s.store, {"import", s.on_windows ? windows_path(prints) : prints.string()});
        ASSERT_EQ(imported.code, OK) << imported.text;

        // Both builds read it and answer the same.
        const std::vector<std::vector<std::string>> queries = {
            {"dupes", "--json"}, {"match", "--json", "@1"}, {"match", "--json", "@3"}, {"match", "--json", "@5"}};
        for (const auto& q : queries) {
            SCOPED_TRACE(q[0] + " " + q.back());
            Output native = b.run(false, s.store, q), windows = b.run(true, s.store, q);
            EXPECT_EQ(native.code, windows.code);
            EXPECT_FALSE(native.text.empty());
            EXPECT_EQ(native.text, windows.text);
        }
        // And the other build writes it: the same rows again (replaced)
        // and new ones, which the first one reads.
        const fs::path more = b.native.root.path / (std::string("more-") + s.by + ".jsonl");
        write_prints(more, {"/Musik/Gr\xc3\xbc\xc3\x9f" "e \xe2\x99\xaa.mp3", "/Musik/new.mp3"});
        Output other = b.run(!s.on_windows, s.store, {"import", s.on_windows ? more.string() : windows_path(more)});
        ASSERT_EQ(other.code, OK) << other.text;
        Output again = b.index(!s.on_windows, s.store, b.files);
        EXPECT_EQ(again.code, SOME_FAILED) << again.text;
        EXPECT_EQ(sqlite_file::integrity(s.store.string()), "ok");
        Output native = b.run(false, s.store, {"dupes", "--json"}), windows = b.run(true, s.store, {"dupes", "--json"});
        EXPECT_EQ(native.code, OK) << native.text;
        EXPECT_EQ(native.text, windows.text);
        // The fingerprint index each build merged into the file answers
        // alike in both, and so it does once the other build has merged
        // it all into one segment.
        for (bool optimized : {false, true}) {
            SCOPED_TRACE(optimized ? "optimized" : "as merged by each");
            if (optimized) {
                Output o = b.run(!s.on_windows, s.store, {"store", "optimize"});
                ASSERT_EQ(o.code, OK) << o.text;
            }
            for (const char* row : {"@1", "@3", "@6"})
                for (bool exhaustive : {false, true}) {
                    std::vector<std::string> q = {"match", "--json", row};
                    if (exhaustive) q.insert(q.begin() + 1, "--exhaustive");
                    Output n = b.run(false, s.store, q), w = b.run(true, s.store, q);
                    EXPECT_EQ(n.code, w.code) << row;
                    EXPECT_FALSE(n.text.empty());
                    EXPECT_EQ(n.text, w.text);
                }
        }
        // The two imported copies and the two builds' index of the folder:
        // each build stores paths in its own spelling, so the folder's two
        // seed=7 files are four rows.
        const std::vector<std::string> groups = lines_of(native.text);
        EXPECT_EQ(groups.size(), 3u) << native.text;
    }
}

// The same picture from both builds: compare --image writes the same PNG
// bytes (both builds compress with zlib and libpng of the same Debian
// sources) and the same SVG.
TEST(FpbatchStoreAcrossBuilds, BothBuildsDrawTheSamePicture)
{
    Builds b;
    b.scripted(b.files, "seed=7");
    b.scripted(b.files, "seed=8");
    const fs::path store = b.native.root.path / "store.fps";
    ASSERT_EQ(b.index(false, store, b.files).code, OK);
    for (const char* type : {"png", "svg"}) {
        SCOPED_TRACE(type);
        const fs::path native = b.native.root.path / (std::string("native.") + type);
        const fs::path windows = b.native.root.path / (std::string("windows.") + type);
        Output n = b.run(false, store, {"compare", "@1", "@2", "--image", native.string()});
        Output w = b.run(true, store, {"compare", "@1", "@2", "--image", windows_path(windows)});
        ASSERT_EQ(n.code, OK) << n.text;
        ASSERT_EQ(w.code, OK) << w.text;
        EXPECT_EQ(n.text, w.text);
        const std::string drawn = read_text(native);
        ASSERT_GT(drawn.size(), 100u);
        if (std::string(type) == "png") EXPECT_EQ(drawn.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
        EXPECT_TRUE(drawn == read_text(windows)) << "the builds drew different " << type << " files";
    }
}

#ifdef FPW_FFMPEG_PLUGIN
// Real audio through each build's FFmpeg plugin: the Windows index stores
// the native one's fingerprints exactly, and its dupes and match say the
// same of them.
TEST(FpbatchStoreAcrossBuilds, BothBuildsIndexRealAudioAlike)
{
    Builds b(FPW_FFMPEG_PLUGIN, true);
    ASSERT_TRUE(fs::exists(b.windows.ffmpeg_plugin)) << "the Windows build tree has no FFmpeg plugin: " << FPW_WIN32_BUILD_DIR;
    write_signal_wav(b.files / "track1.wav", 1, 14 * 44100);
    write_signal_wav(b.files / "track2.wav", 2, 14 * 44100);
    // Lossy copies, where the encoders are installed.
    const std::string wav = (b.files / "track1.wav").string();
    const std::string encode[] = {"lame --quiet -b 128 '" + wav + "' '" + (b.files / "track1.mp3").string() + "'",
                                  "oggenc -Q -q 2 -o '" + (b.files / "track1.ogg").string() + "' '" + wav + "'"};
    for (const std::string& cmd : encode)
        if (std::system(("command -v " + cmd.substr(0, cmd.find(' ')) + " >/dev/null 2>&1").c_str()) == 0) {
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    const fs::path native = b.native.root.path / "native.fps", windows = b.native.root.path / "windows.fps";
    ASSERT_EQ(b.index(false, native, b.files).code, OK);
    ASSERT_EQ(b.index(true, windows, b.files).code, OK);
    const std::map<std::string, Row> n = rows_by_name(native), w = rows_by_name(windows);
    EXPECT_GE(n.size(), 2u);
    EXPECT_TRUE(n == w) << "the builds stored different rows";

    // Each build on its own store: the same answers but for the spelling of
    // the folder.
    std::string json_folder;  // the Windows folder as JSON writes it
    for (char c : windows_path(b.files) + "\\") json_folder += c == '\\' ? "\\\\" : std::string(1, c);
    auto respelled = [&](std::string text) {
        for (std::size_t p; (p = text.find(json_folder)) != std::string::npos;)
            text.replace(p, json_folder.size(), (b.files / "").string());
        return text;
    };
    Output nd = b.run(false, native, {"dupes", "--json"}), wd = b.run(true, windows, {"dupes", "--json"});
    EXPECT_EQ(nd.code, OK);
    EXPECT_EQ(lines_of(nd.text).size(), 1u) << nd.text;
    EXPECT_EQ(nd.text, respelled(wd.text));
    for (const char* row : {"@1", "@2", "@3"}) {
        Output nm = b.run(false, native, {"match", "--json", row}), wm = b.run(true, windows, {"match", "--json", row});
        EXPECT_EQ(nm.code, wm.code);
        EXPECT_EQ(nm.text, respelled(wm.text));
    }
}
#endif

// fpbatch make and show end to end: a batch file through the real worker and
// back, what make refuses and never replaces, what show says of a bad file,
// and names with control characters in the tables.
#include <gtest/gtest.h>

#include "program_bench.h"

TEST(FpbatchMake, BatchRoundTripsThroughTheWorkerAndShow)
{
    Bench b;
    fs::path batch = b.files / "b.fpb";
    const std::vector<std::string> paths{"seed=1", "seed=2", "open=-3", "name with \"quotes\" and spaces"};
    Output made = b.run({"make", batch.string(), paths[0], "--skip", paths[1], paths[2], paths[3]});
    ASSERT_EQ(made.code, OK);

    // As written: paths as given, -1 (process) or 1 (skip), nothing else.
    Bytes written = read_file(batch);
    ASSERT_EQ(written.size(), batch_file_size(4));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        BatchRecord r = record_at(written, i);
        EXPECT_STREQ(record_path_field(r), paths[i].c_str());
        EXPECT_EQ(record_status(r), i == 1 ? 1 : -1);
    }

    Output shown = b.run({"show", "--json", "--hex", batch.string()});
    ASSERT_EQ(shown.code, OK);
    std::vector<nlohmann::json> records = json_lines(shown.text);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3]["path"], paths[3]);
    EXPECT_EQ(records[1]["status"], "skipped");
    EXPECT_EQ(records[0]["status"], "pending");
    EXPECT_EQ(records[0]["code"], -1);

    // The worker processes the batch; show reports what it wrote.
    std::string w = b.worker.string(), f = batch.string();
    const char* argv[] = {w.c_str(), f.c_str(), nullptr};
    ASSERT_EQ(run_program(argv, 60000, nullptr), 0);
    Bytes processed = read_file(batch);
    shown = b.run({"show", "--json", "--hex", batch.string()});
    ASSERT_EQ(shown.code, OK);
    records = json_lines(shown.text);
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(shown.lines()[i].substr(0, 120));
        BatchRecord r = record_at(processed, i);
        EXPECT_EQ(records[i]["index"], i);
        EXPECT_EQ(records[i]["code"], record_status(r));
        std::vector<std::string> values;
        char buf[16];
        for (int v = 0; v < VALUES_PER_RECORD; ++v) {
            std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(record_value(r, v)));
            values.push_back(buf);
        }
        EXPECT_EQ(records[i]["values"], values);
    }
    EXPECT_EQ(records[1]["status"], "skipped");
    EXPECT_EQ(records[2]["status"], "failed");
    EXPECT_EQ(records[0]["status"], "done");
    // The worker wrote a fingerprint: not words of zeros.
    ASSERT_EQ(records[0]["values"].size(), static_cast<std::size_t>(VALUES_PER_RECORD));
    EXPECT_NE(std::vector<std::string>(records[0]["values"].begin(), records[0]["values"].begin() + 3),
              std::vector<std::string>(3, "00000000"));
}

TEST(FpbatchMake, RefusesWhatDoesNotFitAndWritesNothing)
{
    Bench b;
    std::vector<std::string> fifty_one{"make", "", };
    for (int i = 0; i < 51; ++i) fifty_one.push_back("seed=" + std::to_string(i));
    std::vector<std::string> long_path{"make", "", "seed=1", std::string(260, 'x')};
    std::vector<std::string> no_files{"make", ""};
    std::vector<std::string> bad_option{"make", "", "--skp", "seed=1"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {{"51 files", fifty_one}, {"260-byte path", long_path}, {"no files", no_files},
                 {"unknown option", bad_option}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path fresh = b.files / "fresh.fpb";
        c.args[1] = fresh.string();
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_FALSE(fs::exists(fresh));

        // An existing batch file stays as it was.
        fs::path existing = b.files / "existing.fpb";
        write_file(existing, Bytes{1, 2, 3});
        c.args[1] = existing.string();
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_EQ(read_file(existing), (Bytes{1, 2, 3}));
    }
    // Exactly 50 files and a 259-byte path fit.
    fifty_one.pop_back();
    fifty_one[1] = (b.files / "fifty.fpb").string();
    EXPECT_EQ(b.run(fifty_one).code, OK);
    long_path[1] = (b.files / "long.fpb").string();
    long_path[3].pop_back();
    EXPECT_EQ(b.run(long_path).code, OK);
}

// Names with control characters take one row each in every table: a name
// cannot forge rows or move the terminal's cursor.
TEST(FpbatchText, ControlCharactersInNamesAreEscapedInTables)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    const std::vector<std::string> names{"seed=1,new\nline.wav", "seed=2,\x1b[2K\rred.wav",
                                         "open=-3,\n    9  done     00000000 forged.wav"};
    const std::vector<std::string> shown{"seed=1,new\\x0aline.wav", "seed=2,\\x1b[2K\\x0dred.wav",
                                         "open=-3,\\x0a    9  done     00000000 forged.wav"};
    std::vector<std::string> args{"run", "--worker", b.worker.string()};
    args.insert(args.end(), names.begin(), names.end());
    Output o = b.run(args);
    EXPECT_EQ(o.code, SOME_FAILED);
    std::vector<std::string> lines = o.lines();
    ASSERT_EQ(lines.size(), names.size() + 1) << o.text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(lines[i + 1].find('\x1b'), std::string::npos) << lines[i + 1];
        EXPECT_NE(lines[i + 1].find(shown[i]), std::string::npos) << lines[i + 1];
    }

    fs::path batch = b.files / "names.fpb";
    std::vector<std::string> make{"make", batch.string()};
    make.insert(make.end(), names.begin(), names.end());
    ASSERT_EQ(b.run(make).code, OK);
    o = b.run({"show", batch.string()});
    ASSERT_EQ(o.code, OK);
    lines = o.lines();
    ASSERT_EQ(lines.size(), names.size() + 1) << o.text;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_NE(lines[i + 1].find(shown[i]), std::string::npos) << lines[i + 1];

    o = b.run({"compare", "--worker", b.worker.string(), names[0], names[1]});
    lines = o.lines();
    ASSERT_GE(lines.size(), 3u) << o.text;
    // (Standard output in text mode ends lines in CR LF on Windows.)
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(lines[0], "A: " + shown[0]);
    EXPECT_EQ(lines[1], "B: " + shown[1]);
    // JSON keeps its own escapes: the line reads back as the name itself.
    o = b.run({"run", "--json", "--worker", b.worker.string(), names[0]});
    EXPECT_EQ(json_of(o.text)["path"], "seed=1,new\nline.wav") << o.text;
    b.expect_clean();
}

// make writes only over a batch file (a 4-byte count of 1 to 50 records and
// exactly that many records), or with --force over another regular file;
// never over one of its own inputs, by whatever name.
TEST(FpbatchMake, NeverReplacesWhatIsNotABatchFileNorItsOwnInputs)
{
    Bench b;
    const Bytes audio(720978 % 5000 + 3000, 'm');
    auto count_bytes = [](std::uint32_t n, std::size_t size) {
        Bytes bytes(size, 0);
        for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
        return bytes;
    };
    const fs::path mp3 = b.files / "a.mp3", other = b.files / "b.mp3";
    write_file(other, audio);
    struct Case {
        const char* name;
        Bytes content;
    } not_batches[] = {
        {"audio", audio},
        {"empty", {}},
        {"count 1, one byte short", count_bytes(1, 4 + 2727)},
        {"count 1, one byte more", count_bytes(1, 4 + 2729)},
        {"count 0", count_bytes(0, 4)},
        {"count 51", count_bytes(51, 4 + 51 * 2728)},
    };
    for (const Case& c : not_batches) {
        SCOPED_TRACE(c.name);
        write_file(mp3, c.content);
        // The batch name forgotten: the first audio file is not replaced.
        EXPECT_EQ(b.run({"make", mp3.string(), other.string()}).code, IO);
        EXPECT_EQ(read_file(mp3), c.content);
        EXPECT_EQ(read_file(other), audio);
        // --force replaces it.
        EXPECT_EQ(b.run({"make", "--force", mp3.string(), other.string()}).code, OK);
        EXPECT_EQ(read_file(mp3).size(), batch_file_size(1));
    }
    // A batch file is replaced without --force, whatever its records hold.
    write_file(mp3, count_bytes(2, 4 + 2 * 2728));
    EXPECT_EQ(b.run({"make", mp3.string(), "seed=1", "seed=2", "seed=3"}).code, OK);
    EXPECT_EQ(read_file(mp3).size(), batch_file_size(3));
    // A folder is never replaced.
    fs::create_directories(b.files / "folder.fpb");
    EXPECT_EQ(b.run({"make", "--force", (b.files / "folder.fpb").string(), "seed=1"}).code, IO);
    EXPECT_TRUE(fs::is_directory(b.files / "folder.fpb"));

    // Its own input, named as given, another way, as a record to pass over,
    // through a hard link: a wrong command line, also with --force, and also
    // when the file is a batch file.
    const fs::path batch = b.files / "x.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1"}).code, OK);
    const Bytes written = read_file(batch);
    write_file(other, audio);
    fs::create_hard_link(other, b.files / "hard.mp3");
    const std::string round_about = (b.files / "folder.fpb" / ".." / "b.mp3").string();
    struct Own {
        const char* name;
        std::vector<std::string> args;
        fs::path target;
    } own[] = {
        {"batch as its own input", {"make", batch.string(), "seed=2", batch.string()}, batch},
        {"batch to pass over", {"make", "--force", batch.string(), "seed=2", "--skip", batch.string()}, batch},
        {"another spelling", {"make", "--force", other.string(), round_about}, other},
        {"hard link", {"make", "--force", (b.files / "hard.mp3").string(), "seed=1", other.string()}, other},
    };
    for (const Own& c : own) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_file(c.target);
        EXPECT_EQ(b.run(c.args).code, USAGE);
        EXPECT_EQ(read_file(c.target), before);
    }
    EXPECT_EQ(read_file(batch), written);
    Output help = b.run({"make", "--help"});
    EXPECT_NE(help.text.find("--force"), std::string::npos) << help.text;
}

TEST(FpbatchShow, NamesWhatIsWrongWithABadFile)
{
    Bench b;
    fs::path bad = b.files / "bad.fpb";
    write_file(bad, Bytes{0, 0, 0, 0});
    EXPECT_EQ(b.run({"show", bad.string()}).code, IO);
    EXPECT_EQ(b.run({"show", (b.files / "missing.fpb").string()}).code, IO);
    EXPECT_EQ(b.run({"show"}).code, USAGE);
}

#ifndef _WIN32
TEST(FpbatchSmall, MakeWarnsOnlyAboutFilesTheWorkerWillOpen)
{
    Bench b;
    std::string err;
    const std::string batch = (b.files / "b.fpb").string();
    Output o = run_via_shell(b, "", {"make", batch, "seed=1", "--skip", "missing.wav"}, err);
    EXPECT_EQ(o.code, OK);
    EXPECT_EQ(err.find("missing.wav"), std::string::npos) << err;
    EXPECT_NE(err.find("'seed=1' does not exist here"), std::string::npos) << err;
    o = run_via_shell(b, "", {"run", "-j"}, err);
    EXPECT_EQ(o.code, USAGE);
    EXPECT_EQ(err.rfind("fpbatch run: option '-j' needs a value\n", 0), 0u) << err;
}

TEST(FpbatchSmall, MakeSaysWhatItWillNotReplaceAndHowToGoOn)
{
    Bench b;
    std::string err;
    const fs::path mp3 = b.files / "a.mp3", other = b.files / "b.mp3";
    write_file(mp3, Bytes(4000, 'm'));
    write_file(other, Bytes(4000, 'n'));
    Output o = run_via_shell(b, "", {"make", mp3.string(), other.string()}, err);
    EXPECT_EQ(o.code, IO);
    EXPECT_NE(err.find("'" + mp3.string() + "' is not a batch file (a file of 4000 bytes)"), std::string::npos) << err;
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;

    // A link to one of the inputs is that input.
    fs::create_symlink(other, b.files / "link.fpb");
    o = run_via_shell(b, "", {"make", "--force", (b.files / "link.fpb").string(), other.string()}, err);
    EXPECT_EQ(o.code, USAGE);
    EXPECT_NE(err.find("is also one of its files ('" + other.string() + "')"), std::string::npos) << err;
    EXPECT_EQ(read_file(other), Bytes(4000, 'n'));
}
#endif

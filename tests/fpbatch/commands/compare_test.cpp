// fpbatch compare end to end: the same recording and different ones,
// records that do not exist or hold no fingerprint, and silence, which is
// flagged and not compared.
#include <gtest/gtest.h>

#include "program_bench.h"

// Runs the program through a Bench on audio files, synthetic inputs and batch records, then checks
// exit codes and the parsed output. A batch from make holds no fingerprints until the worker has
// run on it. The first test therefore runs the worker before it names records as file:index, while
// the second leaves that step out to get the refusal. The last test follows the content flag from
// run into the verdict of compare.
TEST(FpbatchCompare, SameRecordingIsZeroAndDifferentRecordingsNearHalf)
{
    // An empty path starts with a zero character, so a build without the plugin stops here with a
    // clear message.
    ASSERT_TRUE(*FPW_AUDIO_PLUGIN) << "no decoder plugin for real audio is built";
    Bench b(FPW_AUDIO_PLUGIN);
    const std::int64_t frames = 8 * 44100;
    fs::path a = b.files / "a.wav", a_copy = b.files / "a copy.wav", other = b.files / "other.wav",
             later = b.files / "later.wav";
    write_signal_wav(a, 11, frames);
    write_signal_wav(a_copy, 11, frames);
    write_signal_wav(other, 12, frames);
    // The same audio behind 4 hops (4 x 513 frames at 44100 Hz) of other sound.
    write_signal_wav(later, 11, frames, 13, 4 * 513);
    {
        // Decoding one file first makes a plugin that cannot read it fail here, with the output
        // shown, not later as a puzzling verdict.
        Output probe = b.run({"run", "--json", "--worker", b.worker.string(), a.string()});
        ASSERT_EQ(json_of(probe.text)["status"], "done") << probe.text;
    }
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), a.string(), other.string()}).code, OK);
    // The strings are named because argv keeps pointers into them until run_program returns.
    std::string w = b.worker.string(), f = batch.string();
    const char* argv[] = {w.c_str(), f.c_str(), nullptr};
    ASSERT_EQ(run_program(argv, 60000, nullptr), 0);

    struct Case {
        std::string a, b;
        // Unrelated fingerprints agree on about half their bits, hence 0.35 to 0.65; equal audio
        // must give exactly 0.
        double low, high;  // bit error rate at offset 0
        // For later.wav, 4 * 513 = 2052 frames of other sound come first, so the best match lies
        // at offset 4.
        int best_offset;   // -1000: any
        double best_high;
        const char* verdict;
    } cases[] = {
        {a.string(), a.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {a.string(), a_copy.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {f + ":0", a.string(), 0.0, 0.0, 0, 0.0, "same recording"},
        {a.string(), other.string(), 0.35, 0.65, -1000, 1.0, "different recordings"},
        {f + ":1", f + ":0", 0.35, 0.65, -1000, 1.0, "different recordings"},
        {a.string(), later.string(), 0.2, 1.0, 4, 0.1, "same recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        Output o = b.run({"compare", "--json", "--worker", b.worker.string(), c.a, c.b});
        ASSERT_EQ(o.code, OK);
        nlohmann::json j = json_of(o.text);
        ASSERT_TRUE(j.is_object()) << o.text;
        EXPECT_GE(j["rate"], c.low) << o.text;
        EXPECT_LE(j["rate"], c.high) << o.text;
        if (c.best_offset != -1000) {
            EXPECT_EQ(j["best_offset"], c.best_offset);
        }
        EXPECT_LE(j["best_rate"], c.best_high) << o.text;
        EXPECT_EQ(j["verdict"], c.verdict);
    }
    b.expect_clean();
}

TEST(FpbatchCompare, RecordsThatDoNotExistOrHoldNoFingerprintAreRefused)
{
    Bench b;
    fs::path batch = b.files / "b.fpb";
    ASSERT_EQ(b.run({"make", batch.string(), "seed=1", "seed=2"}).code, OK);
    // The batch holds records 0 and 1, so index 2 is one past the end.
    EXPECT_EQ(b.run({"compare", batch.string() + ":2", batch.string() + ":0"}).code, USAGE);
    // Not processed yet: no fingerprint.
    EXPECT_EQ(b.run({"compare", batch.string() + ":0", batch.string() + ":1"}).code, SOME_FAILED);
    EXPECT_EQ(b.run({"compare", batch.string() + ":0"}).code, USAGE);
}

TEST(FpbatchContent, SilenceIsFlaggedAndNotCompared)
{
    Bench b;
    ASSERT_TRUE(b.fingerprints());
    // Silence is flagged but is no failure, so the run still exits with OK; level=0 counts as
    // silent despite its seed.
    Output json = b.run({"run", "--json", "--worker", b.worker.string(), "silence=1", "seed=4", "level=0,seed=5"});
    ASSERT_EQ(json.lines().size(), 3u) << json.text;
    EXPECT_EQ(json.code, OK);
    const bool content[] = {false, true, false};
    std::vector<nlohmann::json> lines = json_lines(json.text);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["status"], "done");
        EXPECT_EQ(lines[i]["content"], content[i]) << json.lines()[i];
    }
    Output table = b.run({"run", "--worker", b.worker.string(), "silence=1", "seed=4"});
    ASSERT_EQ(table.lines().size(), 3u);
    EXPECT_NE(table.lines()[1].find("silence=1  (no content: silent or constant audio)"), std::string::npos);
    EXPECT_EQ(table.lines()[2].find("("), std::string::npos) << table.lines()[2];

    // Two silent files are not "the same recording".
    Output c = b.run({"compare", "--json", "--worker", b.worker.string(), "silence=1", "silence=1,seed=9"});
    // Having nothing to compare is a verdict, not an error.
    EXPECT_EQ(c.code, OK);
    nlohmann::json j = json_of(c.text);
    EXPECT_EQ(j["verdict"], "no content to compare") << c.text;
    EXPECT_EQ(j["a_content"], false);
    // The same check with sound on both sides shows that the flag, not the synthetic input,
    // withheld the verdict above.
    c = b.run({"compare", "--json", "--worker", b.worker.string(), "seed=4", "seed=4"});
    j = json_of(c.text);
    EXPECT_EQ(j["verdict"], "same recording") << c.text;
    EXPECT_EQ(j["b_content"], true);
    EXPECT_EQ(j["best_offset_ms"], 0.0);
    b.expect_clean();
}

// The line the rate probe's child prints for a file, and what is read back
// from it (run/rate_probe.h).
#include <gtest/gtest.h>

#include "run/rate_probe.h"

namespace {

AudioFacts tagged(const std::string& artist, const std::string& title, const std::string& album)
{
    AudioFacts f{80300, "mp3", 128000, 2, 44100};
    f.decodable_ms = 29000;
    f.track = 7;
    f.artist = artist;
    f.title = title;
    f.album = album;
    return f;
}

} // namespace

// Tags of any text a row may hold come back as they were, one word each
// on the line whatever spaces, '%' or a leading '-' they hold.
TEST(FpbatchProbeLine, TagsOfAnyTextComeBackAsTheyWere)
{
    const AudioFacts cases[] = {
        tagged("Été Ensemble", "日本の歌", "Tōkyō \"Live\""),
        tagged("-", "100% - live", " two  spaces "),
        tagged("", "", ""),
        tagged("%41", "a%", "-x"),
    };
    for (const AudioFacts& f : cases) {
        SCOPED_TRACE(f.artist + "|" + f.title + "|" + f.album);
        const std::string line = probe_line(44100, f);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const ProbedFile back = parse_probe_line(line);
        EXPECT_EQ(back.rate_family, 44100);
        EXPECT_EQ(back.facts, f);
    }
}

// What a row may not hold is not read from a line: a tag with a control
// character or bytes that are not UTF-8, a track out of range, a negative
// decodable end; and a line of another length reads as an unknown file.
TEST(FpbatchProbeLine, WhatARowMayNotHoldIsNotRead)
{
    struct Case {
        const char* line;
        const char* artist;
        int track;
        long long decodable_ms;
    } cases[] = {
        {"44100 1000 -1 44100 2 mp3 900 3 Ann%0ABob - -", "", 3, 900},
        {"44100 1000 -1 44100 2 mp3 900 3 caf\xe9 - -", "", 3, 900},
        {"44100 1000 -1 44100 2 mp3 900 3 A%4 - -", "", 3, 900},
        {"44100 1000 -1 44100 2 mp3 -5 100000 Ann - -", "Ann", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProbedFile p = parse_probe_line(c.line);
        EXPECT_EQ(p.facts.artist, c.artist);
        EXPECT_EQ(p.facts.track, c.track);
        EXPECT_EQ(p.facts.decodable_ms, c.decodable_ms);
        EXPECT_EQ(p.facts.duration_ms, 1000);
    }
    for (const char* line : {"44100 1000 -1 44100 2 mp3", "44100 1000 -1 44100 2 mp3 900 3 a b c d"}) {
        SCOPED_TRACE(line);
        const ProbedFile p = parse_probe_line(line);
        EXPECT_EQ(p.rate_family, 44100);
        EXPECT_EQ(p.facts, AudioFacts{});
    }
}

// How match and dupes show what the fingerprint does not cover: the facts
// of each file's audio (duration, codec, bit rate, channels, rate), its
// tags, whether it is cut short, whether two files that begin alike differ
// in length, and a file that is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/fields.h"
#include "store/store.h"

// Durations further apart than this are "same start, different lengths":
// more than encoders add or cut at the ends (a fraction of a second), less
// than what tells an excerpt or a medley from its track.
inline constexpr std::int64_t LENGTH_TOLERANCE_MS = 3000;

// What match and dupes print for files whose durations differ so.
inline constexpr const char DIFFERENT_LENGTHS_NOTE[] = "same start, different lengths";

// Whether the durations of a and b differ by more than LENGTH_TOLERANCE_MS;
// false when either is unknown.
bool lengths_differ(const AudioFacts& a, const AudioFacts& b);

// One column of fixed width for people, "?" for what is not known:
// "  45.0 s  flac        44100 Hz  2 ch   905 kbit/s".
std::string facts_text(const AudioFacts& facts);

// The same as table cells, the units in their headings (facts_headings):
// duration, codec, sample rate, channels, bit rate ("45.0", "flac",
// "44100", "2", "905"; "?" unknown).
std::vector<std::string> facts_cells(const AudioFacts& facts);

// "seconds", "codec", "Hz", "ch", "kbit/s".
std::vector<std::string> facts_headings();

// The facts as fields (for JSON and CSV): duration_ms, codec, bit_rate,
// channels, sample_rate, artist, title, album, track, decodable_ms (each
// null when unknown) and damaged (facts_damaged).
void add_facts_fields(Fields& f, const AudioFacts& facts);

// The recording as its tags name it, short, for people: "Artist – Title"
// (each cut to TAG_TEXT_CHARACTERS characters with "…"), the one that is
// known alone, or "" when neither is.
inline constexpr std::size_t TAG_TEXT_CHARACTERS = 40;
std::string tags_text(const AudioFacts& facts);

// "damaged: ends at 29.0 s of 80.3 s" for a file cut short of what its
// header claims (facts_damaged), "" otherwise.
std::string damage_text(const AudioFacts& facts);

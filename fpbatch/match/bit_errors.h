// Bit error rate between two fingerprints, directly and at the best small
// offset, so that two files holding the same recording (perhaps with a
// little more or less silence at the start) can be recognised.
#pragma once

#include <cstdint>

#include "match/fingerprint.h"

// Largest shift tried by best_alignment, in sub-fingerprints.
inline constexpr int MAX_OFFSET = 32;

// What two fingerprints compare: the words that carry sound (match/sound.h)
// in both, at least MIN_SOUND_WORDS pairs of them, else nothing.
struct BitErrors {
    int offset = 0;               // b is compared shifted by this many words
    std::uint64_t differing = 0;  // bits that differ
    std::uint64_t compared = 0;   // bits compared (32 per overlapping word pair with sound in both)
};

// Rate of differing bits, 0.0 to 1.0 (1.0 when nothing was compared, so
// that no threshold passes).
double error_rate(const BitErrors& e);

// False when there was too little sound on both sides to compare.
bool enough_sound(const BitErrors& e);

// Whether a's rate is below b's, compared exactly (the counts cross-multiplied).
inline bool rate_below(const BitErrors& a, const BitErrors& b)
{
    return a.differing * b.compared < b.differing * a.compared;
}

// Compares a[i] with b[i + offset] wherever both exist and carry sound.
BitErrors bit_errors_at(const Fingerprint& a, const Fingerprint& b, int offset);

// The offset in -max_offset..max_offset with the lowest error rate; among
// equal rates, the one nearest 0 (and the positive one on a tie).  Offsets
// where too few words with sound face each other are passed over; where
// every one is, offset 0 with nothing compared.
BitErrors best_alignment(const Fingerprint& a, const Fingerprint& b, int max_offset = MAX_OFFSET);

// Share of words that must be one and the same value for a fingerprint to
// count as having no content: silence gives all zero words, and a file that
// is silent but for a click or constant but for a moment gives nearly so.
inline constexpr int NO_CONTENT_SAME_WORDS = 231;  // of 256, about 90 %

// False for a fingerprint without content (see NO_CONTENT_SAME_WORDS): it
// matches every other such fingerprint and says nothing about the audio.
bool has_content(const Fingerprint& values);

// Duration of one sub-fingerprint step in milliseconds: 57 samples at
// 4900 Hz (the 44100 Hz family; the 48000 Hz family's 56 at 4800 Hz is
// 0.3 % longer).
inline constexpr double SUB_FINGERPRINT_MS = 57.0 * 1000.0 / 4900.0;

// An offset in sub-fingerprints as milliseconds of audio, for the analysis
// family (44100, 48000; 0 when unknown counts as 44100).
long offset_ms(int offset, int rate_family);

// Rates below these read as "same recording" and "possibly the same
// recording"; from POSSIBLY_SAME_RATE on, "different recordings".  Chosen
// from measurement of unrelated real music and of copies of it
// (tools/measure-thresholds.sh; the tables are in docs/thresholds.md,
// "Choosing a threshold").
inline constexpr double SAME_RECORDING_RATE = 0.25;
inline constexpr double POSSIBLY_SAME_RATE = 0.35;

// The default threshold of dupes, which joins files into groups through any
// member: below POSSIBLY_SAME_RATE, to keep a margin to unrelated music in
// stores far larger than the measured pairs (a store of n files has n^2/2).
inline constexpr double DUPES_RATE = 0.30;

// A few words on what a rate means: "same recording", "possibly the same
// recording", "different recordings".
const char* rate_verdict(double rate);

// rate_verdict of e's rate, or TOO_LITTLE_SOUND_VERDICT (match/sound.h)
// when nothing was compared.
const char* errors_verdict(const BitErrors& e);

// What 'compare' concludes: errors_verdict of the best offset, or
// NO_CONTENT_VERDICT when either fingerprint has no content.
inline constexpr const char NO_CONTENT_VERDICT[] = "no content to compare";

// Everything 'compare' prints about two fingerprints.
struct Comparison {
    BitErrors direct;  // at offset 0
    BitErrors best;    // at the best offset
    bool a_content = true, b_content = true;
    const char* verdict = "";
};

// Compares a and b: rates, content and verdict.
Comparison compare_prints(const Fingerprint& a, const Fingerprint& b);

// Which words of a fingerprint carry sound.  A stretch of silence or of
// sound that does not change (a held hum, a steady tone, digital silence
// padding a short clip) gives words that stay the same, or nearly, word
// after word: two files that both hold such a stretch agree there whatever
// came before, so two different short clips followed by silence would
// compare as one recording.  Such words are left out of every comparison
// (bit_errors_at, best_alignment).
#pragma once

#include <array>
#include <cstdint>

#include "match/fingerprint.h"

// A run of at least STEADY_RUN_WORDS words each within STEADY_RUN_BITS
// bits of the run's first word carries nothing.  Music's words change a
// little from one to the next but drift: of the 392 real music windows and
// copies bench/recall_music.sh makes, none but those with a leading
// silence held such a run longer than 9 words (docs/thresholds.md, "Words
// without sound"); silence after a short clip holds one of a hundred and
// more.
inline constexpr int STEADY_RUN_WORDS = 16;
inline constexpr int STEADY_RUN_BITS = 2;

// Fewer word pairs with sound on both sides than this, and two
// fingerprints have too little sound to compare: no rate is given
// (BitErrors.compared is 0), and no verdict but TOO_LITTLE_SOUND_VERDICT.
// 64 words are about 0.75 s of sound.
inline constexpr int MIN_SOUND_WORDS = 64;

inline constexpr const char TOO_LITTLE_SOUND_VERDICT[] = "too little sound to compare";

// One entry per word: all ones for a word that carries sound, 0 for one in
// a steady run.
using SoundMask = std::array<std::uint32_t, VALUES_PER_RECORD>;

// Fills mask for words and returns how many words carry sound
// (VALUES_PER_RECORD when every word does).
int sound_mask(const Fingerprint& words, SoundMask& mask);

// True when no word of words lies in a steady run: the common case, which
// comparisons take without a mask.
bool all_sound(const Fingerprint& words);

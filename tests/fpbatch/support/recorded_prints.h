// Fingerprints of real-like audio for the lookup tests and the store
// benchmark: the suite's generated music (support/test_signal.h) analysed by
// the worker's own analysis, as copies a library holds: cut a little earlier
// or later (whole and fractional sub-fingerprints) and damaged as lossy
// coding, level changes and downmixes damage audio.  Unlike random words,
// such fingerprints repeat words within a print and share them across the
// copies of a recording, so that one word's postings run long.
#pragma once

#include <cstdint>
#include <vector>

#include "fingerprint/analysis.h"
#include "fingerprint/values_per_record.h"
#include "match/fingerprint.h"
#include "support/test_signal.h"

namespace recorded {

// How a copy's samples differ from the original's.
enum class Damage {
    none,
    noise,    // hiss added, about 30 dB below the music
    coarse,   // requantised to 8 bits, as a poor encoder's steps
    quiet,    // 9 dB lower
    muffled,  // highs cut by a four-tap average
    mono,     // both channels the mean of the two
    worn,     // muffled, coarse and noisy at once
};
inline constexpr Damage ALL_DAMAGE[] = {Damage::none,    Damage::noise, Damage::coarse, Damage::quiet,
                                        Damage::muffled, Damage::mono,  Damage::worn};

// Frames at 44100 Hz per sub-fingerprint: 57 samples at 4900 Hz.
inline constexpr std::int64_t FRAMES_PER_WORD = 513;
// Frames the worker decodes for its 256 words.
inline constexpr std::int32_t FRAMES = 294246;

struct Copy {
    std::uint32_t recording = 1;  // the test signal's seed
    int shift = 0;                // the copy's audio starts this many words later
    int extra_frames = 0;         // and this many frames more (part of a word)
    Damage damage = Damage::none;
    // Frames between note changes: 0 keeps the test signal's quarter
    // second; fewer make a busier passage, whose words repeat less and
    // differ more at a wrong offset (as in most real music).
    std::int64_t note_frames = 0;
};

namespace detail {

inline std::int16_t clamp16(std::int64_t v)
{
    return static_cast<std::int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

inline std::uint32_t hash(std::uint32_t x)
{
    return test_signal_detail::mix(x * 0x9e3779b9u + 0x7f4a7c15u);
}

} // namespace detail

// The stereo PCM of a copy: its frame f is the recording's frame
// f - shift * FRAMES_PER_WORD - extra_frames (after a fixed lead-in, so that
// a copy may also start earlier), damaged.  Integer arithmetic only.
inline std::vector<std::int16_t> copy_pcm(const Copy& c)
{
    TestSignal s;
    s.seed = c.recording;
    const std::int64_t first = 40 * FRAMES_PER_WORD - c.shift * FRAMES_PER_WORD - c.extra_frames;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(FRAMES) * 2);
    // Only the first half of the frames is analysed; the rest stays silent.
    const std::int64_t used = FRAMES / 2 + 8;
    std::int64_t history[2][4] = {};
    for (std::int64_t f = 0; f < used; ++f) {
        if (c.note_frames > 0) s.seed = c.recording * 7919u + static_cast<std::uint32_t>((first + f) / c.note_frames);
        std::int64_t v[2] = {test_signal_sample(s, first + f, 0), test_signal_sample(s, first + f, 1)};
        const std::uint32_t n = detail::hash(static_cast<std::uint32_t>(f) ^ (c.recording << 20));
        const std::int64_t hiss = static_cast<std::int64_t>(n % 801) - 400;
        if (c.damage == Damage::mono) v[0] = v[1] = (v[0] + v[1]) / 2;
        for (int ch = 0; ch < 2; ++ch) {
            std::int64_t x = v[ch];
            switch (c.damage) {
            case Damage::noise: x += hiss; break;
            case Damage::coarse: x = (x / 256) * 256; break;
            case Damage::quiet: x = x * 45 / 128; break;
            case Damage::muffled:
            case Damage::worn: {
                std::int64_t* h = history[ch];
                h[3] = h[2], h[2] = h[1], h[1] = h[0], h[0] = x;
                x = (h[0] + h[1] + h[2] + h[3]) / 4;
                if (c.damage == Damage::worn) x = (x + hiss) / 128 * 128;
                break;
            }
            default: break;
            }
            pcm[static_cast<std::size_t>(f * 2 + ch)] = detail::clamp16(x);
        }
    }
    return pcm;
}

// The worker's words for a copy.
inline Fingerprint print_of(const Copy& c)
{
    const std::vector<std::int16_t> pcm = copy_pcm(c);
    Fingerprint words{};
    compute_subfingerprints(pcm.data(), FRAMES, 2, 44100, words.data(), VALUES_PER_RECORD);
    return words;
}

// A library of such copies: two recordings with a copy at every shift
// from -32 to +32 words, each with another damage and cut at another point
// within a word (the second a busy passage), and four copies of four more.
inline std::vector<Copy> library_copies()
{
    std::vector<Copy> out;
    for (std::uint32_t r : {1u, 2u}) {
        for (int s = -32; s <= 32; ++s) {
            Copy c;
            c.recording = r;
            c.shift = s;
            c.extra_frames = (s * 97 % 513 + 513) % 513 / 2;
            c.damage = ALL_DAMAGE[static_cast<std::size_t>(s + 32 + r) % 7];
            c.note_frames = r == 2 ? 700 : 0;
            if (r == 1 || s % 3 == 0) out.push_back(c);
        }
    }
    for (std::uint32_t r = 3; r <= 6; ++r)
        for (int k = 0; k < 4; ++k) out.push_back({r, k * 9 - 12, k * 100, ALL_DAMAGE[static_cast<std::size_t>(k + r) % 7]});
    return out;
}

} // namespace recorded

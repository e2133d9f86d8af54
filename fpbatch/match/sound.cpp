#include "match/sound.h"

namespace {

int bits_set(std::uint32_t x)
{
    // Without a population-count instruction (the baseline of x86-64 and
    // of 32-bit x86) __builtin_popcount is a library call.
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

// Calls steady(first, end) for each steady run words[first..end): runs
// taken from the left, each as long as its words stay near its first.
template <typename Steady>
void each_steady_run(const Fingerprint& words, Steady&& steady)
{
    const int n = static_cast<int>(words.size());
    for (int first = 0; first < n;) {
        int end = first + 1;
        while (end < n && bits_set(words[static_cast<std::size_t>(end)] ^ words[static_cast<std::size_t>(first)]) <= STEADY_RUN_BITS)
            ++end;
        if (end - first >= STEADY_RUN_WORDS && steady(first, end)) return;
        first = end;
    }
}

} // namespace

int sound_mask(const Fingerprint& words, SoundMask& mask)
{
    mask.fill(~0u);
    int with_sound = static_cast<int>(words.size());
    each_steady_run(words, [&](int first, int end) {
        for (int i = first; i < end; ++i) mask[static_cast<std::size_t>(i)] = 0;
        with_sound -= end - first;
        return false;
    });
    return with_sound;
}

bool all_sound(const Fingerprint& words)
{
    // A steady run of STEADY_RUN_WORDS (16) holds two words 8 apart at
    // positions that are multiples of 8, each within STEADY_RUN_BITS of
    // the run's first word and so within twice that of each other: where
    // no such pair is that near, there is no run (music, nearly always),
    // found from 31 pairs instead of every word.
    static_assert(STEADY_RUN_WORDS >= 16, "two multiples of 8 in every run");
    bool near_pair = false;
    for (std::size_t p = 0; p + 8 < words.size() && !near_pair; p += 8)
        near_pair = bits_set(words[p] ^ words[p + 8]) <= 2 * STEADY_RUN_BITS;
    if (!near_pair) return true;
    bool any = false;
    each_steady_run(words, [&](int, int) { return any = true; });
    return !any;
}

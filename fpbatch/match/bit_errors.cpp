#include "match/bit_errors.h"

#include <cmath>

#include "match/sound.h"


namespace {

// Per-byte counts of the bits set in x (each byte 0 to 8).  std::popcount
// becomes a library call on processors without a population-count
// instruction (the baseline of x86-64 and of 32-bit x86), several times
// slower than this.
inline std::uint32_t byte_counts(std::uint32_t x)
{
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    return (x + (x >> 4)) & 0x0F0F0F0Fu;
}

inline std::uint64_t byte_sum(std::uint32_t x)
{
    return (x & 0xffu) + ((x >> 8) & 0xffu) + ((x >> 16) & 0xffu) + (x >> 24);
}

// Bits that differ between a[0..n) and b[0..n).  Four independent sums of
// byte counts, folded every 124 words (each sum then holds 31 counts of at
// most 8 per byte, so no byte passes 255), which the compiler turns into
// vector code: a full scan of a large store compares millions of words.
std::uint64_t differing_bits(const std::uint32_t* a, const std::uint32_t* b, int n)
{
    std::uint64_t total = 0;
    for (int i = 0; i < n;) {
        const int end = n - i < 124 ? n : i + 124;
        std::uint32_t acc[4] = {0, 0, 0, 0};
        int k = i;
        for (; k + 4 <= end; k += 4)
            for (int l = 0; l < 4; ++l) acc[l] += byte_counts(a[k + l] ^ b[k + l]);
        for (; k < end; ++k) acc[(k - i) & 3] += byte_counts(a[k] ^ b[k]);
        for (std::uint32_t x : acc) total += byte_sum(x);
        i = end;
    }
    return total;
}

// a[i] against b[i + offset] for every i where both carry sound (their
// masks), as bit_errors_at counts them: nothing compared where fewer than
// MIN_SOUND_WORDS pairs do.
BitErrors masked_errors_at(const Fingerprint& a, const SoundMask& ma, const Fingerprint& b, const SoundMask& mb,
                           int offset)
{
    BitErrors e;
    e.offset = offset;
    const int n = static_cast<int>(a.size());
    const int lo = offset < 0 ? -offset : 0;
    const int hi = offset > 0 ? n - offset : n;
    if (hi - lo < MIN_SOUND_WORDS) return e;
    // As differing_bits, with the pairs' masks: sums of byte counts folded
    // every 31 words (no byte passes 255), which the compiler turns into
    // vector code.
    const std::uint32_t* pa = a.data() + lo;
    const std::uint32_t* pb = b.data() + lo + offset;
    const std::uint32_t* qa = ma.data() + lo;
    const std::uint32_t* qb = mb.data() + lo + offset;
    const int span = hi - lo;
    std::uint64_t differing = 0;
    int pairs = 0;
    for (int i = 0; i < span;) {
        const int end = span - i < 31 ? span : i + 31;
        std::uint32_t acc = 0, count = 0;
        for (int k = i; k < end; ++k) {
            const std::uint32_t both = qa[k] & qb[k];
            acc += byte_counts((pa[k] ^ pb[k]) & both);
            count += both & 1u;
        }
        differing += byte_sum(acc);
        pairs += static_cast<int>(count);
        i = end;
    }
    if (pairs < MIN_SOUND_WORDS) return e;
    e.differing = differing;
    e.compared = 32 * static_cast<std::uint64_t>(pairs);
    return e;
}

// The best offset as best_alignment chooses it among those where enough
// words with sound face each other; offset 0 with nothing compared where
// there is none.
BitErrors masked_alignment(const Fingerprint& a, const Fingerprint& b, int max_offset)
{
    SoundMask ma, mb;
    BitErrors none;
    if (sound_mask(a, ma) < MIN_SOUND_WORDS || sound_mask(b, mb) < MIN_SOUND_WORDS) return none;
    BitErrors best = masked_errors_at(a, ma, b, mb, 0);
    for (int d = 1; d <= max_offset; ++d) {
        for (int offset : {d, -d}) {
            BitErrors e = masked_errors_at(a, ma, b, mb, offset);
            if (e.compared && (!best.compared || rate_below(e, best))) best = e;
        }
    }
    return best.compared ? best : none;
}

} // namespace

double error_rate(const BitErrors& e)
{
    return e.compared ? static_cast<double>(e.differing) / static_cast<double>(e.compared) : 1.0;
}

bool enough_sound(const BitErrors& e)
{
    return e.compared != 0;
}

BitErrors bit_errors_at(const Fingerprint& a, const Fingerprint& b, int offset)
{
    if (!all_sound(a) || !all_sound(b)) {
        SoundMask ma, mb;
        sound_mask(a, ma);
        sound_mask(b, mb);
        return masked_errors_at(a, ma, b, mb, offset);
    }
    BitErrors e;
    e.offset = offset;
    const int n = static_cast<int>(a.size());
    // a[i] faces b[i + offset] for i in [lo, hi).
    const int lo = offset < 0 ? -offset : 0;
    const int hi = offset > 0 ? n - offset : n;
    if (hi - lo < MIN_SOUND_WORDS) return e;
    e.differing = differing_bits(a.data() + lo, b.data() + lo + offset, hi - lo);
    e.compared = 32 * static_cast<std::uint64_t>(hi - lo);
    return e;
}

BitErrors best_alignment(const Fingerprint& a, const Fingerprint& b, int max_offset)
{
    if (!all_sound(a) || !all_sound(b)) return masked_alignment(a, b, max_offset);
    BitErrors best = bit_errors_at(a, b, 0);
    for (int d = 1; d <= max_offset; ++d) {
        for (int offset : {d, -d}) {
            BitErrors e = bit_errors_at(a, b, offset);
            // Strictly better only, so nearer offsets win ties.
            if (rate_below(e, best)) best = e;
        }
    }
    return best;
}

bool has_content(const Fingerprint& values)
{
    // The most common word, by counting each distinct one (256 words: the
    // quadratic count is cheap).
    int most = 0;
    for (std::size_t i = 0; i < values.size() && most < NO_CONTENT_SAME_WORDS; ++i) {
        int same = 0;
        for (std::uint32_t v : values) same += v == values[i];
        if (same > most) most = same;
    }
    return most < NO_CONTENT_SAME_WORDS;
}

const char* rate_verdict(double rate)
{
    if (rate < SAME_RECORDING_RATE) return "same recording";
    if (rate < POSSIBLY_SAME_RATE) return "possibly the same recording";
    return "different recordings";
}

const char* errors_verdict(const BitErrors& e)
{
    return enough_sound(e) ? rate_verdict(error_rate(e)) : TOO_LITTLE_SOUND_VERDICT;
}

Comparison compare_prints(const Fingerprint& a, const Fingerprint& b)
{
    Comparison c;
    c.direct = bit_errors_at(a, b, 0);
    c.best = best_alignment(a, b);
    c.a_content = has_content(a);
    c.b_content = has_content(b);
    c.verdict = !c.a_content || !c.b_content ? NO_CONTENT_VERDICT : errors_verdict(c.best);
    return c;
}

long offset_ms(int offset, int rate_family)
{
    // One sub-fingerprint per hop: 56 samples at 4800 Hz for the 48000 Hz
    // family, 57 at 4900 Hz for the 44100 Hz family.
    const double hop_ms = rate_family == 48000 ? 56.0 * 1000.0 / 4800.0 : SUB_FINGERPRINT_MS;
    return std::lround(offset * hop_ms);
}

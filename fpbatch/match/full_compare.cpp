#include "match/full_compare.h"

#include <cstring>
#include <limits>

#include "match/sound.h"

namespace {

// Words compared between two looks at the count so far.
constexpr int BLOCK_WORDS = 32;

inline std::uint64_t load_pair(const std::uint32_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bits set in x: the processor's instruction where the code is built for
// one (Hardware, in the clones below), else by halves, quarters, ... (a
// library call would be several times slower).
template <bool Hardware>
inline int popcount64(std::uint64_t x)
{
#if defined(__GNUC__)
    if constexpr (Hardware) return __builtin_popcountll(x);
#endif
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// Bits that differ between a[0..n) and b[0..n), two words at a time: a
// plain loop the compiler turns into vector population counts where the
// processor has them (the clones below).
template <bool Hardware>
[[gnu::always_inline]] inline std::uint64_t differing(const std::uint32_t* a, const std::uint32_t* b, int n)
{
    std::uint64_t total = 0;
    int k = 0;
    for (; k + 2 <= n; k += 2)
        total += static_cast<std::uint64_t>(popcount64<Hardware>(load_pair(a + k) ^ load_pair(b + k)));
    if (k < n) total += static_cast<std::uint64_t>(popcount64<Hardware>(a[k] ^ b[k]));
    return total;
}

// The least count of differing bits out of compared that gives a rate
// (as error_rate computes it) of at least max_rate; none (the maximum) when
// no count does.
std::uint64_t count_at_rate(double max_rate, std::uint64_t compared)
{
    if (!(max_rate <= 1.0)) return std::numeric_limits<std::uint64_t>::max();
    if (max_rate <= 0.0) return 0;
    const double c = static_cast<double>(compared);
    std::uint64_t d = static_cast<std::uint64_t>(max_rate * c);
    while (d > 0 && static_cast<double>(d - 1) / c >= max_rate) --d;
    while (d <= compared && static_cast<double>(d) / c < max_rate) ++d;
    return d > compared ? std::numeric_limits<std::uint64_t>::max() : d;
}

template <bool Hardware>
[[gnu::always_inline]] inline bool below(const std::uint32_t* a, const std::uint32_t* b, int n, int max_offset,
                                         double max_rate, BitErrors& best)
{
    bool have = false;
    // Offsets in best_alignment's order: 0, 1, -1, 2, -2, ...; a later
    // one replaces the best only when its rate is strictly lower.
    for (int step = 0; step <= 2 * (max_offset > 0 ? max_offset : 0); ++step) {
        const int offset = step == 0 ? 0 : (step & 1 ? (step + 1) / 2 : -(step / 2));
        const int lo = offset < 0 ? -offset : 0;
        const int hi = offset > 0 ? n - offset : n;
        // Too few words face each other: passed over, as best_alignment
        // passes them over (offset 0 of two whole fingerprints always
        // has enough).
        if (hi - lo < MIN_SOUND_WORDS) continue;
        BitErrors e;
        e.offset = offset;
        const std::uint64_t compared = 32 * static_cast<std::uint64_t>(hi - lo);
        // Given up once the count reaches stop: at or over max_rate, or
        // not below the best so far.
        std::uint64_t stop = count_at_rate(max_rate, compared);
        if (have) {
            const std::uint64_t tie =
                best.compared ? (best.differing * compared + best.compared - 1) / best.compared : 0;
            if (tie < stop) stop = tie;
        }
        const std::uint32_t* pa = a + lo;
        const std::uint32_t* pb = b + lo + offset;
        const int words = hi - lo;
        std::uint64_t d = 0;
        bool given_up = stop == 0;
        for (int k = 0; k < words && !given_up; k += BLOCK_WORDS) {
            d += differing<Hardware>(pa + k, pb + k, words - k < BLOCK_WORDS ? words - k : BLOCK_WORDS);
            given_up = d >= stop;
        }
        if (given_up) continue;
        e.differing = d;
        e.compared = compared;
        best = e;
        have = true;
    }
    return have;
}

bool below_plain(const std::uint32_t* a, const std::uint32_t* b, int n, int max_offset, double max_rate,
                 BitErrors& best)
{
    return below<false>(a, b, n, max_offset, max_rate, best);
}

using BelowFunction = bool (*)(const std::uint32_t*, const std::uint32_t*, int, int, double, BitErrors&);

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("popcnt"))) bool below_popcnt(const std::uint32_t* a, const std::uint32_t* b, int n,
                                                    int max_offset, double max_rate, BitErrors& best)
{
    return below<true>(a, b, n, max_offset, max_rate, best);
}

__attribute__((target("popcnt,avx512f,avx512vl,avx512vpopcntdq"))) bool below_avx512(
    const std::uint32_t* a, const std::uint32_t* b, int n, int max_offset, double max_rate, BitErrors& best)
{
    return below<true>(a, b, n, max_offset, max_rate, best);
}

BelowFunction chosen_below()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512vl")) return below_avx512;
    if (__builtin_cpu_supports("popcnt")) return below_popcnt;
    return below_plain;
}
#else
BelowFunction chosen_below() { return below_plain; }
#endif

} // namespace

namespace {

// best_alignment's answer where a word of either lies in a steady run
// (rare: silence, a held tone): its masked comparison, whole.
bool masked_below(const Fingerprint& a, const Fingerprint& b, int max_offset, double max_rate, BitErrors& best)
{
    const BitErrors e = best_alignment(a, b, max_offset);
    if (!(error_rate(e) < max_rate)) return false;
    best = e;
    return true;
}

} // namespace

bool best_alignment_below(const Fingerprint& a, const Fingerprint& b, int max_offset, double max_rate,
                          BitErrors& best)
{
    static const BelowFunction f = chosen_below();
    if (!all_sound(a) || !all_sound(b)) return masked_below(a, b, max_offset, max_rate, best);
    return f(a.data(), b.data(), static_cast<int>(a.size()), max_offset, max_rate, best);
}

bool best_alignment_below_portable(const Fingerprint& a, const Fingerprint& b, int max_offset, double max_rate,
                                   BitErrors& best)
{
    if (!all_sound(a) || !all_sound(b)) return masked_below(a, b, max_offset, max_rate, best);
    return below_plain(a.data(), b.data(), static_cast<int>(a.size()), max_offset, max_rate, best);
}

// Synthetic fingerprints for the lookup tests and the store benchmark:
// random words, and copies of them with a chosen share of bit errors and a
// chosen shift, as a lossy copy with a little more or less lead-in gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "match/fingerprint.h"

namespace synthetic {

inline Fingerprint random_print(std::mt19937& gen)
{
    Fingerprint f;
    for (auto& v : f) v = static_cast<std::uint32_t>(gen());
    return f;
}

// A random fingerprint holding 8 words of a pool of 1024 shared by every
// fingerprint made so, as real music shares a few common values: a store of
// these has common words for its lookups to cope with.
inline Fingerprint print_with_common_words(std::mt19937& gen)
{
    Fingerprint f = random_print(gen);
    for (int k = 0; k < 8; ++k)
        f[static_cast<std::size_t>(gen() % 256)] = 0x9e3779b9u * (static_cast<std::uint32_t>(gen()) % 1024u + 1u);
    return f;
}

// A copy of a whose audio starts shift words later (b[i + shift] = a[i],
// the sense of compare's offsets), random where a has nothing, and with
// exactly round(rate * bits of the overlap) of the overlap's bits flipped,
// chosen at random.
inline Fingerprint noisy_copy(const Fingerprint& a, double rate, int shift, std::mt19937& gen)
{
    Fingerprint b = random_print(gen);
    const int n = static_cast<int>(a.size());
    std::vector<std::uint32_t> bits;  // position * 32 + bit, over the overlap
    for (int i = 0; i < n; ++i) {
        int j = i + shift;
        if (j < 0 || j >= n) continue;
        b[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(i)];
        for (std::uint32_t k = 0; k < 32; ++k) bits.push_back(static_cast<std::uint32_t>(j) * 32 + k);
    }
    std::size_t flips = static_cast<std::size_t>(rate * static_cast<double>(bits.size()) + 0.5);
    for (std::size_t k = 0; k < flips; ++k) {  // partial Fisher-Yates: flips distinct bits
        std::uniform_int_distribution<std::size_t> pick(k, bits.size() - 1);
        std::swap(bits[k], bits[pick(gen)]);
        b[bits[k] / 32] ^= std::uint32_t{1} << (bits[k] % 32);
    }
    return b;
}

} // namespace synthetic

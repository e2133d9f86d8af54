// Helpers of the transform tests: reproducible inputs and a reference DFT.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace fft_test {

// Small reproducible generator (xorshift32).
struct Rng {
    std::uint32_t state;
    explicit Rng(std::uint32_t seed) : state(seed ? seed : 1u) {}
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [-1, 1).
    double uniform() { return static_cast<double>(next()) / 2147483648.0 - 1.0; }
};

inline std::vector<float> random_floats(std::uint32_t n, std::uint32_t seed, double scale)
{
    Rng rng(seed);
    std::vector<float> v(n);
    for (auto& x : v) {
        x = static_cast<float>(rng.uniform() * scale);
    }
    return v;
}

// Direct DFT in double with the transform's convention: sign = +1 gives
// X[k] = sum x[n] e^(+i theta k n / N), theta = 6.283185307.  The phase is
// taken from (k n) mod N; the difference of theta from 2 pi (about 3e-11
// relative) is far below single precision.
inline void reference_dft(std::uint32_t n, int sign, const std::vector<float>& re, const std::vector<float>& im,
                          std::vector<double>& out_re, std::vector<double>& out_im)
{
    std::vector<double> cs(n), sn(n);
    for (std::uint32_t r = 0; r < n; ++r) {
        const double a = 6.283185307 * static_cast<double>(r) / static_cast<double>(n);
        cs[r] = std::cos(a);
        sn[r] = sign * std::sin(a);
    }
    out_re.assign(n, 0.0);
    out_im.assign(n, 0.0);
    for (std::uint32_t k = 0; k < n; ++k) {
        double sr = 0.0, si = 0.0;
        for (std::uint32_t t = 0; t < n; ++t) {
            const std::uint32_t r = static_cast<std::uint32_t>((static_cast<std::uint64_t>(k) * t) % n);
            const double xr = re[t];
            const double xi = im.empty() ? 0.0 : im[t];
            sr += xr * cs[r] - xi * sn[r];
            si += xr * sn[r] + xi * cs[r];
        }
        out_re[k] = sr;
        out_im[k] = si;
    }
}

} // namespace fft_test

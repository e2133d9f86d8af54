// Time of the analysis of one file (compute_subfingerprints for the
// standard read of 294246 frames, 256 words), for builds without Google
// Benchmark: the 32-bit Windows build runs it under wine.  Prints the median
// and the quartiles of `reps` runs per case, in milliseconds.
//   extract_timing [plain|sse2|avx|avx512|best] [reps]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/lanes.h"
#include "fingerprint/analysis.h"
#include "support/test_signal.h"

namespace {

constexpr std::int32_t FRAMES = 294246;

bool parse_isa(const char* name, LaneIsa* isa)
{
    const struct {
        const char* name;
        LaneIsa isa;
    } names[] = {{"plain", LaneIsa::Scalar}, {"sse2", LaneIsa::Sse2}, {"avx", LaneIsa::Avx}, {"avx512", LaneIsa::Avx512}};
    if (std::strcmp(name, "best") == 0) {
        *isa = best_lane_isa();
        return true;
    }
    for (const auto& n : names) {
        if (std::strcmp(name, n.name) == 0) {
            *isa = n.isa;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    LaneIsa isa = best_lane_isa();
    if (argc > 1 && !parse_isa(argv[1], &isa)) {
        std::fprintf(stderr, "usage: extract_timing [plain|sse2|avx|avx512|best] [reps]\n");
        return 2;
    }
    if (!lane_isa_available(isa)) {
        std::fprintf(stderr, "extract_timing: this processor lacks the lane set %s\n", argv[1]);
        return 1;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const struct {
        std::int32_t rate, channels;
    } cases[] = {{44100, 2}, {48000, 2}, {22050, 1}, {8000, 2}};
    std::vector<std::uint32_t> words(256);
    for (const auto& c : cases) {
        const TestSignal s{c.rate, c.channels, 21, 12000};
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(FRAMES) * c.channels);
        test_signal_fill(s, 0, FRAMES, pcm.data());
        std::vector<double> ms;
        for (int r = 0; r < reps + 1; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            compute_subfingerprints(pcm.data(), FRAMES, c.channels, c.rate, words.data(), 256, nullptr, isa);
            const auto t1 = std::chrono::steady_clock::now();
            if (r > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // r = 0 warms up
        }
        std::sort(ms.begin(), ms.end());
        std::printf("rate %5d channels %d: median %.3f ms (quartiles %.3f .. %.3f), %d runs\n", c.rate, c.channels,
                    ms[ms.size() / 2], ms[ms.size() / 4], ms[(3 * ms.size()) / 4], reps);
    }
    return 0;
}

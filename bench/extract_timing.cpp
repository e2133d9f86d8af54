// Time of the analysis of one file (compute_subfingerprints for the
// standard read of 294246 frames, 256 words), for builds without Google
// Benchmark: the 32-bit Windows build runs it under wine.  Prints the median
// and the quartiles of `reps` runs per case, in milliseconds; with `parts`,
// also the median of the resampling alone (the rest is the transforms and
// the words).
//   extract_timing [plain|sse2|avx|avx512|best] [reps] [parts]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint/analysis.h"
#include "fingerprint/analysis_buffers.h"
#include "fingerprint/resample.h"
#include "simd/lane_isa.h"
#include "support/test_signal.h"

namespace {

constexpr std::int32_t FRAMES = 294246;

// Median of reps timed runs of f after one to warm up, in milliseconds;
// lower and upper quartiles in *q1, *q3.
template <class F>
double median_ms(int reps, F f, double* q1 = nullptr, double* q3 = nullptr)
{
    std::vector<double> ms;
    for (int r = 0; r < reps + 1; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        if (r > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    if (q1 != nullptr) *q1 = ms[ms.size() / 4];
    if (q3 != nullptr) *q3 = ms[(3 * ms.size()) / 4];
    return ms[ms.size() / 2];
}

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
        std::fprintf(stderr, "usage: extract_timing [plain|sse2|avx|avx512|best] [reps] [parts]\n");
        return 2;
    }
    if (!lane_isa_available(isa)) {
        std::fprintf(stderr, "extract_timing: this processor lacks the lane set %s\n", argv[1]);
        return 1;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const bool parts = argc > 3 && std::strcmp(argv[3], "parts") == 0;
    const struct {
        std::int32_t rate, channels;
    } cases[] = {{44100, 2}, {48000, 2}, {22050, 1}, {8000, 2}};
    std::vector<std::uint32_t> words(256);
    AnalysisBuffers buffers;  // kept from file to file, as the worker keeps them for its run
    for (const auto& c : cases) {
        const TestSignal s{c.rate, c.channels, 21, 12000};
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(FRAMES) * c.channels);
        test_signal_fill(s, 0, FRAMES, pcm.data());
        double q1 = 0, q3 = 0;
        const double all = median_ms(
            reps,
            [&] { compute_subfingerprints(pcm.data(), FRAMES, c.channels, c.rate, words.data(), 256, nullptr, isa,
                                        &buffers); },
            &q1, &q3);
        std::printf("rate %5d channels %d: median %.3f ms (quartiles %.3f .. %.3f), %d runs\n", c.rate, c.channels,
                    all, q1, q3, reps);
        if (parts) {
            // The samples the 256 frames cover, as the analysis resamples them.
            const ResampleParams* p = find_resample_params(c.rate);
            const std::int64_t needed = std::int64_t{255} * p->hop + p->frame_length;
            std::vector<std::int16_t> signal(static_cast<std::size_t>(needed));
            ResampleWork work;
            const double resampling = median_ms(reps, [&] {
                resample_prefix(p, FRAMES, c.channels == 2 ? pcm.data() + 1 : pcm.data(), c.channels, needed,
                                signal.data(), &work, isa);
            });
            resample_work_release(&work);
            std::printf("    resampling %.3f ms, the rest %.3f ms\n", resampling, all - resampling);
        }
    }
    analysis_buffers_release(&buffers);
    return 0;
}

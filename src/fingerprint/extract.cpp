#include "fingerprint/extract.h"

#include <cstring>
#include <new>

#include "exchange/exchange_file.h"
#include "fft/fft_group.h"
#include "fingerprint/analysis.h"
#include "fingerprint/analysis_buffers.h"
#include "fingerprint/resample.h"
#include "fingerprint/window_table.h"

namespace {

constexpr int MAX_HOP = 57;  // the longest hop between frames (44100 Hz family)

} // namespace

// Everything the analysis of one file needs besides the signal and the
// words, in one block.
struct AnalysisWorkspace {
    FftGroupBuffers group;
    double weight[WINDOW_COS_COUNT];  // one per sample of the longest frame
    float energy[FFT_GROUP_MAX_LANES * BAND_COUNT];  // of the frames of one group
    float previous[BAND_COUNT];                      // of the frame before
    // The samples of a last group with fewer frames than lanes, zero-padded
    // so that the missing frames read zeros instead of past the signal.
    std::int16_t tail[(FFT_GROUP_MAX_LANES - 1) * MAX_HOP + WINDOW_COS_COUNT];
};

void analysis_buffers_release(AnalysisBuffers* buffers)
{
    delete buffers->workspace;
    delete[] buffers->signal;
    delete[] buffers->words;
    resample_work_release(&buffers->resample);
    *buffers = AnalysisBuffers{};
}

std::int32_t analysis_frame_count(std::int32_t M, std::int32_t L, std::int32_t H)
{
    if (M < L) return 0;
    return (M - L) / H + 1;
}

std::uint32_t subfingerprint_word(const float* E, const float* Eprev)
{
    std::uint32_t word = 0;
    for (int j = 0; j < 32; ++j) {
        const float d = (E[j] - E[j + 1]) - (Eprev[j] - Eprev[j + 1]);
        if (d > 0.0f) word |= std::uint32_t{1} << j;  // NaN compares false
    }
    return word;
}

std::uint32_t subfingerprint_weak_bits(const float* E, const float* Eprev, int k)
{
    // |d| of every bit, NaN (a bit that is 0 whatever) as the least reliable.
    float size[32];
    for (int j = 0; j < 32; ++j) {
        const float d = (E[j] - E[j + 1]) - (Eprev[j] - Eprev[j + 1]);
        size[j] = d == d ? (d < 0.0f ? -d : d) : -1.0f;
    }
    // Bit j is among the k weakest when fewer than k bits come before it:
    // a smaller |d|, or the same |d| at a lower position.
    std::uint32_t mask = 0;
    for (int j = 0; j < 32; ++j) {
        int before = 0;
        for (int i = 0; i < 32; ++i)
            if (size[i] < size[j] || (size[i] == size[j] && i < j)) ++before;
        if (before < k) mask |= std::uint32_t{1} << j;
    }
    return mask;
}

bool analyse_frames(const ResampleParams* p, const std::int16_t* signal, std::int32_t count, float* previous,
                    std::uint32_t* words, float* energies, LaneIsa isa, AnalysisBuffers* buffers)
{
    const FftGroupKernel* group = fft_group_kernel(isa);
    if (group == nullptr) return false;
    if (buffers->workspace == nullptr) {
        buffers->workspace = new (std::nothrow) AnalysisWorkspace;
        if (buffers->workspace == nullptr) return false;
    }
    AnalysisWorkspace* ws = buffers->workspace;
    const std::int32_t L = p->frame_length;
    const std::int32_t H = p->hop;
    const std::int16_t* edges = p->band_edges;

    // Raised-cosine weights: the first L points of a 2048-point window with
    // denominator 2047 for every L.
    for (int j = 0; j < L; ++j) ws->weight[j] = (1.0 - WINDOW_COS[j]) * 0.5;

    // Frames in groups, one frame per lane: window, transform, power and
    // band energies of the group at once, then the words in frame order.
    // Each lane is a frame of its own, so how frames fall into groups (and
    // where a call starts) changes no value.
    const FftGroupKernel& kernel = *group;
    const std::int32_t lanes = kernel.lanes;
    float* Eprev = previous;
    for (std::int32_t f0 = 0; f0 < count; f0 += lanes) {
        const std::int32_t n = count - f0 < lanes ? count - f0 : lanes;
        const std::int16_t* x = signal + static_cast<std::int64_t>(f0) * H;
        if (n < lanes) {
            const std::int32_t have = (n - 1) * H + L;
            const std::int32_t span = (lanes - 1) * H + L;
            std::memcpy(ws->tail, x, sizeof(std::int16_t) * static_cast<std::size_t>(have));
            std::memset(ws->tail + have, 0, sizeof(std::int16_t) * static_cast<std::size_t>(span - have));
            x = ws->tail;
        }
        kernel.window_band_energies(x, H, L, ws->weight, edges, BAND_COUNT, ws->energy, ws->group.re,
                                    ws->group.im);
        for (std::int32_t l = 0; l < n; ++l) {
            const float* E = ws->energy + l * BAND_COUNT;
            const std::int32_t f = f0 + l;
            if (energies != nullptr)
                for (int b = 0; b < BAND_COUNT; ++b) energies[static_cast<std::int64_t>(f) * BAND_COUNT + b] = E[b];
            words[f] = subfingerprint_word(E, Eprev);
            std::memcpy(Eprev, E, sizeof(float) * BAND_COUNT);
        }
    }
    return true;
}

std::int32_t compute_subfingerprints(const std::int16_t* pcm, std::int32_t frames,
                                     std::int32_t channels, std::int32_t rate,
                                     std::uint32_t* words, std::int32_t max_words,
                                     float* energies, LaneIsa isa, AnalysisBuffers* buffers)
{
    if (buffers == nullptr) {
        AnalysisBuffers own;
        const std::int32_t K = compute_subfingerprints(pcm, frames, channels, rate, words, max_words, energies,
                                                       isa, &own);
        analysis_buffers_release(&own);
        return K;
    }

    // The resampler takes a length in bytes and is given the number of mono
    // samples (frames), so it uses only the first frames / 2 of them: of the
    // 294246 frames decoded (6.67 s at 44100 Hz) the words describe the first
    // 147123 samples, 3.3 s, and at 48000 Hz 3.07 s give 232 words and the
    // rest of the line is zeros.  This looks like a slip and is deliberate:
    // the fingerprints hosts have stored were computed this way, and
    // analysing the whole buffer would change every word of every file.
    // Here: the resampler's parameters, and the frame count of that signal.
    const ResampleParams* p = find_resample_params(rate);
    const FftGroupKernel* group = fft_group_kernel(isa);
    if (p == nullptr || frames < 0 || group == nullptr) return -1;
    const std::int64_t M = resample_length(p, frames);
    if (2 * M > 0x7fffffff) return -1;
    const std::int32_t L = p->frame_length;
    const std::int32_t H = p->hop;
    const std::int32_t K = analysis_frame_count(static_cast<std::int32_t>(M), L, H);
    // Frames beyond the words wanted cannot change them, nor can the
    // samples after the last analysed frame: only those are resampled.
    const std::int32_t analysed = K < max_words ? K : (max_words > 0 ? max_words : 0);
    const std::int64_t needed = analysed > 0 ? static_cast<std::int64_t>(analysed - 1) * H + L : 0;

    if (!reserve_buffer(&buffers->signal, &buffers->signal_capacity, needed)) return -1;

    // The first frames / 2 samples of the analysed channel (the right one of
    // stereo, otherwise the raw samples; see reduce_channels), resampled as
    // far as the analysed frames reach.
    const bool stereo = channels == 2;
    if (!resample_prefix(p, frames, stereo ? pcm + 1 : pcm, stereo ? 2 : 1, needed, buffers->signal,
                         &buffers->resample, isa))
        return -1;

    float previous[BAND_COUNT] = {};
    if (!analyse_frames(p, buffers->signal, analysed, previous, words, energies, isa, buffers)) return -1;
    return K;
}

void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out, AnalysisBuffers* buffers)
{
    if (!reserve_buffer(&buffers->words, &buffers->words_capacity, n > 0 ? n : 1)) return;
    const std::int32_t K = compute_subfingerprints(pcm, frames, channels, rate, buffers->words, n, nullptr,
                                                   best_lane_isa(), buffers);
    // Nothing is written for an unsupported rate (or when memory ran out),
    // which leaves the exchange file empty and fails the record.
    if (K >= 0) write_exchange_line(out, buffers->words, K < n ? K : n, n);
}

std::int64_t analysed_frames(std::int32_t frames, std::int32_t channels)
{
    if (frames < 0 || channels < 1) return frames;
    const std::int64_t samples = frames / 2;
    if (channels == 2) return samples;
    return (samples + channels - 1) / channels;
}

void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out)
{
    AnalysisBuffers buffers;
    extract_fingerprint(pcm, frames, channels, rate, n, out, &buffers);
    analysis_buffers_release(&buffers);
}

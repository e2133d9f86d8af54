#include "fingerprint/extract.h"

#include <cstring>
#include <new>

#include "exchange/exchange_file.h"
#include "fft/fft_group.h"
#include "fingerprint/analysis.h"
#include "fingerprint/channels.h"
#include "fingerprint/resample.h"
#include "fingerprint/window_table.h"

namespace {

constexpr int MAX_HOP = 57;  // the longest hop between frames (44100 Hz family)

// Everything one call needs besides the signal and the words, in one block.
struct Workspace {
    FftGroupBuffers group;
    double weight[WINDOW_COS_COUNT];  // one per sample of the longest frame
    float energy[FFT_GROUP_MAX_LANES * BAND_COUNT];  // of the frames of one group
    float previous[BAND_COUNT];                      // of the frame before
    // The samples of a last group with fewer frames than lanes, zero-padded
    // so that the missing frames read zeros instead of past the signal.
    std::int16_t tail[(FFT_GROUP_MAX_LANES - 1) * MAX_HOP + WINDOW_COS_COUNT];
};

} // namespace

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

std::int32_t compute_subfingerprints(const std::int16_t* pcm, std::int32_t frames,
                                     std::int32_t channels, std::int32_t rate,
                                     std::uint32_t* words, std::int32_t max_words,
                                     float* energies, const FftGroupKernel* group_kernel)
{
    std::int16_t* mono = reduce_channels(pcm, frames, channels);
    if (mono == nullptr) return -1;

    // The resampler takes a length in bytes and is given the number of mono
    // samples, so it uses only the first frames / 2 of them: of the 294246
    // frames decoded (6.67 s at 44100 Hz) the words describe the first
    // 147123 samples, 3.3 s, and at 48000 Hz 3.07 s give 232 words and the
    // rest of the line is zeros.  This looks like a slip and is deliberate:
    // the fingerprints hosts have stored were computed this way, and
    // analysing the whole buffer would change every word of every file.  On
    // success the resampler releases mono.
    std::int16_t* signal = nullptr;
    std::int32_t signal_bytes = 0;
    std::int32_t L = 0;
    std::int32_t H = 0;
    const std::int16_t* edges = nullptr;
    if (!resample_for_analysis(frames, mono, rate, &signal, &signal_bytes, &L, &H, &edges)) {
        delete[] mono;
        return -1;
    }

    const std::int32_t K = analysis_frame_count(signal_bytes / 2, L, H);
    // Frames beyond the words wanted cannot change them.
    const std::int32_t analysed = K < max_words ? K : (max_words > 0 ? max_words : 0);

    Workspace* ws = new (std::nothrow) Workspace;
    if (ws == nullptr) {
        delete[] signal;
        return -1;
    }

    // Raised-cosine weights: the first L points of a 2048-point window with
    // denominator 2047 for every L.
    for (int j = 0; j < L; ++j) ws->weight[j] = (1.0 - WINDOW_COS[j]) * 0.5;

    float* Eprev = ws->previous;
    for (int b = 0; b < BAND_COUNT; ++b) Eprev[b] = 0.0f;

    // Frames in groups, one frame per lane: window, transform, power and
    // band energies of the group at once, then the words in frame order.
    const FftGroupKernel& kernel = group_kernel != nullptr ? *group_kernel : fft_group_best();
    const std::int32_t lanes = kernel.lanes;
    for (std::int32_t f0 = 0; f0 < analysed; f0 += lanes) {
        const std::int32_t count = analysed - f0 < lanes ? analysed - f0 : lanes;
        const std::int16_t* x = signal + static_cast<std::int64_t>(f0) * H;
        if (count < lanes) {
            const std::int32_t have = (count - 1) * H + L;
            const std::int32_t span = (lanes - 1) * H + L;
            std::memcpy(ws->tail, x, sizeof(std::int16_t) * static_cast<std::size_t>(have));
            std::memset(ws->tail + have, 0, sizeof(std::int16_t) * static_cast<std::size_t>(span - have));
            x = ws->tail;
        }
        kernel.window(x, H, L, ws->weight, ws->group.in);
        kernel.band_energies(ws->group.in, edges, BAND_COUNT, ws->energy, ws->group.re, ws->group.im);
        for (std::int32_t l = 0; l < count; ++l) {
            const float* E = ws->energy + l * BAND_COUNT;
            const std::int32_t f = f0 + l;
            if (energies != nullptr)
                for (int b = 0; b < BAND_COUNT; ++b) energies[f * BAND_COUNT + b] = E[b];
            words[f] = subfingerprint_word(E, Eprev);
            std::memcpy(Eprev, E, sizeof(float) * BAND_COUNT);
        }
    }

    delete ws;
    delete[] signal;
    return K;
}

void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out)
{
    std::uint32_t* words = new (std::nothrow) std::uint32_t[n > 0 ? n : 1];
    if (words == nullptr) return;
    const std::int32_t K = compute_subfingerprints(pcm, frames, channels, rate, words, n);
    // Nothing is written for an unsupported rate (or when memory ran out),
    // which leaves the exchange file empty and fails the record.
    if (K >= 0) write_exchange_line(out, words, K < n ? K : n, n);
    delete[] words;
}

#include "fingerprint/extract.h"

#include <new>

#include "exchange/exchange_file.h"
#include "fft/fft_analysis.h"
#include "fingerprint/analysis.h"
#include "fingerprint/channels.h"
#include "fingerprint/resample.h"
#include "fingerprint/window_table.h"

namespace {

// Everything one call needs besides the signal and the words, in one block.
struct Workspace {
    float real_in[FFT_ANALYSIS_SIZE];
    float power[FFT_ANALYSIS_SIZE];  // only bins edges[0] .. edges[33] - 1 are used
    double weight[WINDOW_COS_COUNT];  // one per sample of the longest frame
    float energy[2][BAND_COUNT];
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
                                     float* energies)
{
    std::int16_t* mono = reduce_channels(pcm, frames, channels);
    if (mono == nullptr) return -1;

    // The resampler uses the first frames / 2 mono samples and, on success,
    // releases mono.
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
    // Zero padding; only the first L inputs change from frame to frame.
    for (int j = L; j < static_cast<int>(FFT_ANALYSIS_SIZE); ++j) ws->real_in[j] = 0.0f;

    float* E = ws->energy[0];
    float* Eprev = ws->energy[1];
    for (int b = 0; b < BAND_COUNT; ++b) Eprev[b] = 0.0f;

    for (std::int32_t f = 0; f < analysed; ++f) {
        const std::int16_t* x = signal + static_cast<std::int64_t>(f) * H;
        for (int j = 0; j < L; ++j)
            ws->real_in[j] = static_cast<float>(ws->weight[j] * static_cast<double>(x[j]));

        // Power re*re + im*im of the transform, only for the bins inside
        // the bands.
        fft_power_2048_real(ws->real_in, static_cast<std::uint32_t>(edges[0]),
                            static_cast<std::uint32_t>(edges[BAND_COUNT]), ws->power);

        // Band energies, each summed from 0 in ascending bin order.
        for (int b = 0; b < BAND_COUNT; ++b) {
            float e = 0.0f;
            for (int k = edges[b]; k < edges[b + 1]; ++k) e += ws->power[k];
            E[b] = e;
        }

        if (energies != nullptr)
            for (int b = 0; b < BAND_COUNT; ++b) energies[f * BAND_COUNT + b] = E[b];
        words[f] = subfingerprint_word(E, Eprev);
        // E becomes Eprev; the next frame overwrites all of the other array.
        float* t = Eprev;
        Eprev = E;
        E = t;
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

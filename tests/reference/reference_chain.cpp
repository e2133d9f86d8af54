/*
 * Turns 16-bit PCM into a series of 32-bit words, one per analysis window. subfingerprints drives
 * the chain: one channel is picked, resample brings it to 4800 or 4900 Hz, and overlapping windows
 * are transformed and summed into 33 band energies, whose changes from the window before give the
 * bits. Buffers pass between the steps as raw new[] arrays, so it matters which step frees them.
 */
#include "reference/reference_chain.h"

#include "exchange/exchange_file.h"
#include "fft/fft_float.h"
#include "fingerprint/band_edges.h"
#include "fingerprint/filter_tables.h"
#include "fingerprint/window_table.h"

namespace reference {

namespace {

// rate * U / D is the rate after conversion, as in 32000 * 3 / 20 = 4800 and 11025 * 4 / 9 = 4900.
// h needs at least T values and edges 34.
struct Rate {
    std::int32_t rate, U, D, T;
    const double* h;
    std::int32_t L, H;
    const std::int16_t* edges;
};

// Written out again here rather than taken from the worker's table.
const Rate RATES[] = {
    {8000, 6, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {11025, 4, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {12000, 4, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {16000, 3, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {22050, 2, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {24000, 2, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
    {32000, 3, 20, 201, h201, 1776, 56, BAND_EDGES_4800},
    {44100, 1, 9, 181, h181, 1813, 57, BAND_EDGES_4900},
    {48000, 1, 10, 201, h201, 1776, 56, BAND_EDGES_4800},
};

} // namespace

// With two channels the second sample of each pair is taken, without mixing; any other count is
// read as mono. The caller must delete[] the result.
std::int16_t* reduce_channels(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels)
{
    std::int16_t* mono = new std::int16_t[frames > 0 ? frames : 1];
    for (std::int32_t i = 0; i < frames; ++i) mono[i] = channels == 2 ? pcm[2 * i + 1] : pcm[i];
    return mono;
}

// On success this frees input and hands the caller a new array through output. For an unknown rate
// it returns 0 before touching anything, and input still belongs to the caller.
std::int32_t resample(std::int32_t S, std::int16_t* input, std::int32_t rate,
                      std::int16_t** output, std::int32_t* output_bytes, std::int32_t* L,
                      std::int32_t* H, const std::int16_t** edges, std::vector<double>* filtered)
{
    const Rate* p = nullptr;
    for (const Rate& r : RATES)
        if (r.rate == rate) p = &r;
    if (p == nullptr) return 0;

    const std::int32_t U = p->U;
    const std::int32_t D = p->D;
    const std::int32_t T = p->T;
    const std::int32_t A = S / 2;
    const std::int32_t N = A * U;

    // Upsample.
    std::int16_t* x = input;
    if (U > 1) {
        x = new std::int16_t[N > 0 ? N : 1];
        for (std::int32_t i = 0; i < A; ++i) {
            x[i * U] = input[i];
            for (std::int32_t k = 1; k < U; ++k) x[i * U + k] = 0;
        }
        // x is a separate array here, so input can go. With U = 1, x is input itself and the
        // delete[] after the filter frees it.
        delete[] input;
    }

    // Filter.
    double* y = new double[N > 0 ? N : 1];
    for (std::int32_t i = 0; i < N; ++i) {
        double sum = 0.0;
        const std::int32_t last = i < T - 1 ? i : T - 1;
        for (std::int32_t j = 0; j <= last; ++j)
            sum += (static_cast<double>(x[i - j]) * p->h[j]) * static_cast<double>(U);
        y[i] = sum;
    }
    delete[] x;

    // Decimate.
    const std::int32_t bytes = 2 * ((U * S) / (2 * D)) + 2;
    std::int16_t* out = new std::int16_t[bytes / 2];
    for (std::int32_t i = 0; i < bytes / 2; ++i) out[i] = 0;
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < N; i += D) {
        // Cut toward zero, then reduced to the low 16 bits, so a value out of range wraps instead
        // of clipping: 32768.4 becomes -32768.
        const std::int32_t t = static_cast<std::int32_t>(y[i]);
        out[k++] = static_cast<std::int16_t>(static_cast<std::uint16_t>(t & 0xffff));
    }
    if (filtered != nullptr) filtered->assign(y, y + N);
    delete[] y;

    *output = out;
    *output_bytes = bytes;
    *L = p->L;
    *H = p->H;
    *edges = p->edges;
    return 1;
}

bool subfingerprints(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                     std::int32_t rate, std::vector<std::uint32_t>& words,
                     std::vector<float>* energies)
{
    words.clear();
    if (energies != nullptr) energies->clear();
    std::int16_t* mono = reduce_channels(pcm, frames, channels);
    std::int16_t* signal;
    std::int32_t bytes, L, H;
    const std::int16_t* edges;
    if (!resample(frames, mono, rate, &signal, &bytes, &L, &H, &edges)) {
        delete[] mono;
        return false;
    }
    const std::int32_t M = bytes / 2;
    // Counts the windows that fit whole: M = 2401, L = 1776 and H = 56 give 625 / 56 + 1 = 12. A
    // signal shorter than L gives none, and the function still returns true.
    const std::int32_t K = M < L ? 0 : (M - L) / H + 1;

    std::vector<float> in(2048), re(2048), im(2048), P(2048);
    float* RealIn = in.data();
    float* RealOut = re.data();
    float* ImagOut = im.data();
    float E[33], Eprev[33];
    for (int b = 0; b < 33; ++b) Eprev[b] = 0.0f;

    for (std::int32_t f = 0; f < K; ++f) {
        const std::int16_t* x = signal + f * H;
        for (std::int32_t j = 0; j < L; ++j)
            RealIn[j] =
                static_cast<float>(((1.0 - WINDOW_COS[j]) * 0.5) * static_cast<double>(x[j]));
        for (std::int32_t j = L; j < 2048; ++j) RealIn[j] = 0.0f;

        fft_float(2048, 0, RealIn, nullptr, RealOut, ImagOut);

        for (int k = 0; k < 2048; ++k) P[k] = RealOut[k] * RealOut[k] + ImagOut[k] * ImagOut[k];

        for (int b = 0; b < 33; ++b) {
            E[b] = 0.0f;
            for (int k = edges[b]; k < edges[b + 1]; ++k) E[b] += P[k];
        }

        std::uint32_t word = 0;
        for (int j = 0; j < 32; ++j) {
            // Energies 5 and 2 after 4 and 3 give 3 - 1 = 2, which sets bit j. The test is strict,
            // so an unchanged difference leaves the bit 0.
            const float d = (E[j] - E[j + 1]) - (Eprev[j] - Eprev[j + 1]);
            if (d > 0) word += std::uint32_t{1} << j;
        }
        words.push_back(word);
        if (energies != nullptr) energies->insert(energies->end(), E, E + 33);
        for (int b = 0; b < 33; ++b) Eprev[b] = E[b];
    }
    delete[] signal;
    return true;
}

// An unsupported rate writes nothing, whereas a signal too short for one window still reaches
// write_exchange_line with a count of 0.
void extract_fingerprint(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels,
                         std::int32_t rate, std::int32_t n, std::FILE* out)
{
    std::vector<std::uint32_t> words;
    if (!subfingerprints(pcm, frames, channels, rate, words)) return;
    write_exchange_line(out, words.data(), static_cast<std::int32_t>(words.size()), n);
}

} // namespace reference

#include "scan/scan_stream.h"

#include <cstring>
#include <new>

#include "decoder/frames_read.h"
#include "fingerprint/analysis.h"

namespace {

// The worker's stretch of frames, and the samples of x it analyses (see
// compute_subfingerprints): half of it.
constexpr std::int64_t WORKER_FRAMES = FRAMES_PER_256_VALUES;
constexpr std::int64_t WORKER_SAMPLES = WORKER_FRAMES / 2;

// Room of the two stretches.  The input keeps at most the filter's history
// (under 201 samples) between blocks; the analysis signal keeps less than
// L + H samples, and a block of input adds at most SCAN_INPUT_BLOCK * 6 / 10
// + 1 to it.
constexpr std::int64_t X_CAPACITY = SCAN_INPUT_BLOCK + 256;
constexpr std::int64_t Y_CAPACITY = SCAN_INPUT_BLOCK + 4096;

std::int64_t frames_in(std::int64_t samples, std::int32_t L, std::int32_t H)
{
    return samples < L ? 0 : (samples - L) / H + 1;
}

bool emit(ScanStream* s, const std::uint32_t* words, const std::uint32_t* weak, std::int32_t count)
{
    if (count <= 0) return true;
    if (!s->sink(s->context, words, weak, count)) return false;
    s->emitted += count;
    return true;
}

// Hands on the words of frames first .. first + count - 1 (in s->words and
// s->weak), or holds them back while the stream is not settled.
bool pass_on(ScanStream* s, std::int64_t first, std::int32_t count)
{
    if (!s->settled) {
        const std::int64_t needed = 2 * (s->held_count + count);
        if (needed > s->held_capacity) {
            std::int64_t grown = s->held_capacity ? 2 * s->held_capacity : 2 * SCAN_FRAME_BLOCK;
            while (grown < needed) grown *= 2;
            auto* block = new (std::nothrow) std::uint32_t[static_cast<std::size_t>(grown)];
            if (block == nullptr) return false;
            if (s->held_count) std::memcpy(block, s->held, sizeof(std::uint32_t) * 2 * s->held_count);
            delete[] s->held;
            s->held = block;
            s->held_capacity = grown;
        }
        for (std::int32_t l = 0; l < count; ++l) {
            s->held[2 * (s->held_count + l)] = s->words[l];
            s->held[2 * (s->held_count + l) + 1] = s->weak[l];
        }
        s->held_count += count;
        return true;
    }
    for (std::int32_t l = 0; l < count && first + l < s->worker_words; ++l) {
        s->words[l] = s->worker_word[first + l];
        s->weak[l] = s->worker_weak[first + l];
    }
    return emit(s, s->words, s->weak, count);
}

// Analyses every frame the analysis signal now holds in full, and drops the
// samples no later frame reads.
bool analyse_ready(ScanStream* s)
{
    const ResampleParams* p = s->params;
    const std::int32_t L = p->frame_length;
    const std::int32_t H = p->hop;
    const std::int64_t end = frames_in(s->y_origin + s->y_count, L, H);
    while (s->next_frame < end) {
        const std::int64_t left = end - s->next_frame;
        const auto count = static_cast<std::int32_t>(left < SCAN_FRAME_BLOCK ? left : SCAN_FRAME_BLOCK);
        float before[BAND_COUNT];
        std::memcpy(before, s->previous, sizeof before);
        const std::int16_t* signal = s->y + (s->next_frame * H - s->y_origin);
        if (!analyse_frames(p, signal, count, s->previous, s->words, s->energies, s->isa, &s->buffers))
            return false;
        for (std::int32_t l = 0; l < count; ++l) {
            const float* E = s->energies + static_cast<std::int64_t>(l) * BAND_COUNT;
            const float* Eprev = l == 0 ? before : E - BAND_COUNT;
            s->weak[l] = subfingerprint_weak_bits(E, Eprev, SCAN_WEAK_BITS);
        }
        if (!pass_on(s, s->next_frame, count)) return false;
        s->next_frame += count;
    }
    const std::int64_t keep = s->next_frame * H;
    if (keep > s->y_origin) {
        const std::int64_t drop = keep - s->y_origin < s->y_count ? keep - s->y_origin : s->y_count;
        std::memmove(s->y, s->y + drop, sizeof(std::int16_t) * static_cast<std::size_t>(s->y_count - drop));
        s->y_origin += drop;
        s->y_count -= drop;
    }
    return true;
}

// Resamples every sample of the analysis signal whose filter sum the input
// so far completes (those starting inside it: no sum reads ahead), analyses
// the frames that completes, and keeps of the input only the history the
// next sums read.
bool process(ScanStream* s)
{
    const ResampleParams* p = s->params;
    const std::int64_t end = resample_stored_count(p, s->x_origin + s->x_count);
    while (s->y_origin + s->y_count < end) {
        const std::int64_t begin = s->y_origin + s->y_count;
        const std::int64_t room = Y_CAPACITY - s->y_count;
        const std::int64_t stop = end - begin < room ? end : begin + room;
        if (room <= 0 || !resample_range(p, s->x, 1, s->x_origin, s->x_count, begin, stop, s->y + s->y_count,
                                         &s->buffers.resample, s->isa))
            return false;
        s->y_count += stop - begin;
        if (!analyse_ready(s)) return false;
    }
    if (!analyse_ready(s)) return false;
    const std::int64_t next = s->y_origin + s->y_count;
    std::int64_t keep = (next * p->down) / p->up - resample_history(p);
    if (keep < s->x_origin) keep = s->x_origin;
    if (keep > s->x_origin + s->x_count) keep = s->x_origin + s->x_count;
    const std::int64_t drop = keep - s->x_origin;
    std::memmove(s->x, s->x + drop, sizeof(std::int16_t) * static_cast<std::size_t>(s->x_count - drop));
    s->x_origin = keep;
    s->x_count -= drop;
    return true;
}

// Decides the first words: the worker's when the file holds its stretch
// (holds: the frames given reach it), none otherwise; then hands on the
// words held back.
bool settle(ScanStream* s, bool holds)
{
    s->worker_words = 0;
    if (holds) {
        // The worker's own analysis of the first frames / 2 samples of x,
        // with the band energies for the weak bits.
        static_assert(WORKER_FRAMES / 2 == WORKER_SAMPLES);
        auto* energies = new (std::nothrow) float[SCAN_WORKER_WORDS * BAND_COUNT];
        if (energies == nullptr) return false;
        const std::int32_t K = compute_subfingerprints(s->head, static_cast<std::int32_t>(WORKER_FRAMES), 1, s->rate,
                                                       s->worker_word, SCAN_WORKER_WORDS, energies, s->isa,
                                                       &s->buffers);
        if (K < 0) {
            delete[] energies;
            return false;
        }
        s->worker_words = K < SCAN_WORKER_WORDS ? K : SCAN_WORKER_WORDS;
        const float zeros[BAND_COUNT] = {};
        for (std::int32_t f = 0; f < s->worker_words; ++f) {
            const float* E = energies + static_cast<std::int64_t>(f) * BAND_COUNT;
            s->worker_weak[f] = subfingerprint_weak_bits(E, f == 0 ? zeros : E - BAND_COUNT, SCAN_WEAK_BITS);
        }
        delete[] energies;
    }
    s->settled = true;
    for (std::int64_t f = 0; f < s->held_count && f < s->worker_words; ++f) {
        s->held[2 * f] = s->worker_word[f];
        s->held[2 * f + 1] = s->worker_weak[f];
    }
    // Out of the held pairs into the call's arrays, a block at a time.
    for (std::int64_t f0 = 0; f0 < s->held_count; f0 += SCAN_FRAME_BLOCK) {
        const std::int64_t left = s->held_count - f0;
        const auto count = static_cast<std::int32_t>(left < SCAN_FRAME_BLOCK ? left : SCAN_FRAME_BLOCK);
        for (std::int32_t l = 0; l < count; ++l) {
            s->words[l] = s->held[2 * (f0 + l)];
            s->weak[l] = s->held[2 * (f0 + l) + 1];
        }
        if (!emit(s, s->words, s->weak, count)) return false;
    }
    delete[] s->held;
    s->held = nullptr;
    s->held_count = s->held_capacity = 0;
    return true;
}

} // namespace

bool scan_begin(ScanStream* s, std::int32_t rate, std::int32_t channels, std::int64_t limit_frames,
                ScanSink sink, void* context, LaneIsa isa)
{
    *s = ScanStream{};
    const ResampleParams* p = find_resample_params(rate);
    if (p == nullptr || channels < 1 || sink == nullptr || !lane_isa_available(isa)) return false;
    s->params = p;
    s->rate = rate;
    s->channels = channels;
    s->isa = isa;
    s->sink = sink;
    s->context = context;
    // x holds one sample per frame of stereo, every sample otherwise.
    const std::int64_t per_frame = channels == 2 ? 1 : channels;
    s->limit = limit_frames < 0 ? -1 : limit_frames * per_frame;
    s->x = new (std::nothrow) std::int16_t[X_CAPACITY];
    s->head = new (std::nothrow) std::int16_t[WORKER_SAMPLES];
    s->y = new (std::nothrow) std::int16_t[Y_CAPACITY];
    s->energies = new (std::nothrow) float[SCAN_FRAME_BLOCK * BAND_COUNT];
    s->words = new (std::nothrow) std::uint32_t[SCAN_FRAME_BLOCK];
    s->weak = new (std::nothrow) std::uint32_t[SCAN_FRAME_BLOCK];
    if (!s->x || !s->head || !s->y || !s->energies || !s->words || !s->weak) {
        scan_release(s);
        return false;
    }
    return true;
}

bool scan_feed(ScanStream* s, const std::int16_t* pcm, std::int32_t frames)
{
    if (frames <= 0) return true;
    const bool stereo = s->channels == 2;
    const std::int64_t samples = stereo ? frames : static_cast<std::int64_t>(frames) * s->channels;
    const std::int16_t* from = stereo ? pcm + 1 : pcm;
    const std::int64_t step = stereo ? 2 : 1;
    const std::int64_t start = s->x_origin + s->x_count;  // x's samples so far

    // The worker's samples.
    for (std::int64_t i = 0; i < samples && s->head_count < WORKER_SAMPLES; ++i)
        s->head[s->head_count++] = from[i * step];

    // The stream's, a block at a time.
    std::int64_t take = samples;
    if (s->limit >= 0 && start + take > s->limit) take = s->limit > start ? s->limit - start : 0;
    for (std::int64_t i = 0; i < take;) {
        if (s->x_count >= SCAN_INPUT_BLOCK && !process(s)) return false;
        std::int64_t n = SCAN_INPUT_BLOCK - s->x_count;
        if (n > take - i) n = take - i;
        std::int16_t* to = s->x + s->x_count;
        for (std::int64_t j = 0; j < n; ++j) to[j] = from[(i + j) * step];
        s->x_count += n;
        i += n;
    }
    s->frames += frames;
    s->frames_analysed = stereo ? s->x_origin + s->x_count : (s->x_origin + s->x_count) / s->channels;
    if (!s->settled && s->frames >= WORKER_FRAMES) return settle(s, true);
    return true;
}

bool scan_finish(ScanStream* s)
{
    if (!process(s)) return false;
    if (!s->settled) return settle(s, s->frames >= WORKER_FRAMES);
    return true;
}

void scan_release(ScanStream* s)
{
    delete[] s->x;
    delete[] s->head;
    delete[] s->y;
    delete[] s->energies;
    delete[] s->words;
    delete[] s->weak;
    delete[] s->held;
    analysis_buffers_release(&s->buffers);
    *s = ScanStream{};
}

std::int64_t scan_frames_needed(std::int64_t limit_frames)
{
    if (limit_frames < 0) return -1;
    return limit_frames > WORKER_FRAMES ? limit_frames : WORKER_FRAMES;
}

std::int64_t scan_word_count(const ResampleParams* p, std::int64_t samples)
{
    return frames_in(resample_stored_count(p, samples), p->frame_length, p->hop);
}

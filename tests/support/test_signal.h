// Deterministic, music-like PCM for tests: a few triangle-wave tones whose
// pitches step every quarter second, plus pseudo-random noise.  Integer
// arithmetic only, so every platform produces the same samples.
#pragma once

#include <cstdint>
#include <vector>

struct TestSignal {
    std::int32_t rate = 44100;
    std::int32_t channels = 2;
    std::uint32_t seed = 1;
    std::int32_t level = 12000;  // peak of the tone mix, before noise
};

namespace test_signal_detail {

inline std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Triangle wave in [-65536, 65536] with the given period in samples.
inline std::int64_t triangle(std::int64_t t, std::int64_t period)
{
    std::int64_t p = t % period;
    std::int64_t half = period / 2;
    std::int64_t up = p < half ? p : period - p;  // 0 .. half
    return (up * 131072) / half - 65536;
}

} // namespace test_signal_detail

// Sample of the given channel at the given frame.
inline std::int16_t test_signal_sample(const TestSignal& s, std::int64_t frame, int channel)
{
    using namespace test_signal_detail;
    const std::int64_t segment = frame / (s.rate / 4 > 0 ? s.rate / 4 : 1);
    std::int64_t acc = 0;
    for (std::uint32_t tone = 0; tone < 3; ++tone) {
        std::uint32_t h = mix(s.seed * 2654435761U + static_cast<std::uint32_t>(segment) * 97U +
                              tone * 7919U + static_cast<std::uint32_t>(channel) * 31U);
        // Pitches between about 150 Hz and 2500 Hz.
        std::int64_t hz = 150 + static_cast<std::int64_t>(h % 2350);
        std::int64_t period = s.rate / hz;
        if (period < 2) period = 2;
        acc += triangle(frame, period) * (3 - tone);
    }
    std::int64_t tone_part = acc * s.level / (65536 * 6);
    std::uint32_t n = mix(s.seed ^ mix(static_cast<std::uint32_t>(frame) * 2U +
                                       static_cast<std::uint32_t>(channel)));
    std::int64_t noise = static_cast<std::int64_t>(n % 4001) - 2000;  // +-2000
    std::int64_t v = tone_part + noise * s.level / 12000;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<std::int16_t>(v);
}

// Fills `frames` interleaved frames starting at first_frame.
inline void test_signal_fill(const TestSignal& s, std::int64_t first_frame, std::int64_t frames,
                             std::int16_t* out)
{
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < s.channels; ++c)
            *out++ = test_signal_sample(s, first_frame + f, c);
}

// `frames` frames of the shared test signal.
inline std::vector<std::int16_t> signal_pcm(std::int32_t rate, std::int32_t channels, std::int64_t frames,
                                            std::uint32_t seed = 1)
{
    TestSignal s;
    s.rate = rate;
    s.channels = channels;
    s.seed = seed;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * channels));
    test_signal_fill(s, 0, frames, pcm.data());
    return pcm;
}

// The FFmpeg plugin's sample conversion (plugin/ffmpeg/pcm_convert.h) on
// blocks of the size a decoder hands over: to_s16 for each sample type and
// layout, mixing to doubles, and quantising mixed values.  Random samples,
// mostly within full scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ffmpeg/pcm_convert.h"

namespace {

constexpr std::size_t FRAMES = 4096;

std::size_t size_of(SampleType type)
{
    switch (type) {
    case SampleType::u8: return 1;
    case SampleType::s16: return 2;
    case SampleType::s32: case SampleType::f32: return 4;
    case SampleType::s64: case SampleType::f64: return 8;
    }
    return 0;
}

// Random samples of a type, in `channels` planes or in one.
struct Input {
    std::vector<std::vector<std::uint8_t>> storage;
    std::vector<const std::uint8_t*> planes;
    SampleBlock block;

    Input(SampleType type, bool planar, int channels)
    {
        std::mt19937 random(1);
        const std::size_t size = size_of(type);
        const std::size_t values = FRAMES * static_cast<std::size_t>(planar ? 1 : channels);
        storage.assign(planar ? static_cast<std::size_t>(channels) : 1, std::vector<std::uint8_t>(values * size));
        for (auto& plane : storage) {
            for (std::size_t k = 0; k < values; ++k) {
                const double x = (static_cast<double>(random() % 2000001) - 1000000.0) / 1000000.0;
                std::uint8_t* to = plane.data() + k * size;
                if (type == SampleType::f32) {
                    const float f = static_cast<float>(x);
                    std::memcpy(to, &f, 4);
                } else if (type == SampleType::f64) {
                    std::memcpy(to, &x, 8);
                } else {
                    for (std::size_t b = 0; b < size; ++b) to[b] = static_cast<std::uint8_t>(random());
                }
            }
            planes.push_back(plane.data());
        }
        block = SampleBlock{planes.data(), type, planar, channels, 0, FRAMES};
    }
};

void BM_ToS16(benchmark::State& state)
{
    const Input in(static_cast<SampleType>(state.range(0)), state.range(1) != 0, static_cast<int>(state.range(2)));
    std::vector<std::int16_t> out(FRAMES * static_cast<std::size_t>(state.range(2)));
    for (auto _ : state) {
        to_s16(in.block, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
// type (u8 s16 s32 s64 f32 f64 = 0..5), planar, channels
BENCHMARK(BM_ToS16)
    ->ArgNames({"type", "planar", "channels"})
    ->Args({4, 1, 2})   // fltp stereo (MP3, AAC, Vorbis, WMA)
    ->Args({4, 0, 2})   // flt stereo
    ->Args({4, 1, 1})
    ->Args({5, 1, 2})
    ->Args({1, 0, 2})   // s16 stereo (FLAC, WAV)
    ->Args({1, 1, 2})
    ->Args({2, 0, 2})   // s32 stereo (FLAC 24-bit)
    ->Args({2, 1, 2})
    ->Args({0, 0, 2});

void BM_Mix(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(1));
    const int outputs = static_cast<int>(state.range(2));
    const Input in(static_cast<SampleType>(state.range(0)), true, channels);
    const ChannelRole order[] = {ChannelRole::left, ChannelRole::right, ChannelRole::centre,
                                 ChannelRole::lfe, ChannelRole::left_surround, ChannelRole::right_surround};
    ChannelRole roles[6];
    for (int c = 0; c < channels; ++c) roles[c] = order[c];
    MixMatrix m;
    mix_matrix(roles, channels, outputs, &m);
    std::vector<double> out(FRAMES * static_cast<std::size_t>(outputs));
    for (auto _ : state) {
        mix(in.block, m, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * FRAMES));
}
// type, channels (planar), outputs
BENCHMARK(BM_Mix)->ArgNames({"type", "channels", "outputs"})->Args({4, 2, 2})->Args({4, 1, 1})->Args({4, 6, 2});

// The rate converter: FRAMES input frames of random values pushed and every
// output they give pulled, per iteration (48000 -> 44100 Hz: Opus from a
// 44.1 kHz source; 32000 -> 48000 Hz; 88200 -> 44100 Hz).
void BM_RateConvert(benchmark::State& state)
{
    const int in_rate = static_cast<int>(state.range(0));
    const int out_rate = static_cast<int>(state.range(1));
    const int channels = static_cast<int>(state.range(2));
    std::mt19937 random(1);
    std::vector<double> in(FRAMES * static_cast<std::size_t>(channels));
    for (double& v : in) v = (static_cast<double>(random() % 2000001) - 1000000.0) / 40.0;
    RateConverter r;
    rate_converter_init(&r, in_rate, out_rate, channels);
    std::vector<std::int16_t> out((FRAMES * static_cast<std::size_t>(out_rate) / static_cast<std::size_t>(in_rate) + 64) *
                                  static_cast<std::size_t>(channels));
    std::int64_t produced = 0;
    for (auto _ : state) {
        rate_converter_push(&r, in.data(), FRAMES);
        produced += static_cast<std::int64_t>(
            rate_converter_pull(&r, out.data(), out.size() / static_cast<std::size_t>(channels)));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    rate_converter_free(&r);
    state.SetItemsProcessed(produced);
}
// in rate, out rate, channels
BENCHMARK(BM_RateConvert)
    ->ArgNames({"in", "out", "channels"})
    ->Args({48000, 44100, 2})
    ->Args({48000, 44100, 1})
    ->Args({32000, 48000, 2})
    ->Args({88200, 44100, 2});

} // namespace

// Builds RIFF/WAVE files byte by byte, with known samples, for the plugin
// tests.  Fields can be set to wrong values on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_signal.h"

enum class PcmKind { u8, s16, s24, s32, f32 };

inline const char* pcm_kind_name(PcmKind k)
{
    switch (k) {
    case PcmKind::u8: return "u8";
    case PcmKind::s16: return "s16";
    case PcmKind::s24: return "s24";
    case PcmKind::s32: return "s32";
    case PcmKind::f32: return "f32";
    }
    return "?";
}

inline std::uint16_t pcm_kind_bits(PcmKind k)
{
    switch (k) {
    case PcmKind::u8: return 8;
    case PcmKind::s16: return 16;
    case PcmKind::s24: return 24;
    default: return 32;
    }
}

inline std::uint16_t pcm_kind_tag(PcmKind k)
{
    return k == PcmKind::f32 ? 3 : 1;
}

struct WavLayout {
    std::uint16_t tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::int32_t block_align = -1;  // -1: channels x bytes per sample
    bool extensible = false;        // tag 0xFFFE with `tag` as sub-format
};

inline WavLayout wav_layout(PcmKind k, std::uint16_t channels, std::uint32_t rate = 44100)
{
    WavLayout l;
    l.tag = pcm_kind_tag(k);
    l.channels = channels;
    l.rate = rate;
    l.bits = pcm_kind_bits(k);
    return l;
}

namespace wav_writer_detail {
inline void put16(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
}
inline void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
inline void put_id(std::vector<std::uint8_t>& v, const char* id)
{
    v.insert(v.end(), id, id + 4);
}
} // namespace wav_writer_detail

// Offsets of the fields in a plain (non-extensible) file from wav_file.
namespace wav_offset {
inline constexpr std::size_t riff_size = 4, fmt_size = 16, tag = 20, channels = 22, rate = 24,
                             block_align = 32, bits = 34, data_id = 36, data_size = 40, data = 44;
}

// A complete file: "RIFF" header, "fmt " chunk, `extra` chunks (already
// encoded) and the "data" chunk whose size field is claimed_data_size (or
// the real size when negative).
inline std::vector<std::uint8_t> wav_file(const WavLayout& l, const std::vector<std::uint8_t>& data,
                                          std::int64_t claimed_data_size = -1,
                                          const std::vector<std::uint8_t>& extra = {})
{
    using namespace wav_writer_detail;
    std::vector<std::uint8_t> v;
    const std::uint32_t align =
        l.block_align >= 0 ? static_cast<std::uint32_t>(l.block_align) : l.channels * (l.bits / 8u);
    put_id(v, "RIFF");
    put32(v, 0);
    put_id(v, "WAVE");
    put_id(v, "fmt ");
    put32(v, l.extensible ? 40 : 16);
    put16(v, l.extensible ? 0xFFFE : l.tag);
    put16(v, l.channels);
    put32(v, l.rate);
    put32(v, l.rate * align);
    put16(v, align);
    put16(v, l.bits);
    if (l.extensible) {
        put16(v, 22);
        put16(v, l.bits);
        put32(v, l.channels == 1 ? 0x4 : 0x3);
        put16(v, l.tag);
        const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        v.insert(v.end(), tail, tail + 14);
    }
    v.insert(v.end(), extra.begin(), extra.end());
    put_id(v, "data");
    put32(v, claimed_data_size >= 0 ? static_cast<std::uint32_t>(claimed_data_size)
                                    : static_cast<std::uint32_t>(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    const std::size_t riff = v.size() - 8;
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return v;
}

// A chunk with the given id and `size` filler bytes (plus the pad byte).
inline std::vector<std::uint8_t> riff_chunk(const char* id, std::uint32_t size)
{
    using namespace wav_writer_detail;
    std::vector<std::uint8_t> v;
    put_id(v, id);
    put32(v, size);
    for (std::uint32_t i = 0; i < size + (size & 1u); ++i) v.push_back(static_cast<std::uint8_t>(i * 7));
    return v;
}

inline void patch16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x)
{
    v[at] = static_cast<std::uint8_t>(x & 0xFF);
    v[at + 1] = static_cast<std::uint8_t>((x >> 8) & 0xFF);
}

inline void patch32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x)
{
    patch16(v, at, x & 0xFFFF);
    patch16(v, at + 2, x >> 16);
}

// Samples in a file format together with the 16-bit values a reader must
// deliver for them.
struct EncodedPcm {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> expected;
};

// Encodes the 16-bit samples `base` as `kind`.  Wider integer formats get
// pseudo-random low bits, which conversion to 16 bits must drop; 8-bit
// samples keep the top byte of each value.
inline EncodedPcm encode_pcm(PcmKind kind, const std::vector<std::int16_t>& base)
{
    EncodedPcm e;
    std::uint32_t noise = 12345;
    for (std::int16_t s : base) {
        noise = test_signal_detail::mix(noise + 1);
        switch (kind) {
        case PcmKind::u8: {
            const int high = s >> 8;  // -128..127
            e.bytes.push_back(static_cast<std::uint8_t>(high + 128));
            e.expected.push_back(static_cast<std::int16_t>(high * 256));
            break;
        }
        case PcmKind::s16:
            wav_writer_detail::put16(e.bytes, static_cast<std::uint16_t>(s));
            e.expected.push_back(s);
            break;
        case PcmKind::s24: {
            const std::uint32_t v = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(s)) << 8) |
                                    (noise & 0xFF);
            e.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            e.bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
            e.bytes.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFF));
            e.expected.push_back(s);
            break;
        }
        case PcmKind::s32:
            wav_writer_detail::put32(
                e.bytes, (static_cast<std::uint32_t>(static_cast<std::uint16_t>(s)) << 16) | (noise & 0xFFFF));
            e.expected.push_back(s);
            break;
        case PcmKind::f32: {
            const float f = static_cast<float>(s) / 32768.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            wav_writer_detail::put32(e.bytes, bits);
            e.expected.push_back(s);
            break;
        }
        }
    }
    return e;
}

// The test signal as a plain 16-bit file.
inline std::vector<std::uint8_t> signal_wav(std::int32_t rate, std::int32_t channels, std::int64_t frames)
{
    return wav_file(wav_layout(PcmKind::s16, static_cast<std::uint16_t>(channels),
                               static_cast<std::uint32_t>(rate)),
                    encode_pcm(PcmKind::s16, signal_pcm(rate, channels, frames)).bytes);
}

// A 16-bit WAV file of `frames` frames of the test signal, written to path.
inline void write_signal_wav(const std::filesystem::path& path, const TestSignal& s,
                             std::int64_t frames)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * s.channels));
    test_signal_fill(s, 0, frames, pcm.data());
    std::vector<std::uint8_t> data(pcm.size() * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        data[2 * i] = static_cast<std::uint8_t>(pcm[i] & 0xff);
        data[2 * i + 1] = static_cast<std::uint8_t>((pcm[i] >> 8) & 0xff);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<std::uint8_t> file =
        wav_file(wav_layout(PcmKind::s16, static_cast<std::uint16_t>(s.channels),
                            static_cast<std::uint32_t>(s.rate)),
                 data);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// in_ffaudio on the C and C++ standard library alone: a RIFF/WAVE reader
// that delivers interleaved signed 16-bit little-endian PCM.
//
// Conversion to 16 bits, per sample:
// - 8-bit unsigned: (u8 - 128) << 8.
// - 16-bit: the bytes as they are.
// - 24- and 32-bit signed: arithmetic shift right keeping the top 16 bits
//   (24: the two upper bytes; 32: value >> 16), no rounding.
// - 32-bit float: x * 32768 rounded to nearest with ties to even, then
//   clipped to [-32768, 32767]; NaN gives 0.  The arithmetic is exact in
//   double precision, so the result does not depend on the compiler or the
//   FPU rounding mode.
//
// open's second argument is accepted and ignored.  The sample rate is
// reported as the file gives it.
//
// skip passes over frames by seeking: the count is exact from the data
// chunk (cut at open to the whole frames the file holds) and from the
// file's length at the time of the skip, so a file that is shorter than its
// header says, or has shrunk since it was opened, passes over only the
// frames that are there.

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/plugin_exports.h"
#include "common/whole_frames.h"
#include "platform/regular_file.h"
#include "wav/wav_header.h"

namespace {

// Bytes read for the header at first; more only when chunks before the
// data need it, up to MAX_HEADER_BYTES.
constexpr std::size_t FIRST_HEADER_BYTES = 64 * 1024;
constexpr std::uint64_t MAX_HEADER_BYTES = 64ull * 1024 * 1024;
// Samples converted per pass of the read loop.
constexpr std::size_t STAGING_SAMPLES = 8192;

struct WavReader {
    std::FILE* file = nullptr;
    WavInfo info;
    std::uint64_t remaining = 0;  // data bytes not yet read from the file
    std::uint64_t delivered = 0;  // PCM bytes handed out
    std::uint8_t staging[STAGING_SAMPLES * 4];
};

WavReader reader;

void reader_close()
{
    if (reader.file) std::fclose(reader.file);
    reader.file = nullptr;
    reader.info = WavInfo{};
    reader.remaining = 0;
    reader.delivered = 0;
}

// Reads the header and leaves the file positioned at the first data byte.
bool read_header(std::FILE* file, std::uint64_t file_size, WavInfo* info)
{
    std::size_t want = FIRST_HEADER_BYTES;
    if (want > file_size) want = static_cast<std::size_t>(file_size);
    std::uint8_t* bytes = nullptr;
    std::size_t have = 0;
    bool ok = false;
    for (;;) {
        std::uint8_t* grown = static_cast<std::uint8_t*>(std::realloc(bytes, want > 0 ? want : 1));
        if (!grown) break;
        bytes = grown;
        have += std::fread(bytes + have, 1, want - have, file);
        if (have < want) break;  // the file shrank or failed under us
        WavStatus status = wav_parse_header(bytes, have, file_size, info);
        if (status == WavStatus::ok) {
            ok = info->data_offset <= static_cast<std::uint64_t>(LONG_MAX) &&
                 std::fseek(file, static_cast<long>(info->data_offset), SEEK_SET) == 0;
            break;
        }
        if (status != WavStatus::need_more || info->needed > MAX_HEADER_BYTES ||
            info->needed <= have)
            break;
        want = static_cast<std::size_t>(info->needed);
    }
    std::free(bytes);
    return ok;
}

std::int16_t float_to_int16(const std::uint8_t* p)
{
    std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                         (static_cast<std::uint32_t>(p[2]) << 16) |
                         (static_cast<std::uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isnan(f)) return 0;
    const double v = static_cast<double>(f) * 32768.0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    double r = std::floor(v);
    const double fraction = v - r;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return static_cast<std::int16_t>(r);
}

void put_le16(std::uint8_t* out, std::int16_t v)
{
    const std::uint16_t u = static_cast<std::uint16_t>(v);
    out[0] = static_cast<std::uint8_t>(u & 0xFF);
    out[1] = static_cast<std::uint8_t>(u >> 8);
}

// Converts `samples` samples of the file's type from `in` to 16-bit LE.
void convert(WavSampleType type, const std::uint8_t* in, std::size_t samples, std::uint8_t* out)
{
    for (std::size_t i = 0; i < samples; ++i, out += 2) {
        switch (type) {
        case WavSampleType::pcm_unsigned8:
            put_le16(out, static_cast<std::int16_t>((in[i] - 128) * 256));
            break;
        case WavSampleType::pcm_int16:
            out[0] = in[2 * i];
            out[1] = in[2 * i + 1];
            break;
        case WavSampleType::pcm_int24:
            out[0] = in[3 * i + 1];
            out[1] = in[3 * i + 2];
            break;
        case WavSampleType::pcm_int32:
            out[0] = in[4 * i + 2];
            out[1] = in[4 * i + 3];
            break;
        case WavSampleType::float32:
            put_le16(out, float_to_int16(in + 4 * i));
            break;
        }
    }
}

} // namespace

std::int32_t PLATFORM_CDECL plugin_open(const char* path, std::int32_t)
{
    reader_close();
    std::uint64_t file_size = 0;
    if (!path || !regular_file_size(path, &file_size)) return -1;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return -1;
    WavInfo info;
    if (!read_header(file, file_size, &info)) {
        std::fclose(file);
        return -1;
    }
    reader.file = file;
    reader.info = info;
    reader.remaining = info.data_size;
    return 0;
}

std::int32_t PLATFORM_CDECL plugin_read(void* dest, std::int32_t wanted)
{
    if (!reader.file || !dest || wanted < 0) return -1;
    const std::uint32_t in_sample = wav_bytes_per_sample(reader.info.type);
    const std::uint64_t frame_bytes = 2ull * reader.info.channels;

    const std::uint64_t bytes =
        whole_frames_bytes(wanted, reader.remaining / in_sample * 2, reader.delivered, frame_bytes);

    std::uint8_t* out = static_cast<std::uint8_t*>(dest);
    std::uint64_t done = 0;
    while (done < bytes) {
        std::size_t samples = static_cast<std::size_t>((bytes - done) / 2);
        if (reader.info.type == WavSampleType::pcm_int16) {
            // Same bytes in and out: read straight into the caller's buffer.
            std::size_t got = std::fread(out + done, 2, samples, reader.file);
            reader.remaining -= 2ull * got;
            done += 2ull * got;
            if (got < samples) break;
            continue;
        }
        if (samples > STAGING_SAMPLES) samples = STAGING_SAMPLES;
        std::size_t got = std::fread(reader.staging, in_sample, samples, reader.file);
        convert(reader.info.type, reader.staging, got, out + done);
        reader.remaining -= static_cast<std::uint64_t>(got) * in_sample;
        done += 2ull * got;
        if (got < samples) break;
    }
    if (done < bytes) {
        // The file ended early or failed: nothing more will come.
        const bool failed = std::ferror(reader.file) != 0;
        reader.remaining = 0;
        if (done == 0 && failed) return -1;
    }
    reader.delivered += done;
    return static_cast<std::int32_t>(done);
}

std::int32_t PLATFORM_CDECL plugin_skip(std::int32_t frames)
{
    if (!reader.file || frames < 0) return -1;
    const std::uint64_t in_frame = reader.info.block_align;
    std::uint64_t n = reader.remaining / in_frame;
    if (n > static_cast<std::uint64_t>(frames)) n = static_cast<std::uint64_t>(frames);
    if (n == 0) return 0;

    // What the file holds from here, now; a file too large for a long
    // offset is passed over by reading instead.
    const long here = std::ftell(reader.file);
    long end = -1;
    if (here >= 0 && std::fseek(reader.file, 0, SEEK_END) == 0) end = std::ftell(reader.file);
    if (here < 0 || std::fseek(reader.file, here, SEEK_SET) != 0) return -1;
    if (end < 0) {
        std::uint64_t passed = 0;
        while (passed < n) {
            std::uint64_t count = n - passed;
            if (count > sizeof reader.staging / in_frame) count = sizeof reader.staging / in_frame;
            const std::size_t got =
                std::fread(reader.staging, static_cast<std::size_t>(in_frame), static_cast<std::size_t>(count),
                           reader.file);
            passed += got;
            reader.remaining -= got * in_frame;
            if (got < count) {
                reader.remaining = 0;
                if (passed == 0 && std::ferror(reader.file)) return -1;
                break;
            }
        }
        reader.delivered += passed * 2ull * reader.info.channels;
        return static_cast<std::int32_t>(passed);
    }
    const std::uint64_t there = end > here ? static_cast<std::uint64_t>(end - here) / in_frame : 0;
    if (n > there) {
        n = there;
        reader.remaining = n * in_frame;  // the file ends after these
    }
    if (n == 0) {
        reader.remaining = 0;
        return 0;
    }
    if (std::fseek(reader.file, here + static_cast<long>(n * in_frame), SEEK_SET) != 0) return -1;
    reader.remaining -= n * in_frame;
    reader.delivered += n * 2ull * reader.info.channels;
    return static_cast<std::int32_t>(n);
}

bool plugin_format(std::int32_t* rate, std::int32_t* channels)
{
    if (!reader.file) return false;
    *rate = static_cast<std::int32_t>(reader.info.rate);
    *channels = static_cast<std::int32_t>(reader.info.channels);
    return true;
}

bool plugin_facts(StreamFacts* facts)
{
    if (!reader.file) return false;
    const WavInfo& info = reader.info;
    facts->sample_rate = static_cast<std::int32_t>(info.rate);
    facts->channels = static_cast<std::int32_t>(info.channels);
    if (info.rate > 0 && info.block_align > 0) {
        facts->duration_ms = static_cast<std::int64_t>(info.data_size / info.block_align * 1000 / info.rate);
        facts->bit_rate = static_cast<std::int64_t>(info.rate) * info.block_align * 8;
    }
    const char* codec = "pcm_s16le";
    switch (info.type) {
    case WavSampleType::pcm_unsigned8: codec = "pcm_u8"; break;
    case WavSampleType::pcm_int16: codec = "pcm_s16le"; break;
    case WavSampleType::pcm_int24: codec = "pcm_s24le"; break;
    case WavSampleType::pcm_int32: codec = "pcm_s32le"; break;
    case WavSampleType::float32: codec = "pcm_f32le"; break;
    }
    std::snprintf(facts->codec, sizeof facts->codec, "%s", codec);
    return true;
}

void plugin_close()
{
    reader_close();
}

#include "decoder/decode.h"

#include <cstdio>
#include <new>

#include "decoder/frames_read.h"
#include "exchange/temp_path.h"
#include "fingerprint/extract.h"

SynReader* syn_reader = nullptr;
FrameSkipper* frame_skipper = nullptr;

namespace {

// Most PCM one record may take: 57 channels of 294246 frames.  A plugin
// reporting thousands of channels would otherwise have the worker allocate
// and fill gigabytes for one file.
constexpr std::int64_t MAX_PCM_BYTES = 32 << 20;

// Reads exactly `size` bytes into buf.  A failing read, or one that delivers
// nothing while bytes are still missing (the end of the stream), leaves the
// buffer short.
bool read_all(const SynReader& reader, unsigned char* buf, std::int64_t size)
{
    std::int64_t position = 0;
    while (position < size) {
        std::int64_t remaining = size - position;
        auto wanted = static_cast<std::int32_t>(remaining > 0x7fffffff ? 0x7fffffff : remaining);
        std::int32_t got = reader.read(buf + position, wanted);
        if (got <= 0 || got > wanted) return false;
        position += got;
    }
    return true;
}

// Passes over exactly `frames` frames.  A failure, a pass over nothing while
// frames are still missing (the end of the stream) or over more than asked
// leaves frames missing.
bool skip_all(const FrameSkipper& skipper, std::int64_t frames)
{
    while (frames > 0) {
        auto wanted = static_cast<std::int32_t>(frames > 0x7fffffff ? 0x7fffffff : frames);
        std::int32_t got = skipper.skip(wanted);
        if (got <= 0 || got > wanted) return false;
        frames -= got;
    }
    return true;
}

} // namespace

void decode_buffers_release(DecodeBuffers* buffers)
{
    delete[] buffers->pcm;
    analysis_buffers_release(&buffers->analysis);
    *buffers = DecodeBuffers{};
}

std::int32_t decode_and_fingerprint(std::int32_t values_per_record, JobRecord* job)
{
    DecodeBuffers buffers;
    const std::int32_t result = decode_and_fingerprint(values_per_record, job, &buffers);
    decode_buffers_release(&buffers);
    return result;
}

std::int32_t decode_and_fingerprint(std::int32_t values_per_record, JobRecord* job, DecodeBuffers* buffers)
{
    if (!syn_reader) return -1;
    const SynReader& reader = *syn_reader;

    std::int32_t opened = reader.open(job->path, 35000);
    if (opened < 0) {
        reader.close();
        return opened;
    }

    std::int32_t rate = 44100, channels = 2, bits = 16;
    reader.get_format(&rate, &channels, &bits);

    // A channel count below 1 would make the byte count zero or negative.
    const std::int32_t frames =
        static_cast<std::int32_t>((static_cast<std::int64_t>(values_per_record) *
                                   FRAMES_PER_256_VALUES) / 256);
    if (channels < 1 || frames < 1) {
        reader.close();
        return -1;
    }
    const std::int64_t bytes = static_cast<std::int64_t>(frames) * channels * 2;
    // With a skipper only the frames the words depend on are read, the rest
    // passed over; the limit stays that of the whole stretch, so that a file
    // fails or passes alike with and without one.
    const FrameSkipper* skipper = frame_skipper;
    const std::int64_t kept = skipper ? analysed_frames(frames, channels) : frames;
    const std::int64_t kept_bytes = kept * channels * 2;
    if (bytes > MAX_PCM_BYTES || !reserve_buffer(&buffers->pcm, &buffers->pcm_capacity, kept_bytes / 2)) {
        reader.close();
        return -1;
    }
    std::int16_t* pcm = buffers->pcm;

    // Every byte the analysis reads is read here: a short read fails the
    // file, so nothing of an earlier, longer file is ever analysed.  The
    // frames after them are passed over, and must be there all the same.
    bool complete = read_all(reader, reinterpret_cast<unsigned char*>(pcm), kept_bytes);
    if (complete && kept < frames) complete = skip_all(*skipper, frames - kept);
    reader.close();
    if (!complete) return -1;

    std::FILE* out = exchange_file_begin();
    if (!out) return -1;
    extract_fingerprint(pcm, frames, channels, rate, values_per_record, out, &buffers->analysis);
    // A line cut short (a full disk) is no result: its missing values would
    // be read back as zeros.
    return exchange_file_finish() ? 0 : -1;
}

/*
 * Runs one path through the decoder plugin and turns the result into binary records. Bytes from
 * the reader gather in a buffer, whole frames go to scan_feed, and the stream hands finished words
 * back to write_words, which writes them at once. After the opening record, trouble with the input
 * becomes a status in the closing record, while a failed write makes scan_file return false. Once
 * reader.open has been called, each way out calls reader.close.
 */
#include "scan/scan_file.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "scan/scan_format.h"
#include "scan/scan_stream.h"

namespace {

// Frames asked of the plugin at a time, and the most channels taken (the
// worker's own limit on the PCM of one file allows 57).
constexpr std::int32_t READ_FRAMES = 8192;
// Also keeps the byte counts within 32 bits: 8192 frames of 64 channels take 1048576 bytes.
constexpr std::int32_t MAX_CHANNELS = 64;

// Shifts give little-endian order on any host: 0x01020304 is stored as 04 03 02 01.
void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The tag is four bytes without a terminator. With size 0 the payload is not touched and may be
// null.
bool write_record(std::FILE* out, const char* tag, const unsigned char* payload, std::uint32_t size)
{
    unsigned char head[8];
    std::memcpy(head, tag, 4);
    put32(head + 4, size);
    return std::fwrite(head, 1, 8, out) == 8 && (size == 0 || std::fwrite(payload, 1, size, out) == size);
}

// scan_feed and scan_finish return the same false for a lost output and for lack of memory; failed
// tells scan_file which it was.
struct Writer {
    std::FILE* out;
    bool failed = false;
};

// The stream's sink: one WORD record per call, flushed, so that the words
// reach the reader as they are made.
bool write_words(void* context, const std::uint32_t* words, const std::uint32_t* weak, std::int32_t count)
{
    auto* w = static_cast<Writer*>(context);
    // Holds one block, so count must not exceed SCAN_FRAME_BLOCK; the stream hands words on in
    // pieces of at most that many.
    unsigned char pairs[8 * SCAN_FRAME_BLOCK];
    for (std::int32_t i = 0; i < count; ++i) {
        put32(pairs + 8 * i, words[i]);
        put32(pairs + 8 * i + 4, weak[i]);
    }
    if (!write_record(w->out, SCAN_TAG_WORDS, pairs, static_cast<std::uint32_t>(8 * count)) ||
        std::fflush(w->out) != 0) {
        w->failed = true;
        return false;
    }
    return true;
}

// A null s is for a file that never reached the stream: all counts are then 0. The length rounds
// down; 66150 frames at 44100 give 1500 ms.
bool write_end(std::FILE* out, std::int32_t status, const ScanStream* s)
{
    unsigned char end[SCAN_END_SIZE];
    const std::int64_t frames = s ? s->frames_analysed : 0;
    const std::int64_t ms = s && s->rate > 0 ? frames * 1000 / s->rate : 0;
    put32(end, static_cast<std::uint32_t>(status));
    put64(end + 4, static_cast<std::uint64_t>(frames));
    put64(end + 12, static_cast<std::uint64_t>(ms));
    put64(end + 20, static_cast<std::uint64_t>(s ? s->emitted : 0));
    put32(end + 28, static_cast<std::uint32_t>(s ? s->worker_words : 0));
    return write_record(out, SCAN_TAG_END, end, SCAN_END_SIZE) && std::fflush(out) == 0;
}

} // namespace

bool scan_file(const SynReader& reader, const char* path, std::uint32_t index, std::int64_t limit_ms,
               std::FILE* out, LaneIsa isa)
{
    {
        const std::size_t length = std::strlen(path);
        auto* payload = new (std::nothrow) unsigned char[4 + length];
        if (payload == nullptr) return false;
        put32(payload, index);
        std::memcpy(payload + 4, path, length);
        const bool written = write_record(out, SCAN_TAG_FILE, payload, static_cast<std::uint32_t>(4 + length));
        delete[] payload;
        if (!written) return false;
    }
    // Never handed to the plugin: a folder, a device or a pipe, which could
    // block the read.
    if (!is_regular_file(path)) return write_end(out, SCAN_NOT_A_FILE, nullptr);
    if (reader.open(path, 35000) < 0) {
        reader.close();
        return write_end(out, SCAN_CANNOT_OPEN, nullptr);
    }
    std::int32_t rate = 44100, channels = 2, bits = 16;
    reader.get_format(&rate, &channels, &bits);

    Writer writer{out};
    ScanStream stream;
    // For example, 1500 ms at 44100 become 66150 frames; -1 means no limit.
    const std::int64_t limit_frames = limit_ms < 0 ? -1 : limit_ms * rate / 1000;
    if (channels > MAX_CHANNELS ||
        !scan_begin(&stream, rate, channels, limit_frames, write_words, &writer, isa)) {
        reader.close();
        // scan_begin does not say why it failed, so the rate and channel count are tested again;
        // if both are acceptable, the failure is put down to memory.
        return write_end(out, find_resample_params(rate) && channels >= 1 && channels <= MAX_CHANNELS
                                  ? SCAN_NO_MEMORY : SCAN_BAD_FORMAT, nullptr);
    }
    {
        const ResampleParams* p = stream.params;
        unsigned char format[SCAN_FORMAT_SIZE];
        const std::int32_t values[7] = {rate, channels, p->hop == 57 ? 44100 : 48000,
                                        rate * p->up / p->down, p->frame_length, p->hop, SCAN_WEAK_BITS};
        for (int i = 0; i < 7; ++i) put32(format + 4 * i, static_cast<std::uint32_t>(values[i]));
        if (!write_record(out, SCAN_TAG_FORMAT, format, SCAN_FORMAT_SIZE)) {
            reader.close();
            scan_release(&stream);
            return false;
        }
    }

    // Whole frames go to the stream; a frame split between two reads waits
    // for its rest.
    const std::int32_t frame_bytes = channels * 2;
    auto* pcm = new (std::nothrow) std::int16_t[static_cast<std::size_t>(READ_FRAMES) * channels];
    // Without a buffer the loop and scan_finish are skipped, but the cleanup and the end record
    // still follow.
    std::int32_t status = pcm ? SCAN_DONE : SCAN_NO_MEMORY;
    // Can exceed the limit: the stream needs the worker's whole stretch to settle its first words,
    // even if fewer frames are to be analysed.
    const std::int64_t needed = scan_frames_needed(limit_frames);
    std::int32_t have = 0;
    while (pcm && (needed < 0 || stream.frames < needed)) {
        auto* bytes = reinterpret_cast<unsigned char*>(pcm);
        // Asks for what fits behind the leftover. In stereo, a read of 10 bytes feeds two frames
        // of 4 and moves 2 bytes to the front; the next read asks for 32768 - 2 = 32766. The
        // leftover is always less than a frame, so wanted stays above 0.
        const std::int32_t wanted = READ_FRAMES * frame_bytes - have;
        const std::int32_t got = reader.read(bytes + have, wanted);
        if (got == 0) break;
        // A count above wanted cannot be a valid amount of data, and adding it would take have
        // past the buffer.
        if (got < 0 || got > wanted) {
            status = SCAN_READ_FAILED;
            break;
        }
        have += got;
        const std::int32_t frames = have / frame_bytes;
        if (!scan_feed(&stream, pcm, frames)) {
            // Provisional: if a write caused the failure, the test of writer.failed below takes
            // precedence.
            status = SCAN_NO_MEMORY;
            break;
        }
        const std::int32_t used = frames * frame_bytes;
        std::memmove(bytes, bytes + used, static_cast<std::size_t>(have - used));
        have -= used;
    }
    reader.close();
    delete[] pcm;
    // After a failed read the stream is still finished, so the words up to that point are written.
    if ((status == SCAN_DONE || status == SCAN_READ_FAILED) && !scan_finish(&stream)) status = SCAN_NO_MEMORY;
    if (writer.failed) {
        scan_release(&stream);
        return false;
    }
    // Must come before scan_release, which resets the counts that the end record reports.
    const bool written = write_end(out, status, &stream);
    scan_release(&stream);
    return written;
}

// Any bytes as an audio file, decoded through a plugin's table the way the
// worker does it: open, get_format, read until the frames the worker needs
// have arrived or the stream ends, close; described by the plugin's
// "fpStreamFacts" the way fpbatch asks for it, right after open; and once
// more reading the half the words depend on and passing over the rest with
// the frame skipper, which must find at least the frames reading found
// (more only where packets it counted would not have decoded) and never
// more than asked.  Built once per plugin; the plugin's sources are
// compiled into the program.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/frame_skipper.h"
#include "decoder/stream_facts.h"
#include "decoder/syn_reader.h"
#include "fuzz/fuzz_files.h"

extern "C" SynReader* PLATFORM_CDECL winampGetSynReader();
extern "C" std::int32_t PLATFORM_CDECL fpStreamFacts(StreamFacts* facts);
extern "C" FrameSkipper* PLATFORM_CDECL fpwGetFrameSkipper();

using fuzz_files::scratch;

namespace {

// What the worker reads per file: 294246 frames.
constexpr std::int64_t FRAMES = 294246;
constexpr std::int32_t PIECE = 1 << 16;

} // namespace

// Opens path and reads up to `read_frames` frames, then passes over up to
// `skip_frames` more; returns the frames found in all, -1 when open fails.
std::int64_t read_and_skip(SynReader* table, FrameSkipper* skipper, const std::string& path,
                           std::int64_t read_frames, std::int64_t skip_frames)
{
    std::int64_t found = -1;
    if (table->open(path.c_str(), 35000) >= 0) {
        std::int32_t rate = 44100, channels = 2, bits = 16;
        table->get_format(&rate, &channels, &bits);
        FUZZ_CHECK(channels >= 1 && channels <= 2);
        FUZZ_CHECK(rate > 0);
        StreamFacts facts{};
        facts.size = sizeof facts;
        if (fpStreamFacts(&facts) == 0) {
            FUZZ_CHECK(std::memchr(facts.codec, '\0', sizeof facts.codec) != nullptr);
            FUZZ_CHECK(facts.duration_ms >= -1 && facts.bit_rate >= -1);
        }
        static std::vector<std::uint8_t> buffer;
        const std::int64_t wanted = read_frames * channels * 2;
        buffer.resize(static_cast<std::size_t>(wanted > 0 ? wanted : 1));
        std::int64_t have = 0;
        while (have < wanted) {
            std::int64_t ask = wanted - have < PIECE ? wanted - have : PIECE;
            std::int32_t got = table->read(buffer.data() + have, static_cast<std::int32_t>(ask));
            if (got <= 0) break;
            FUZZ_CHECK(got <= ask);
            FUZZ_CHECK(got % 2 == 0);  // whole samples
            have += got;
        }
        found = have / (channels * 2);
        if (have == wanted) {
            std::int64_t left = skip_frames;
            while (left > 0) {
                const std::int32_t got = skipper->skip(static_cast<std::int32_t>(left));
                FUZZ_CHECK(got <= left);
                if (got <= 0) break;
                left -= got;
                found += got;
            }
        }
    }
    table->close();
    return found;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = scratch().file("input");
    static SynReader* table = winampGetSynReader();
    static FrameSkipper* skipper = fpwGetFrameSkipper();
    FUZZ_CHECK(table && table->open && table->read && table->get_format && table->close);
    FUZZ_CHECK(skipper && skipper->skip);
    fuzz_files::write_bytes(path, data, size);

    const std::int64_t read = read_and_skip(table, skipper, path, FRAMES, 0);
    const std::int64_t passed = read_and_skip(table, skipper, path, FRAMES / 2, FRAMES - FRAMES / 2);
    FUZZ_CHECK((read < 0) == (passed < 0));
    FUZZ_CHECK(passed >= read && passed <= FRAMES);
    return 0;
}

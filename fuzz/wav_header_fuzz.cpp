// Any bytes as the start of a WAV file, parsed the way the plugin does it:
// from a short prefix, growing it for as long as the parser asks for more.
// Every answer must be consistent with the file: no request beyond its end
// or for bytes already given, and data that lies inside it.
#include <cstdint>

#include "fuzz/fuzz_files.h"
#include "wav/wav_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint64_t file_size = size;
    std::size_t given = size < 64 ? size : 64;
    for (;;) {
        WavInfo info;
        WavStatus status = wav_parse_header(data, given, file_size, &info);
        if (status == WavStatus::need_more) {
            FUZZ_CHECK(info.needed > given);
            FUZZ_CHECK(info.needed <= file_size);
            given = static_cast<std::size_t>(info.needed);
            continue;
        }
        if (status == WavStatus::ok) {
            FUZZ_CHECK(info.channels == 1 || info.channels == 2);
            FUZZ_CHECK(info.rate >= PLUGIN_MIN_RATE && info.rate <= PLUGIN_MAX_RATE);
            FUZZ_CHECK(info.block_align == info.channels * wav_bytes_per_sample(info.type));
            FUZZ_CHECK(info.data_offset <= file_size);
            FUZZ_CHECK(info.data_size <= file_size - info.data_offset);
            FUZZ_CHECK(info.data_size % info.block_align == 0);
        }
        // The whole file gives the same answer as the prefix did.
        WavInfo whole;
        FUZZ_CHECK(wav_parse_header(data, size, file_size, &whole) == status);
        break;
    }
    return 0;
}

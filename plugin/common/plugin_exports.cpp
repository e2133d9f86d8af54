#include "common/plugin_exports.h"

#include <cstring>

#include "platform/platform.h"

namespace {

std::int32_t PLATFORM_CDECL table_get_format(std::int32_t* rate, std::int32_t* channels,
                                             std::int32_t* bits)
{
    std::int32_t stream_rate = 0, stream_channels = 0;
    if (!plugin_format(&stream_rate, &stream_channels)) return -1;
    if (rate) *rate = stream_rate;
    if (channels) *channels = stream_channels;
    if (bits) *bits = 16;
    return 0;
}

std::int32_t PLATFORM_CDECL table_close()
{
    plugin_close();
    return 0;
}

SynReader table = {plugin_open, plugin_read, table_get_format, table_close};

#ifndef FPW_PLUGIN_WITHOUT_FRAME_SKIPPER
FrameSkipper skipper = {plugin_skip};
#endif

} // namespace

PLATFORM_EXPORT SynReader* PLATFORM_CDECL winampGetSynReader()
{
    return &table;
}

PLATFORM_EXPORT std::int32_t PLATFORM_CDECL fpStreamFacts(StreamFacts* facts)
{
    if (!facts || (facts->size != STREAM_FACTS_BASE_SIZE && facts->size != sizeof(StreamFacts))) return -1;
    const std::uint32_t size = facts->size;
    StreamFacts whole;
    std::memset(&whole, 0, sizeof whole);
    whole.size = size;
    whole.duration_ms = -1;
    whole.bit_rate = -1;
    whole.decodable_ms = -1;
    if (!plugin_facts(&whole)) return -1;
    whole.size = size;
    whole.codec[sizeof whole.codec - 1] = '\0';
    whole.artist[sizeof whole.artist - 1] = '\0';
    whole.title[sizeof whole.title - 1] = '\0';
    whole.album[sizeof whole.album - 1] = '\0';
    std::memcpy(facts, &whole, size);
    return 0;
}
#ifndef FPW_PLUGIN_WITHOUT_FRAME_SKIPPER
PLATFORM_EXPORT FrameSkipper* PLATFORM_CDECL fpwGetFrameSkipper()
{
    return &skipper;
}
#endif

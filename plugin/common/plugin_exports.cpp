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
    if (!facts || facts->size != sizeof(StreamFacts)) return -1;
    std::memset(facts, 0, sizeof *facts);
    facts->size = sizeof(StreamFacts);
    facts->duration_ms = -1;
    facts->bit_rate = -1;
    if (!plugin_facts(facts)) return -1;
    facts->codec[sizeof facts->codec - 1] = '\0';
    return 0;
}
#ifndef FPW_PLUGIN_WITHOUT_FRAME_SKIPPER
PLATFORM_EXPORT FrameSkipper* PLATFORM_CDECL fpwGetFrameSkipper()
{
    return &skipper;
}
#endif

/*
 * Copies one sample per frame into a new buffer that the caller owns.
 */
#include "fingerprint/channels.h"

#include <new>

std::int16_t* reduce_channels(const std::int16_t* pcm, std::int32_t frames, std::int32_t channels)
{
    if (frames < 0) return nullptr;
    std::int16_t* mono = new (std::nothrow) std::int16_t[frames > 0 ? frames : 1];
    if (mono == nullptr) return nullptr;
    if (channels == 2) {
        // The index is widened because 2 * i would overflow 32 bits from i = 1073741824.
        for (std::int32_t i = 0; i < frames; ++i)
            mono[i] = pcm[2 * static_cast<std::int64_t>(i) + 1];
    } else {
        for (std::int32_t i = 0; i < frames; ++i) mono[i] = pcm[i];
    }
    return mono;
}

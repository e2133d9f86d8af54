// How much audio the worker decodes of every file: the frames for 256
// values, 6.67 s at 44100 Hz, whatever the file's rate.
#pragma once

#include <cstdint>

inline constexpr std::int32_t FRAMES_PER_256_VALUES = 294246;

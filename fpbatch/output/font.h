// The bitmap font of raster pictures: 5 x 7 pixels for each printable ASCII
// character (0x20 to 0x7e).
#pragma once

#include <cstdint>

inline constexpr int GLYPH_WIDTH = 5;
inline constexpr int GLYPH_HEIGHT = 7;

// The seven rows of c, top first; bit 4 of each row is its leftmost pixel.
// Characters outside 0x20..0x7e give the glyph of '?'.
const std::uint8_t* glyph_rows(char c);

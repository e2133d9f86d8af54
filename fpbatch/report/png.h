// PNG files of raster pictures, through libpng where the build has it (the
// native builds; the 32-bit Windows build has none and draws SVG).
#pragma once

#include <string>

#include "report/canvas.h"

// Whether this build writes PNG.
bool png_available();

// The picture as a PNG file (8-bit RGB, no interlace) in out; false when
// this build has no PNG or libpng fails.
bool encode_png(const RasterCanvas& picture, std::string& out);

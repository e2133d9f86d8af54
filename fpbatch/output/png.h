// PNG files of raster pictures, through libpng where the build has it (every
// build unless configured with FPW_WITH_PNG=OFF, which draws SVG only).
#pragma once

#include <string>

#include "output/canvas.h"

// Whether this build writes PNG.
bool png_available();

// The version of the libpng this build writes PNG with ("1.6.39"); empty
// when it writes none.
std::string png_library_version();

// The picture as a PNG file (8-bit RGB, no interlace) in out; false when
// this build has no PNG or libpng fails.
bool encode_png(const RasterCanvas& picture, std::string& out);

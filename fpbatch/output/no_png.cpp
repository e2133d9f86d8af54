// A build without libpng: pictures are written as SVG only.
#include "output/png.h"

bool png_available() { return false; }

std::string png_library_version() { return ""; }

bool encode_png(const RasterCanvas&, std::string& out)
{
    out.clear();
    return false;
}

/*
 * Encodes a raster picture as PNG in memory with libpng. encode_png passes the output string to
 * libpng as its I/O pointer, and append_bytes adds each piece libpng hands over, so no file is
 * involved. A libpng error jumps back into encode_png, which frees the structures and reports
 * false.
 */
#include "output/png.h"

#include <csetjmp>

#include <png.h>

bool png_available() { return true; }

std::string png_library_version()
{
    const char* v = png_get_libpng_ver(nullptr);
    return v ? v : "";
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t n)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Given explicitly because libpng would otherwise use its default flush, which expects a stdio
// FILE behind the I/O pointer, not a string.
void no_flush(png_structp) {}

} // namespace

bool encode_png(const RasterCanvas& picture, std::string& out)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports its errors by longjmp; nothing here owns anything that
    // the jump would skip.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // Pieces appended before the error are dropped, so a failure leaves out empty.
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding, three bytes a pixel.
    const std::size_t stride = static_cast<std::size_t>(picture.width()) * 3;
    for (int y = 0; y < picture.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(picture.pixels().data() + static_cast<std::size_t>(y) * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

/*
 * Draws the same rectangles, lines and text either into an RGB byte buffer or as SVG markup. On
 * the raster, shapes end in dot, which clips to the picture, so they may run over its edges. The
 * SVG side gathers rectangles of one colour in path_ and moves them to body_ through end_path when
 * the colour changes, another kind of shape follows or the document is finished. SVG paints in
 * document order, so that flush has to come before anything else is appended to body_.
 */
#include "output/canvas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "output/escape.h"
#include "output/font.h"

// --- Raster ----------------------------------------------------------------

RasterCanvas::RasterCanvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255)
{
}

void RasterCanvas::dot(int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3];
    p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
}

Rgb RasterCanvas::pixel(int x, int y) const
{
    // Unlike dot this does no range check: x and y must lie inside the picture.
    const std::uint8_t* p =
        &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3];
    return Rgb{p[0], p[1], p[2]};
}

void RasterCanvas::rect(int x, int y, int w, int h, Rgb colour)
{
    // Clipping the loop bounds first keeps a huge rectangle from costing more than the picture's
    // own pixels; a zero or negative size draws nothing.
    for (int j = std::max(y, 0); j < std::min(y + h, height_); ++j)
        for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i) dot(i, j, colour);
}

void RasterCanvas::polyline(const std::vector<std::pair<int, int>>& points, Rgb colour)
{
    // Each segment by whole steps along its longer side (Bresenham).
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        int x0 = points[k].first, y0 = points[k].second;
        const int x1 = points[k + 1].first, y1 = points[k + 1].second;
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // err weighs steps in x against steps in y; one pass may take both, which gives a diagonal
        // step. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at 2, and the dots are
        // (0,0), (1,0), (2,1), (3,1).
        int err = dx + dy;
        for (;;) {
            dot(x0, y0, colour);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    // A lone point has no segment, so the loop above draws nothing for it.
    if (points.size() == 1) dot(points[0].first, points[0].second, colour);
}

void RasterCanvas::text(int x, int y, const std::string& text, Rgb colour)
{
    for (const std::string& ch : shown_characters(text)) {
        // A character of several bytes has no glyph here and takes one '?' cell, however many
        // bytes it has.
        const std::uint8_t* rows = glyph_rows(ch.size() == 1 ? ch[0] : '?');
        // Bit 0x10 of a row is its leftmost column.
        for (int r = 0; r < GLYPH_HEIGHT; ++r)
            for (int c = 0; c < GLYPH_WIDTH; ++c)
                if (rows[r] & (0x10 >> c)) dot(x + c, y + r, colour);
        x += TEXT_ADVANCE;
    }
}

// --- SVG -------------------------------------------------------------------

namespace {

std::string colour_text(Rgb c)
{
    // Exactly '#', six hex digits and the terminating null.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

} // namespace

SvgCanvas::SvgCanvas(int width, int height) : width_(width), height_(height) {}

void SvgCanvas::end_path()
{
    if (path_.empty()) return;
    body_ += "<path fill=\"" + colour_text(path_colour_) + "\" d=\"" + path_ + "\"/>\n";
    path_.clear();
}

void SvgCanvas::rect(int x, int y, int w, int h, Rgb colour)
{
    if (w <= 0 || h <= 0) return;
    if (!path_.empty() && !(colour == path_colour_)) end_path();
    path_colour_ = colour;
    // Each rectangle is traced in the same direction, so overlapping ones in a path stay filled
    // under SVG's default nonzero rule.
    path_ += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(w) + "v" + std::to_string(h) +
             "h-" + std::to_string(w) + "z";
}

void SvgCanvas::polyline(const std::vector<std::pair<int, int>>& points, Rgb colour)
{
    end_path();
    body_ += "<polyline fill=\"none\" stroke=\"" + colour_text(colour) + "\" stroke-width=\"1\" points=\"";
    // The half moves a point to the middle of its pixel: 3 becomes 3.5, where rect covers 3 to 4.
    for (std::size_t k = 0; k < points.size(); ++k)
        body_ += (k ? " " : "") + std::to_string(points[k].first) + ".5," + std::to_string(points[k].second) + ".5";
    body_ += "\"/>\n";
}

void SvgCanvas::text(int x, int y, const std::string& text, Rgb colour)
{
    end_path();
    // The baseline below the top by the bitmap font's height, so that both
    // forms put text at the same place.
    body_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + GLYPH_HEIGHT) + "\" fill=\"" +
             colour_text(colour) + "\">" + xml_text(text) + "</text>\n";
}

std::string SvgCanvas::finish(bool standalone)
{
    end_path();
    std::string head = standalone ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    head += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_) + "\" height=\"" +
            std::to_string(height_) + "\" viewBox=\"0 0 " + std::to_string(width_) + " " + std::to_string(height_) +
            "\" font-family=\"monospace\" font-size=\"10\" xml:space=\"preserve\" shape-rendering=\"crispEdges\">\n";
    return head + body_ + "</svg>\n";
}

// Drawing for fpbatch's pictures: rectangles, lines and one line of text at
// a time, onto a raster (written as PNG, where the build has libpng) or as
// SVG.  Both forms draw the same shapes at the same places: the raster one
// with a 5 x 7 bitmap font of its own (ASCII; any other character shows as
// '?'), the SVG one with the viewer's monospace font.
//
//   SvgCanvas c(200, 100);
//   c.rect(0, 0, 200, 100, WHITE);
//   c.text(4, 4, "hello", BLACK);
//   std::string svg = c.finish();
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/escape.h"

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline constexpr Rgb WHITE{255, 255, 255};
inline constexpr Rgb BLACK{0, 0, 0};

// Text metrics: each character TEXT_ADVANCE pixels wide, a line
// TEXT_LINE pixels high; (x, y) of text() is the top left of the first
// character.
inline constexpr int TEXT_ADVANCE = 6;
inline constexpr int TEXT_LINE = 11;

class Canvas {
public:
    virtual ~Canvas() = default;
    // Fills w x h pixels from (x, y).
    virtual void rect(int x, int y, int w, int h, Rgb colour) = 0;
    // A line one pixel wide through the points, in pixel centres.
    virtual void polyline(const std::vector<std::pair<int, int>>& points, Rgb colour) = 0;
    // One line of UTF-8 text.
    virtual void text(int x, int y, const std::string& text, Rgb colour) = 0;
};

// Pixels in memory, top row first, three bytes (R, G, B) each.
class RasterCanvas : public Canvas {
public:
    RasterCanvas(int width, int height);
    void rect(int x, int y, int w, int h, Rgb colour) override;
    void polyline(const std::vector<std::pair<int, int>>& points, Rgb colour) override;
    void text(int x, int y, const std::string& text, Rgb colour) override;

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb pixel(int x, int y) const;
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    void dot(int x, int y, Rgb colour);
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

// An SVG document.  Rectangles of one colour drawn one after another go into
// one path, so a bit map of thousands of cells stays small.
class SvgCanvas : public Canvas {
public:
    SvgCanvas(int width, int height);
    void rect(int x, int y, int w, int h, Rgb colour) override;
    void polyline(const std::vector<std::pair<int, int>>& points, Rgb colour) override;
    void text(int x, int y, const std::string& text, Rgb colour) override;

    // The whole document (call once); standalone false leaves out the XML
    // declaration, for an <svg> element inside HTML.
    std::string finish(bool standalone = true);

private:
    void end_path();
    int width_, height_;
    std::string body_;
    std::string path_;  // the open path's data
    Rgb path_colour_;
};

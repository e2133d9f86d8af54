// The pictures of fingerprints: 'compare --image' (both fingerprints as bit
// maps, the bits that differ at the best offset, the bit error rate by
// offset and along time), 'show --image' (one fingerprint), 'scan --image'
// (the first words of a whole-track stream, its weak bits marked) and the
// thumbnails of the HTML report.  A bit map has one row per
// sub-fingerprint, time downwards, and one column per bit, bit 31 on the
// left.
//
//   std::string file;
//   if (!comparison_picture(ImageFormat::png, "a.mp3", "b.mp3", a, b, file)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/bit_errors.h"
#include "output/canvas.h"

enum class ImageFormat { png, svg };

// The format a file name asks for by its extension (.png or .svg, in any
// case); false for any other name.
bool image_format_of(const std::string& path, ImageFormat& format);

// A bit map's cells, in pixels.
inline constexpr int CELL_WIDTH = 4;
inline constexpr int CELL_HEIGHT = 2;
inline constexpr int MAP_WIDTH = 32 * CELL_WIDTH;
inline constexpr int MAP_HEIGHT = VALUES_PER_RECORD * CELL_HEIGHT;

// The colours of the cells.
inline constexpr Rgb BIT_SET{34, 34, 85};
inline constexpr Rgb BIT_CLEAR{255, 255, 255};
inline constexpr Rgb BIT_DIFFERS{220, 38, 38};
inline constexpr Rgb BIT_AGREES{242, 242, 242};
inline constexpr Rgb NOT_COMPARED{170, 170, 170};  // rows of A that B does not reach at the offset
// A stream's weak bits (its words' least reliable ones), set and clear.
inline constexpr Rgb WEAK_SET{176, 80, 0};
inline constexpr Rgb WEAK_CLEAR{253, 208, 150};

// The bit a map's column shows (column 0 is bit 31).
inline constexpr int bit_of_column(int column) { return 31 - column; }

// Where a picture's parts lie: the top left corners of its bit maps (each
// MAP_WIDTH x MAP_HEIGHT) and its size.
struct PictureLayout {
    int width = 0, height = 0;
    int a_x = 0, b_x = 0, diff_x = 0, maps_y = 0;  // b_x and diff_x: comparison only
};

// The layout of the comparison picture, and of the one-fingerprint picture
// with these text lines above its map.
PictureLayout comparison_layout();
PictureLayout fingerprint_layout(const std::vector<std::string>& lines);

// Draws the comparison of a with b (named a_name, b_name) onto a canvas of
// comparison_layout()'s size.
void draw_comparison(Canvas& canvas, const std::string& a_name, const std::string& b_name, const Fingerprint& a,
                     const Fingerprint& b);

// Draws one fingerprint with text lines above it onto a canvas of
// fingerprint_layout(lines)'s size.
void draw_fingerprint(Canvas& canvas, const std::vector<std::string>& lines, const Fingerprint& print);

// A stream's picture: its words in columns of STREAM_COLUMN_ROWS rows side
// by side, left to right, at most STREAM_COLUMNS of them; a longer stream
// shows its first STREAM_MAX_WORDS words (about 48 s of audio).
inline constexpr int STREAM_COLUMN_ROWS = 512;
inline constexpr int STREAM_COLUMNS = 8;
inline constexpr std::size_t STREAM_MAX_WORDS = static_cast<std::size_t>(STREAM_COLUMN_ROWS) * STREAM_COLUMNS;

// Where a stream picture's parts lie.  Word i < shown is row
// i % STREAM_COLUMN_ROWS of column i / STREAM_COLUMN_ROWS, whose top left
// corner is (maps_x + column * column_step, maps_y).
struct StreamLayout {
    int width = 0, height = 0;
    int maps_x = 0, maps_y = 0, column_step = 0;
    int columns = 0;
    std::size_t shown = 0;  // the words drawn
    int cut_line_y = -1;    // the line "first N of M words shown", -1 when all are shown
};

// The layout of the picture of a stream of `words` words with these text
// lines above it.
StreamLayout stream_layout(const std::vector<std::string>& lines, std::size_t words);

// Draws a stream (words with their weak-bit masks, as many; word_ms
// milliseconds apart) with text lines above it onto a canvas of
// stream_layout(lines, words.size())'s size.
void draw_stream(Canvas& canvas, const std::vector<std::string>& lines, const std::vector<std::uint32_t>& words,
                 const std::vector<std::uint32_t>& weak, double word_ms);

// The picture files: false when the format cannot be written by this build
// (PNG without libpng) or writing it fails.
bool comparison_picture(ImageFormat format, const std::string& a_name, const std::string& b_name,
                        const Fingerprint& a, const Fingerprint& b, std::string& file);
bool fingerprint_picture(ImageFormat format, const std::vector<std::string>& lines, const Fingerprint& print,
                         std::string& file);
bool stream_picture(ImageFormat format, const std::vector<std::string>& lines, const std::vector<std::uint32_t>& words,
                    const std::vector<std::uint32_t>& weak, double word_ms, std::string& file);

// A small <svg> element for HTML: member's bits against first's at the best
// offset (differing bits marked), time to the right; with member == first
// (or same set) the bits of first itself.
std::string thumbnail_svg(const Fingerprint& first, const Fingerprint& member, bool same);

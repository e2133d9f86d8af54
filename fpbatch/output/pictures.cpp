/*
 * Draws fingerprints as bit maps and plots and turns the drawings into SVG or PNG data. A picture
 * function computes a layout from its input and hands render a lambda; render makes a canvas of
 * that size and runs the lambda on it. The draw functions compute the same layout again from the
 * same input, so sizes and positions agree without being passed along. Later shapes cover earlier
 * ones, so backgrounds come first and cells, lines and markers follow. thumbnail_svg stands apart:
 * its size is fixed and it returns SVG text directly.
 */
#include "output/pictures.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "output/png.h"

namespace {

constexpr int MARGIN = 12;
constexpr int GAP = 16;
constexpr int ROWS = VALUES_PER_RECORD;

// The plot of the rate along time, beside the maps.
constexpr int TIME_WIDTH = 120;
constexpr int TIME_WINDOW = 16;  // sub-fingerprints (about 0.19 s) a point averages over
// The plot of the rate by offset.
constexpr int OFFSET_STEP = 4;  // pixels per offset
// One slot of OFFSET_STEP pixels for each offset, zero included: with a MAX_OFFSET of 32 that is
// 65 slots, or 260 pixels.
constexpr int OFFSET_WIDTH = (2 * MAX_OFFSET + 1) * OFFSET_STEP;
constexpr int OFFSET_HEIGHT = 160;
// Rates are plotted from 0 to this.
constexpr double PLOT_TOP_RATE = 0.6;

// Must match the number of text lines draw_comparison writes at the top, because comparison_layout
// places the maps below that many lines.
constexpr int COMPARISON_HEAD_LINES = 4;

constexpr Rgb TEXT{20, 20, 20};
constexpr Rgb FAINT{110, 110, 110};
constexpr Rgb FRAME{150, 150, 150};
constexpr Rgb PLOT_LINE{30, 80, 200};
constexpr Rgb SAME_GUIDE{60, 160, 60};
constexpr Rgb POSSIBLY_GUIDE{230, 140, 20};

int text_width(const std::string& s) { return static_cast<int>(shown_characters(s).size()) * TEXT_ADVANCE; }

// s shortened at its start ("...") to fit in width pixels: the end of a
// path, the file's name, is what tells files apart.
std::string fitted(const std::string& s, int width)
{
    std::vector<std::string> chars = shown_characters(s);
    // Room for at least four characters, so that room - 3 below is at least one and the unsigned
    // subtraction cannot wrap.
    const std::size_t room = static_cast<std::size_t>(std::max(width / TEXT_ADVANCE, 4));
    if (chars.size() <= room) return s;
    std::string out = "...";
    // The dots use up three of the places: with room for 10, a name of 15 characters keeps
    // characters 8 to 14, its last seven, after the dots.
    for (std::size_t i = chars.size() - (room - 3); i < chars.size(); ++i) out += chars[i];
    return out;
}

std::string fixed(const char* format, double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Zero and negative offsets need no added sign: 3 gives "+3", 0 gives "0" and -3 gives "-3".
std::string signed_offset(int offset) { return (offset > 0 ? "+" : "") + std::to_string(offset); }

// Cells of one row of a map: each run of columns whose bit is in `bits`
// drawn in colour over a background already drawn.
void draw_row_bits(Canvas& canvas, int x, int y, std::uint32_t bits, Rgb colour, int cell_w, int cell_h)
{
    // Draws one rectangle per run instead of one per cell. With 4-pixel cells, bits 0xF0000001
    // give a rectangle 16 pixels wide at x (columns 0 to 3) and one 4 pixels wide at x + 124
    // (column 31).
    int c = 0;
    while (c < 32) {
        if (!(bits >> bit_of_column(c) & 1u)) {
            ++c;
            continue;
        }
        // Column c is known to be set here, so the run has at least one column and the outer loop
        // always moves on.
        int end = c;
        while (end < 32 && (bits >> bit_of_column(end) & 1u)) ++end;
        canvas.rect(x + c * cell_w, y, (end - c) * cell_w, cell_h, colour);
        c = end;
    }
}

void frame(Canvas& canvas, int x, int y, int w, int h)
{
    // The lines lie one pixel outside the given area, so a background filled in afterwards does
    // not cover them. The two horizontal ones are w + 2 wide and take in the corners.
    canvas.rect(x - 1, y - 1, w + 2, 1, FRAME);
    canvas.rect(x - 1, y + h, w + 2, 1, FRAME);
    canvas.rect(x - 1, y, 1, h, FRAME);
    canvas.rect(x + w, y, 1, h, FRAME);
}

void draw_bits(Canvas& canvas, int x, int y, const Fingerprint& print)
{
    frame(canvas, x, y, MAP_WIDTH, MAP_HEIGHT);
    canvas.rect(x, y, MAP_WIDTH, MAP_HEIGHT, BIT_CLEAR);
    for (int i = 0; i < ROWS; ++i)
        draw_row_bits(canvas, x, y + i * CELL_HEIGHT, print[static_cast<std::size_t>(i)], BIT_SET, CELL_WIDTH,
                      CELL_HEIGHT);
}

// A's rows against B's at offset: differing bits marked, rows B does not
// reach grey.
void draw_differences(Canvas& canvas, int x, int y, const Fingerprint& a, const Fingerprint& b, int offset)
{
    frame(canvas, x, y, MAP_WIDTH, MAP_HEIGHT);
    canvas.rect(x, y, MAP_WIDTH, MAP_HEIGHT, BIT_AGREES);
    // Row i of A is paired with row i + offset of B, and both must lie within 0 to ROWS - 1. With
    // 256 rows, offset 5 compares rows 0 to 250 and leaves the last five grey; offset -5 compares
    // rows 5 to 255 and leaves the first five grey.
    const int first = std::max(0, -offset), end = std::min(ROWS, ROWS - offset);
    if (first > 0) canvas.rect(x, y, MAP_WIDTH, first * CELL_HEIGHT, NOT_COMPARED);
    if (end < ROWS) canvas.rect(x, y + end * CELL_HEIGHT, MAP_WIDTH, (ROWS - end) * CELL_HEIGHT, NOT_COMPARED);
    for (int i = first; i < end; ++i)
        draw_row_bits(canvas, x, y + i * CELL_HEIGHT,
                      a[static_cast<std::size_t>(i)] ^ b[static_cast<std::size_t>(i + offset)], BIT_DIFFERS,
                      CELL_WIDTH, CELL_HEIGHT);
}

// Maps 0 to PLOT_TOP_RATE onto pixels 0 to width - 1, rounding to the nearest; a higher rate is
// held at the right edge. At a width of 120, a rate of 0.25 gives 49.58 and so pixel 50.
int rate_x(double rate, int width) { return static_cast<int>(std::min(rate, PLOT_TOP_RATE) / PLOT_TOP_RATE * (width - 1) + 0.5); }

// The rate over a window of TIME_WINDOW rows around each compared row of A,
// as a line down beside the maps.
void draw_time_plot(Canvas& canvas, int x, int y, const Fingerprint& a, const Fingerprint& b, int offset)
{
    frame(canvas, x, y, TIME_WIDTH, MAP_HEIGHT);
    for (double guide : {SAME_RECORDING_RATE, POSSIBLY_SAME_RATE})
        canvas.rect(x + rate_x(guide, TIME_WIDTH), y, 1, MAP_HEIGHT,
                    guide == SAME_RECORDING_RATE ? SAME_GUIDE : POSSIBLY_GUIDE);
    // The same range of rows as in draw_differences, so the line stands beside the rows it
    // describes and is missing beside grey ones.
    const int first = std::max(0, -offset), end = std::min(ROWS, ROWS - offset);
    std::vector<std::pair<int, int>> points;
    for (int i = first; i < end; ++i) {
        // The window is cut off at the ends of the compared range: 16 rows in the middle, 8 at the
        // first row, 9 at the last when the range is long enough. It always contains row i itself,
        // so the division by to - from below is never by zero.
        const int from = std::max(first, i - TIME_WINDOW / 2), to = std::min(end, i + TIME_WINDOW / 2);
        std::uint64_t differing = 0;
        for (int k = from; k < to; ++k) {
            std::uint32_t d = a[static_cast<std::size_t>(k)] ^ b[static_cast<std::size_t>(k + offset)];
            // d &= d - 1 clears the lowest set bit, so the loop runs once per differing bit.
            for (; d; d &= d - 1) ++differing;
        }
        // Divides by the bits actually in the window, so the shortened windows at the ends stay
        // comparable with full ones.
        const double rate = static_cast<double>(differing) / (32.0 * (to - from));
        points.emplace_back(x + rate_x(rate, TIME_WIDTH), y + i * CELL_HEIGHT + CELL_HEIGHT / 2);
    }
    canvas.polyline(points, PLOT_LINE);
    canvas.text(x + 2, y + MAP_HEIGHT + 4, "0", FAINT);
    canvas.text(x + rate_x(0.5, TIME_WIDTH) - TEXT_ADVANCE, y + MAP_HEIGHT + 4, "0.5", FAINT);
}

// The rate at every offset from -MAX_OFFSET to +MAX_OFFSET, the best marked.
void draw_offset_plot(Canvas& canvas, int x, int y, const Fingerprint& a, const Fingerprint& b, int best)
{
    canvas.text(x, y - TEXT_LINE - 2, "bit error rate by offset", TEXT);
    frame(canvas, x, y, OFFSET_WIDTH, OFFSET_HEIGHT);
    // Pixel rows count downwards, so the rate is subtracted from the bottom row: 0 lies at y +
    // 159, PLOT_TOP_RATE and anything above it at y. A rate of 0.15 rounds to 40 pixels and lies
    // at y + 119.
    auto rate_y = [&](double rate) {
        return y + OFFSET_HEIGHT - 1 - static_cast<int>(std::min(rate, PLOT_TOP_RATE) / PLOT_TOP_RATE * (OFFSET_HEIGHT - 1) + 0.5);
    };
    for (double guide : {SAME_RECORDING_RATE, POSSIBLY_SAME_RATE})
        canvas.rect(x, rate_y(guide), OFFSET_WIDTH, 1, guide == SAME_RECORDING_RATE ? SAME_GUIDE : POSSIBLY_GUIDE);
    // The middle of the offset's slot, computed the same way as the points below, so that the
    // marker sits on the curve.
    const int best_x = x + (best + MAX_OFFSET) * OFFSET_STEP + OFFSET_STEP / 2;
    canvas.rect(best_x, y, 1, OFFSET_HEIGHT, BIT_DIFFERS);
    std::vector<std::pair<int, int>> points;
    // Each point compares the two fingerprints afresh at its offset; nothing is reused from the
    // search that found best.
    for (int offset = -MAX_OFFSET; offset <= MAX_OFFSET; ++offset)
        points.emplace_back(x + (offset + MAX_OFFSET) * OFFSET_STEP + OFFSET_STEP / 2,
                            rate_y(error_rate(bit_errors_at(a, b, offset))));
    canvas.polyline(points, PLOT_LINE);
    const int best_y = rate_y(error_rate(bit_errors_at(a, b, best)));
    // Drawn after the curve so that the 5 by 5 square, centred on the best point, stays visible on
    // top of it.
    canvas.rect(best_x - 2, best_y - 2, 5, 5, BIT_DIFFERS);
    canvas.text(x + 2, y + 2, "0.6", FAINT);
    canvas.text(x + 2, rate_y(0.0) - 8, "0", FAINT);
    const int below = y + OFFSET_HEIGHT + 4;
    // The labels at both ends are fixed text and fit a MAX_OFFSET of 32; a change of that constant
    // needs new labels here, as a change of PLOT_TOP_RATE does for the "0.6" above.
    canvas.text(x, below, "-32", FAINT);
    canvas.text(x + OFFSET_WIDTH / 2 - TEXT_ADVANCE / 2, below, "0", FAINT);
    canvas.text(x + OFFSET_WIDTH - 3 * TEXT_ADVANCE, below, "+32", FAINT);
    canvas.text(x, below + TEXT_LINE, "offset of B, sub-fingerprints", FAINT);
}

void legend_entry(Canvas& canvas, int x, int y, Rgb colour, const std::string& text)
{
    // The 8-pixel square shows as a one-pixel border around the 6-pixel one, which keeps white or
    // pale colours visible on the white page.
    canvas.rect(x, y, 8, 8, FRAME);
    canvas.rect(x + 1, y + 1, 6, 6, colour);
    canvas.text(x + 12, y, text, TEXT);
}

// The legend line of a guide drawn at rate: "0.25: same recording below".
std::string guide_label(double rate, const char* what)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f: %s below", rate, what);
    return buf;
}

// n with its digits in groups of three: 25,000.
std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 25000
        // that is at i = 2, with three left; the test of i keeps 100000 from starting with a
        // comma.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct LegendItem {
    Rgb colour;
    const char* text;
};
// Read by stream_layout for the width of the legend and by draw_stream for drawing it, so an entry
// added here is both given room and shown.
constexpr LegendItem STREAM_LEGEND[] = {
    {BIT_SET, "set"}, {BIT_CLEAR, "clear"}, {WEAK_SET, "weak, set"}, {WEAK_CLEAR, "weak, clear"}};

// The 12 is the distance from the square to the text in legend_entry and has to change along with
// it; GAP separates the entry from the next one.
int legend_entry_width(const LegendItem& item) { return 12 + text_width(item.text) + GAP; }

// Built in one place because stream_layout measures this line and draw_stream prints it; the same
// holds for stream_footer. Different wording in the two could make the picture too narrow.
std::string stream_cut_line(std::size_t shown, std::size_t words)
{
    return "first " + grouped(shown) + " of " + grouped(words) + " words shown";
}

std::string stream_footer(std::size_t words)
{
    return words ? "time downwards, bit 31 left, " + std::to_string(STREAM_COLUMN_ROWS) + " words a column"
                 : "no words";
}

// Runs draw exactly once, before returning, which is why the callers' lambdas may capture their
// arguments by reference. The SVG branch always succeeds; for PNG the result is that of
// encode_png, which is false in a build without libpng.
bool render(ImageFormat format, int width, int height, const std::function<void(Canvas&)>& draw, std::string& file)
{
    if (format == ImageFormat::svg) {
        SvgCanvas canvas(width, height);
        canvas.rect(0, 0, width, height, WHITE);
        draw(canvas);
        file = canvas.finish();
        return true;
    }
    RasterCanvas canvas(width, height);
    draw(canvas);
    return encode_png(canvas, file);
}

} // namespace

bool image_format_of(const std::string& path, ImageFormat& format)
{
    // Guards the substr below, whose start would wrap around for a shorter path. On failure format
    // keeps its old value.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // Folds only A to Z, independent of the locale, so "A.PNG" is taken as ".png".
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".png") format = ImageFormat::png;
    else if (ext == ".svg") format = ImageFormat::svg;
    else return false;
    return true;
}

PictureLayout comparison_layout()
{
    PictureLayout l;
    // From the top: the margin, the head lines, 8 pixels of space, the line of labels over the
    // maps and 4 pixels more. draw_comparison finds the labels by going back up from maps_y by
    // TEXT_LINE + 4.
    l.maps_y = MARGIN + COMPARISON_HEAD_LINES * TEXT_LINE + 8 + TEXT_LINE + 4;
    l.a_x = MARGIN;
    l.b_x = l.a_x + MAP_WIDTH + GAP;
    l.diff_x = l.b_x + MAP_WIDTH + GAP;
    const int time_x = l.diff_x + MAP_WIDTH + GAP;
    // The offset plot begins 2 * GAP after the time plot. Neither position is kept in the layout,
    // so draw_comparison repeats these sums and must be changed together with them.
    l.width = time_x + TIME_WIDTH + 2 * GAP + OFFSET_WIDTH + MARGIN;
    // Only the maps and the line below them count here; the offset plot and its legend have to fit
    // in beside the maps.
    l.height = l.maps_y + MAP_HEIGHT + 4 + TEXT_LINE + MARGIN;
    return l;
}

void draw_comparison(Canvas& canvas, const std::string& a_name, const std::string& b_name, const Fingerprint& a,
                     const Fingerprint& b)
{
    const PictureLayout l = comparison_layout();
    const Comparison c = compare_prints(a, b);
    // This one offset serves the head lines, the map of differences, the time plot and the marker
    // in the offset plot, so they all describe the same alignment.
    const int offset = c.best.offset;
    const int room = l.width - 2 * MARGIN;
    int y = MARGIN;
    canvas.text(MARGIN, y, fitted("A: " + a_name, room), TEXT);
    // y moves down within the call, before the line is drawn, so each of these calls starts a new
    // line.
    canvas.text(MARGIN, y += TEXT_LINE, fitted("B: " + b_name, room), TEXT);
    canvas.text(MARGIN, y += TEXT_LINE,
                std::string("verdict: ") + c.verdict + "  (rate " + fixed("%.4f", error_rate(c.best)) +
                    " at the best offset, " + signed_offset(offset) + ")",
                TEXT);
    canvas.text(MARGIN, y += TEXT_LINE,
                "rate at offset 0: " + fixed("%.4f", error_rate(c.direct)) + "  (" + std::to_string(c.direct.differing) +
                    " of " + std::to_string(c.direct.compared) + " bits differ); at " + signed_offset(offset) + ": " +
                    std::to_string(c.best.differing) + " of " + std::to_string(c.best.compared),
                TEXT);
    const int label_y = l.maps_y - TEXT_LINE - 4;
    canvas.text(l.a_x, label_y, "A", TEXT);
    canvas.text(l.b_x, label_y, "B", TEXT);
    canvas.text(l.diff_x, label_y, "differ at " + signed_offset(offset), TEXT);
    const int time_x = l.diff_x + MAP_WIDTH + GAP;
    canvas.text(time_x, label_y, "rate along time", TEXT);

    draw_bits(canvas, l.a_x, l.maps_y, a);
    draw_bits(canvas, l.b_x, l.maps_y, b);
    draw_differences(canvas, l.diff_x, l.maps_y, a, b, offset);
    draw_time_plot(canvas, time_x, l.maps_y, a, b, offset);
    canvas.text(l.a_x, l.maps_y + MAP_HEIGHT + 4, "time downwards, bit 31 left", FAINT);

    const int plot_x = time_x + TIME_WIDTH + 2 * GAP;
    // Leaves room for the title, which draw_offset_plot writes TEXT_LINE + 2 above its y; the
    // title therefore starts level with the top of the maps.
    const int plot_y = l.maps_y + TEXT_LINE + 2;
    draw_offset_plot(canvas, plot_x, plot_y, a, b, offset);
    // Three lines down from the plot: one for the offset labels, one for the caption and one left
    // empty.
    int ly = plot_y + OFFSET_HEIGHT + 4 + 3 * TEXT_LINE;
    legend_entry(canvas, plot_x, ly, BIT_SET, "bit set");
    legend_entry(canvas, plot_x, ly += TEXT_LINE + 2, BIT_DIFFERS, "bit differs at the best offset");
    legend_entry(canvas, plot_x, ly += TEXT_LINE + 2, NOT_COMPARED, "row beyond B at that offset");
    legend_entry(canvas, plot_x, ly += TEXT_LINE + 2, SAME_GUIDE, guide_label(SAME_RECORDING_RATE, "same recording"));
    legend_entry(canvas, plot_x, ly += TEXT_LINE + 2, POSSIBLY_GUIDE, guide_label(POSSIBLY_SAME_RATE, "possibly the same"));
}

PictureLayout fingerprint_layout(const std::vector<std::string>& lines)
{
    PictureLayout l;
    int widest = MAP_WIDTH;
    for (const std::string& line : lines) widest = std::max(widest, text_width(line));
    // Wide enough for the map and the longest line, but for no more than 120 characters of text;
    // draw_fingerprint shortens longer lines at their start.
    l.width = std::min(widest, 120 * TEXT_ADVANCE) + 2 * MARGIN;
    l.a_x = MARGIN;
    l.maps_y = MARGIN + static_cast<int>(lines.size()) * TEXT_LINE + 8;
    l.height = l.maps_y + MAP_HEIGHT + MARGIN;
    return l;
}

void draw_fingerprint(Canvas& canvas, const std::vector<std::string>& lines, const Fingerprint& print)
{
    // Gives the positions the canvas was sized for only if that canvas was made from the same
    // lines.
    const PictureLayout l = fingerprint_layout(lines);
    int y = MARGIN;
    for (const std::string& line : lines) {
        canvas.text(MARGIN, y, fitted(line, l.width - 2 * MARGIN), TEXT);
        y += TEXT_LINE;
    }
    draw_bits(canvas, l.a_x, l.maps_y, print);
}

bool comparison_picture(ImageFormat format, const std::string& a_name, const std::string& b_name,
                        const Fingerprint& a, const Fingerprint& b, std::string& file)
{
    const PictureLayout l = comparison_layout();
    return render(format, l.width, l.height, [&](Canvas& c) { draw_comparison(c, a_name, b_name, a, b); }, file);
}

bool fingerprint_picture(ImageFormat format, const std::vector<std::string>& lines, const Fingerprint& print,
                         std::string& file)
{
    const PictureLayout l = fingerprint_layout(lines);
    return render(format, l.width, l.height, [&](Canvas& c) { draw_fingerprint(c, lines, print); }, file);
}

StreamLayout stream_layout(const std::vector<std::string>& lines, std::size_t words)
{
    StreamLayout l;
    l.shown = std::min(words, STREAM_MAX_WORDS);
    // Rounds up, so a partly filled column counts: 1000 words need (1000 + 511) / 512 = 2 columns,
    // and no words need none.
    l.columns = static_cast<int>((l.shown + STREAM_COLUMN_ROWS - 1) / STREAM_COLUMN_ROWS);
    l.column_step = MAP_WIDTH + GAP;
    int widest = std::max(MAP_WIDTH, text_width(stream_footer(words)));
    for (const std::string& line : lines) widest = std::max(widest, text_width(line));
    int y = MARGIN + static_cast<int>(lines.size()) * TEXT_LINE;
    // The extra line is only given space when words are left out; otherwise cut_line_y stays at -1
    // and draw_stream skips it.
    if (l.shown < words) {
        l.cut_line_y = y;
        widest = std::max(widest, text_width(stream_cut_line(l.shown, words)));
        y += TEXT_LINE;
    }
    int legend = 0;
    for (const LegendItem& item : STREAM_LEGEND) legend += legend_entry_width(item);
    widest = std::max(widest, legend);
    if (l.columns > 0) widest = std::max(widest, l.columns * MAP_WIDTH + (l.columns - 1) * GAP);
    // The cap is the larger of 120 characters and eight column steps. Eight columns take 8 * 128 +
    // 7 * 16 = 1136 pixels and the steps 1152, so the cap can shorten text but never cuts off a
    // column.
    l.width = std::min(widest, std::max(120 * TEXT_ADVANCE, STREAM_COLUMNS * l.column_step)) + 2 * MARGIN;
    l.maps_x = MARGIN;
    l.maps_y = y + 8 + TEXT_LINE + 2 + TEXT_LINE + 4;  // the legend, then the columns' labels
    // A stream shorter than one column gives a lower picture: 100 words make the maps 200 pixels
    // high.
    const int rows = static_cast<int>(std::min<std::size_t>(l.shown, STREAM_COLUMN_ROWS));
    l.height = l.maps_y + rows * CELL_HEIGHT + 4 + TEXT_LINE + MARGIN;
    return l;
}

void draw_stream(Canvas& canvas, const std::vector<std::string>& lines, const std::vector<std::uint32_t>& words,
                 const std::vector<std::uint32_t>& weak, double word_ms)
{
    const StreamLayout l = stream_layout(lines, words.size());
    const int room = l.width - 2 * MARGIN;
    int y = MARGIN;
    for (const std::string& line : lines) {
        canvas.text(MARGIN, y, fitted(line, room), TEXT);
        y += TEXT_LINE;
    }
    if (l.cut_line_y >= 0) canvas.text(MARGIN, l.cut_line_y, stream_cut_line(l.shown, words.size()), TEXT);
    int lx = MARGIN;
    // Undoes the sum for maps_y in stream_layout, which puts the legend 8 pixels below the last
    // text line.
    const int legend_y = l.maps_y - 2 * TEXT_LINE - 6;
    for (const LegendItem& item : STREAM_LEGEND) {
        legend_entry(canvas, lx, legend_y, item.colour, item.text);
        lx += legend_entry_width(item);
    }

    auto column_x = [&](int column) { return l.maps_x + column * l.column_step; };
    // Full columns have 512 rows and the last one has what is left: with 1000 words shown, column
    // 1 has 488. The subtraction is unsigned, so column must be below l.columns.
    auto rows_of = [&](int column) {
        return static_cast<int>(std::min<std::size_t>(STREAM_COLUMN_ROWS, l.shown - static_cast<std::size_t>(column) *
                                                                                      STREAM_COLUMN_ROWS));
    };
    for (int k = 0; k < l.columns; ++k) {
        const std::size_t first = static_cast<std::size_t>(k) * STREAM_COLUMN_ROWS;
        canvas.text(column_x(k), l.maps_y - TEXT_LINE - 4,
                    "word " + std::to_string(first) + ", " + fixed("%.2f s", static_cast<double>(first) * word_ms / 1000),
                    TEXT);
        frame(canvas, column_x(k), l.maps_y, MAP_WIDTH, rows_of(k) * CELL_HEIGHT);
    }
    // All backgrounds must be down before any cells are drawn, and they are filled in a loop of
    // their own so that their single colour is not interrupted by labels and frames.
    for (int k = 0; k < l.columns; ++k) canvas.rect(column_x(k), l.maps_y, MAP_WIDTH, rows_of(k) * CELL_HEIGHT, BIT_CLEAR);
    // One colour at a time over all the words, so that the SVG form keeps a
    // path per colour.
    auto cells = [&](Rgb colour, auto bits_of) {
        for (std::size_t i = 0; i < l.shown; ++i) {
            // Words without a mask count as having no weak bits, so a short or empty weak list is
            // accepted.
            const std::uint32_t w = words[i], m = i < weak.size() ? weak[i] : 0u;
            draw_row_bits(canvas, column_x(static_cast<int>(i / STREAM_COLUMN_ROWS)),
                          l.maps_y + static_cast<int>(i % STREAM_COLUMN_ROWS) * CELL_HEIGHT, bits_of(w, m), colour,
                          CELL_WIDTH, CELL_HEIGHT);
        }
    };
    // The three passes never touch the same cell, and bits that are clear and not weak stay
    // background. With w = 1100 and m = 0110 in binary, the passes draw 1000, 0010 and 0100.
    cells(BIT_SET, [](std::uint32_t w, std::uint32_t m) { return w & ~m; });
    cells(WEAK_CLEAR, [](std::uint32_t w, std::uint32_t m) { return ~w & m; });
    cells(WEAK_SET, [](std::uint32_t w, std::uint32_t m) { return w & m; });
    const int rows = static_cast<int>(std::min<std::size_t>(l.shown, STREAM_COLUMN_ROWS));
    canvas.text(l.maps_x, l.maps_y + rows * CELL_HEIGHT + 4, stream_footer(words.size()), FAINT);
}

bool stream_picture(ImageFormat format, const std::vector<std::string>& lines, const std::vector<std::uint32_t>& words,
                    const std::vector<std::uint32_t>& weak, double word_ms, std::string& file)
{
    const StreamLayout l = stream_layout(lines, words.size());
    return render(format, l.width, l.height, [&](Canvas& c) { draw_stream(c, lines, words, weak, word_ms); }, file);
}

std::string thumbnail_svg(const Fingerprint& first, const Fingerprint& member, bool same)
{
    // Time to the right, one pixel per sub-fingerprint and two per bit.
    constexpr int cell_h = 2;
    // The map lies on its side: one pixel across per row and two down per bit, which makes 256 by
    // 64 with bit 31 at the top.
    SvgCanvas canvas(ROWS, 32 * cell_h);
    // When same is set no alignment is searched for, and member is not read at all.
    const int offset = same ? 0 : best_alignment(first, member).offset;
    canvas.rect(0, 0, ROWS, 32 * cell_h, same ? BIT_CLEAR : BIT_AGREES);
    for (int i = 0; i < ROWS; ++i) {
        const int j = i + offset;
        // Rows of first whose partner falls outside member are greyed over their full height,
        // which also keeps j a valid index below.
        if (!same && (j < 0 || j >= ROWS)) {
            canvas.rect(i, 0, 1, 32 * cell_h, NOT_COMPARED);
            continue;
        }
        const std::uint32_t bits = same ? first[static_cast<std::size_t>(i)]
                                        : first[static_cast<std::size_t>(i)] ^ member[static_cast<std::size_t>(j)];
        // Finds runs as draw_row_bits does, but down a column of pixels. A clear bit gives an
        // empty run and draws nothing.
        for (int c = 0; c < 32;) {
            int end = c;
            while (end < 32 && (bits >> bit_of_column(end) & 1u)) ++end;
            if (end > c) canvas.rect(i, c * cell_h, 1, (end - c) * cell_h, same ? BIT_SET : BIT_DIFFERS);
            // The bit at end is either clear or past the last one, so it can be skipped without
            // testing it again.
            c = end + 1;
        }
    }
    return canvas.finish(false);
}

// The pictures as PNG, read back with libpng: their size, exactly the
// differing bits marked, and one small picture against its golden copy
// (golden/fingerprint-small.png; FPBATCH_UPDATE_GOLDEN=1 writes it anew).
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "output/pictures.h"
#include "fpbatch/support/synthetic_prints.h"

namespace {

// Pixels lie row by row from the top, three bytes each with no padding between rows. With a width
// of 10, at(2, 1) reads bytes 36 to 38. at() checks no range, so the tests compare the picture's
// size with its layout before they sample cells.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const
    {
        const std::size_t k = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return Rgb{rgb[k], rgb[k + 1], rgb[k + 2]};
    }
};

// The first libpng call reads the header and gives the size, the second the pixels. On false, out
// may already hold a size or a partly filled buffer.
bool decode(const std::string& file, Decoded& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    // Must be set between the two calls: PNG_IMAGE_SIZE and the final read both go by it, and
    // Decoded::at counts on three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

// The colour at the centre of a map's cell.
Rgb cell(const Decoded& d, int map_x, int map_y, int row, int column)
{
    // Sampling the middle keeps clear of the cell's edges, where a frame or a neighbour may begin.
    return d.at(map_x + column * CELL_WIDTH + CELL_WIDTH / 2, map_y + row * CELL_HEIGHT + CELL_HEIGHT / 2);
}

std::string name_of(Rgb c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

} // namespace

TEST(FpbatchPng, TheComparisonMarksExactlyTheBitsThatDifferAtTheBestOffset)
{
    // The fixed seed repeats the same run. One generator goes through all the cases, so adding or
    // reordering cases can change the later copies.
    std::mt19937 gen(26);
    const Fingerprint a = synthetic::random_print(gen);
    // B: A's audio 3 sub-fingerprints later, with about 5 % of its bits flipped.
    struct Case {
        // Word i of A pairs with word i + shift of B.
        int shift;
        double rate;
    } cases[] = {{0, 0.0}, {0, 0.05}, {3, 0.05}, {-7, 0.1}};
    for (const Case& c : cases) {
        const Fingerprint b = synthetic::noisy_copy(a, c.rate, c.shift, gen);
        std::string file;
        ASSERT_TRUE(comparison_picture(ImageFormat::png, "a.wav", "b.wav", a, b, file));
        Decoded d;
        ASSERT_TRUE(decode(file, d));
        const PictureLayout l = comparison_layout();
        ASSERT_EQ(d.width, l.width);
        ASSERT_EQ(d.height, l.height);
        // Checked before the cells, because the colours expected below are worked out from
        // c.shift.
        ASSERT_EQ(best_alignment(a, b).offset, c.shift);
        int marked = 0;
        for (int row = 0; row < VALUES_PER_RECORD; ++row) {
            const int j = row + c.shift;
            for (int column = 0; column < 32; ++column) {
                // Column 0 is bit 31 and column 31 is bit 0, so a word reads from its highest bit
                // on the left.
                const std::uint32_t bit = 1u << bit_of_column(column);
                // The maps of A and B are both drawn unshifted; only the difference map pairs row
                // with j, and it keeps A's rows.
                EXPECT_EQ(cell(d, l.a_x, l.maps_y, row, column), (a[row] & bit) ? BIT_SET : BIT_CLEAR);
                EXPECT_EQ(cell(d, l.b_x, l.maps_y, row, column), (b[row] & bit) ? BIT_SET : BIT_CLEAR);
                // Rows whose partner falls outside B keep this colour: the last three rows for
                // shift 3, rows 0 to 6 for shift -7.
                Rgb want = NOT_COMPARED;
                if (j >= 0 && j < VALUES_PER_RECORD) want = ((a[row] ^ b[j]) & bit) ? BIT_DIFFERS : BIT_AGREES;
                const Rgb got = cell(d, l.diff_x, l.maps_y, row, column);
                ASSERT_EQ(got, want) << "shift " << c.shift << " row " << row << " column " << column << ": "
                                     << name_of(got);
                marked += got == BIT_DIFFERS;
            }
        }
        // Ties the picture to the alignment's own total: a cell without a partner must not count
        // as differing.
        EXPECT_EQ(static_cast<std::uint64_t>(marked), best_alignment(a, b).differing) << "shift " << c.shift;
    }
}

TEST(FpbatchPng, OneFingerprintMatchesItsGoldenPicture)
{
    Fingerprint print{};
    // A fixed pattern, since the golden copy needs the same words everywhere. Two end bits shift
    // right and start again every 32 words, and each seventh word adds a bar in columns 8 to 15.
    // Word 0 is 0x80ff0001, word 1 is 0x40000000.
    for (std::size_t i = 0; i < print.size(); ++i)
        print[i] = (0x80000001u >> (i % 32)) | (i % 7 == 0 ? 0x00ff0000u : 0u);
    const std::vector<std::string> lines = {"golden: small.wav", "record 0 of batch.fpb: done (0)"};
    std::string file;
    ASSERT_TRUE(fingerprint_picture(ImageFormat::png, lines, print, file));
    Decoded d;
    ASSERT_TRUE(decode(file, d));
    const PictureLayout l = fingerprint_layout(lines);
    EXPECT_EQ(d.width, l.width);
    EXPECT_EQ(d.height, l.height);

    const std::string golden_path = std::string(FPBATCH_GOLDEN_DIR) + "/fingerprint-small.png";
    // The stream is a temporary, closed at the end of its statement, so the read below sees the
    // whole file. An updating run therefore compares the picture with what it has just written.
    if (const char* update = std::getenv("FPBATCH_UPDATE_GOLDEN"); update && std::string(update) == "1")
        std::ofstream(golden_path, std::ios::binary) << file;
    std::ifstream in(golden_path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A missing file
    // gives an empty string, which decode refuses, and the failure names the path.
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Decoded want;
    ASSERT_TRUE(decode(golden, want)) << golden_path;
    // Sizes are compared as well, because a 10 by 20 and a 20 by 10 picture can hold the same
    // bytes.
    EXPECT_EQ(d.width, want.width);
    EXPECT_EQ(d.height, want.height);
    // Pixels, not bytes: another zlib may compress the same picture otherwise.
    EXPECT_TRUE(d.rgb == want.rgb);
}

namespace {

// The colour a stream picture gives a bit of a word with its weak-bit mask.
Rgb stream_colour(std::uint32_t word, std::uint32_t weak, int column)
{
    const std::uint32_t bit = 1u << bit_of_column(column);
    // The mask is looked at first: a weak bit keeps its value but takes the weak pair of colours.
    if (weak & bit) return (word & bit) ? WEAK_SET : WEAK_CLEAR;
    return (word & bit) ? BIT_SET : BIT_CLEAR;
}

// The colour at the centre of word i's cell in a stream picture.
Rgb stream_cell(const Decoded& d, const StreamLayout& l, std::size_t i, int column)
{
    // Words run down one column and go on at the top of the next. With 512 rows, word 599 is in
    // column 1, row 87.
    const int k = static_cast<int>(i / STREAM_COLUMN_ROWS), row = static_cast<int>(i % STREAM_COLUMN_ROWS);
    return cell(d, l.maps_x + k * l.column_step, l.maps_y, row, column);
}

} // namespace

TEST(FpbatchPng, AStreamShowsEachBitAndMarksTheWeakOnes)
{
    // 600 words: a full column of 512 and 88 rows of a second one.
    std::mt19937 gen(34);
    std::vector<std::uint32_t> words(600), weak(600);
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint32_t>(gen());
        // Draws may repeat, so a word gets between one and eight weak bits.
        for (int n = 0; n < 8; ++n) weak[i] |= 1u << (gen() % 32);
    }
    // Colours written out by hand, covering all four and the places where a column begins or ends.
    struct Case {
        std::size_t word;
        int column;
        std::uint32_t value, mask;  // of the bit
        Rgb want;
    } cases[] = {
        {0, 0, 1, 0, BIT_SET},      // bit 31 of the first word
        {7, 31, 0, 0, BIT_CLEAR},   // bit 0
        {511, 12, 1, 1, WEAK_SET},  // the last row of the first column
        {512, 5, 0, 1, WEAK_CLEAR}, // the first row of the second
        {599, 31, 1, 1, WEAK_SET},  // the last word
        {300, 16, 0, 1, WEAK_CLEAR},
    };
    for (const Case& c : cases) {
        const std::uint32_t bit = 1u << bit_of_column(c.column);
        // Forces just this bit and leaves the word's other 31 as drawn; it has to happen before
        // the picture is made.
        words[c.word] = c.value ? words[c.word] | bit : words[c.word] & ~bit;
        weak[c.word] = c.mask ? weak[c.word] | bit : weak[c.word] & ~bit;
    }
    const std::vector<std::string> lines = {"a.wav", "44100 Hz family"};
    std::string file;
    ASSERT_TRUE(stream_picture(ImageFormat::png, lines, words, weak, 11.633, file));
    Decoded d;
    ASSERT_TRUE(decode(file, d));
    const StreamLayout l = stream_layout(lines, words.size());
    ASSERT_EQ(d.width, l.width);
    ASSERT_EQ(d.height, l.height);
    EXPECT_EQ(l.columns, 2);
    EXPECT_EQ(l.shown, words.size());
    // No line about left-out words, as all 600 fit.
    EXPECT_EQ(l.cut_line_y, -1);
    // These go by the table's own colours, so a mistake in stream_colour, which the full sweep
    // below relies on, would not go unnoticed.
    for (const Case& c : cases)
        EXPECT_EQ(stream_cell(d, l, c.word, c.column), c.want) << "word " << c.word << " column " << c.column;
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int column = 0; column < 32; ++column) {
            const Rgb got = stream_cell(d, l, i, column);
            ASSERT_EQ(got, stream_colour(words[i], weak[i], column))
                << "word " << i << " column " << column << ": " << name_of(got);
        }
    // Below the second column's last row: its frame, then nothing.
    const int x = l.maps_x + l.column_step + CELL_WIDTH / 2;
    // 88 is 600 - 512, so this is the first pixel row under the last word's cell.
    EXPECT_FALSE(d.at(x, l.maps_y + 88 * CELL_HEIGHT) == BIT_CLEAR);
    EXPECT_EQ(d.at(x, l.maps_y + 100 * CELL_HEIGHT), WHITE);
}

TEST(FpbatchPng, ALongStreamShowsItsFirstWordsAndSaysSo)
{
    const std::size_t count = STREAM_MAX_WORDS + 1000;
    // Bits 0 and 1 are weak in each word, which are columns 31 and 30.
    std::vector<std::uint32_t> words(count), weak(count, 0x00000003u);
    // Keeps the low 32 bits of the product, giving varied words without a generator; word 0 is 0.
    for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::vector<std::string> lines = {"long.wav"};
    std::string file;
    ASSERT_TRUE(stream_picture(ImageFormat::png, lines, words, weak, 11.633, file));
    Decoded d;
    ASSERT_TRUE(decode(file, d));
    // Takes the full count, not the number shown, since the layout must know that words were left
    // out.
    const StreamLayout l = stream_layout(lines, count);
    ASSERT_EQ(d.width, l.width);
    ASSERT_EQ(d.height, l.height);
    EXPECT_EQ(l.shown, STREAM_MAX_WORDS);
    EXPECT_EQ(l.columns, STREAM_COLUMNS);
    // The same picture as the first STREAM_MAX_WORDS words but for that line.
    EXPECT_EQ(l.width, stream_layout(lines, STREAM_MAX_WORDS).width);
    EXPECT_EQ(l.height, stream_layout(lines, STREAM_MAX_WORDS).height + TEXT_LINE);
    for (std::size_t i : {std::size_t{0}, STREAM_MAX_WORDS / 2, STREAM_MAX_WORDS - 1})
        for (int column = 0; column < 32; ++column)
            ASSERT_EQ(stream_cell(d, l, i, column), stream_colour(words[i], weak[i], column)) << "word " << i;

    // The line under the header, pixel for pixel.
    ASSERT_GE(l.cut_line_y, 0);
    // The expected line is drawn alone on a canvas of the same size, so positions compare
    // directly. Its text spells out STREAM_MAX_WORDS and count, and must change along with them.
    RasterCanvas want(l.width, l.height);
    want.text(l.maps_x, l.cut_line_y, "first 4,096 of 5,096 words shown", BLACK);
    int inked = 0;
    for (int y = l.cut_line_y; y < l.cut_line_y + TEXT_LINE; ++y)
        for (int x = 0; x < l.width; ++x) {
            // Only ink against white is compared, not the shade, but over the full width, so a
            // stray mark beside the text fails too.
            const bool ink = !(want.pixel(x, y) == WHITE);
            ASSERT_EQ(!(d.at(x, y) == WHITE), ink) << x << "," << y;
            inked += ink;
        }
    // Two blank bands would agree at every pixel, so this makes sure that text was really drawn.
    EXPECT_GT(inked, 100);
}

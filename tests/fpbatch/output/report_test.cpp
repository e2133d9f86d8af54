// The report library without PNG: CSV, output records (JSON and CSV from
// the same fields), SVG text, the stored fields and their way back through
// an exported line, and the layout of the pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/prints_jsonl.h"
#include "output/canvas.h"
#include "output/csv.h"
#include "output/fields.h"
#include "output/html_report.h"
#include "output/json.h"
#include "output/pictures.h"
#include "output/sha256.h"
#include "output/stored_fields.h"
#include "output/text.h"
#include "text/utf8.h"

// The digests FIPS 180-4 gives for its examples, and messages whose padding
// ends a block exactly, spills into another, or spans several.
TEST(FpbatchSha256, DigestsAreThoseOfTheStandard)
{
    // SHA-256 appends a 0x80 byte and an 8-byte length, then fills to a multiple of 64 bytes. So
    // 55 bytes make 55 + 1 + 8 = 64, one full block; 56 bytes need a second block; 64 bytes get a
    // second block that holds padding alone; 1000 bytes come to 1009 and fill 16 blocks.
    struct Case {
        std::string message;
        const char* base64;
    } cases[] = {
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
        {std::string(55, 'a'), "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},
        {std::string(56, 'a'), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o="},
        {std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
        {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
    };
    // The failure message gives the length, which tells the cases apart better than hundreds of
    // repeated letters would.
    for (const Case& c : cases) EXPECT_EQ(sha256_base64(c.message), c.base64) << c.message.size() << " bytes";
}

// Text for terminals: columns counted by character, a long text shortened
// in its middle, and tables whose last column is shortened to fit.
TEST(FpbatchText, LongTextIsShortenedInTheMiddleByCharacters)
{
    // The ellipsis takes one of the columns, and the front gets the odd one of what is left. The
    // path has 23 characters: at 22 columns 21 remain, 11 from the front and 10 from the end; at
    // 12 columns, 6 and 5. With 1 column only the ellipsis fits, and with 0 not even that.
    struct Case {
        std::string text;
        std::size_t columns;
        std::string shown;
    } cases[] = {
        {"/music/album/track.flac", 23, "/music/album/track.flac"},
        {"/music/album/track.flac", 40, "/music/album/track.flac"},
        {"/music/album/track.flac", 22, "/music/albu\u2026track.flac"},
        {"/music/album/track.flac", 12, "/music\u2026.flac"},
        {"/music/album/track.flac", 1, "\u2026"},
        {"/music/album/track.flac", 0, ""},
        {"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u6771\u4eac", 9, "Gr\u00fc\u00df\u2026\u2013 \u6771\u4eac"},  // whole characters
        {"", 5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shorten_middle(c.text, c.columns), c.shown) << c.text << " in " << c.columns;
        // Checked apart from the exact text, so that the two functions are held to the same way of
        // counting: what one shortens must fit by the other's measure.
        EXPECT_LE(text_columns(shorten_middle(c.text, c.columns)), c.columns) << c.text;
    }
    // Six characters, though they take more bytes than that in UTF-8. The last one counts as a
    // single column too, even if a terminal draws it wider.
    EXPECT_EQ(text_columns("K\u00f6ln \u6771"), 6u);
    EXPECT_EQ(text_columns("a\xff"), 2u);  // a stray byte is one column
}

TEST(FpbatchText, TableColumnsAreAsWideAsTheirWidestCellAndTheLastFits)
{
    // The widest cells are "@123" (4) and "identical" (9). With an indent of 2 and two spaces
    // between columns, the paths start after 2 + 4 + 2 + 9 + 2 = 19 columns.
    const std::vector<std::vector<std::string>> rows = {
        {"row", "rate", "path"}, {"@1", "0.1", "/a/b/c/d/e/f/g/h/i/j/k/l/m/n"}, {"@123", "identical", "/x"}};
    // Only two flags for three columns: a column without a flag is aligned to the left.
    const std::vector<bool> right = {false, true};
    struct Case {
        // The width for the whole line, indent included; 0 sets no limit. At 40 the 28-character
        // path gets 40 - 19 = 21 columns: 10 characters, the ellipsis and 10 more. At 10 nothing
        // would be left, so the minimum of 12 applies and the line runs over to 31.
        std::size_t fit;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"  row        rate  path", "  @1          0.1  /a/b/c/d/e/f/g/h/i/j/k/l/m/n", "  @123  identical  /x"}},
        {200, {"  row        rate  path", "  @1          0.1  /a/b/c/d/e/f/g/h/i/j/k/l/m/n", "  @123  identical  /x"}},
        {40, {"  row        rate  path", "  @1          0.1  /a/b/c/d/e\u2026/j/k/l/m/n", "  @123  identical  /x"}},
        // Never shorter than 12 columns, however narrow.
        {10, {"  row        rate  path", "  @1          0.1  /a/b/c\u2026l/m/n", "  @123  identical  /x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(table_lines(rows, right, 2, c.fit), c.lines) << c.fit;
    // A last cell that is empty leaves no spaces at the end.
    EXPECT_EQ(table_lines({{"a", "bb", ""}}, {}, 0), (std::vector<std::string>{"a  bb"}));
}

TEST(FpbatchCsv, FieldsAreQuotedExactlyWhenTheyMustBe)
{
    // A comma, a double quote, a line feed or a carriage return calls for quoting, and a quote
    // inside is doubled. Spaces at the ends and characters outside ASCII do not.
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rlf", "\"cr\rlf\""},
        {" spaces kept ", " spaces kept "},
        {"Grüße", "Grüße"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
    // An empty last field still leaves its comma, so a row keeps its number of columns, and the
    // line ends in CR LF.
    EXPECT_EQ(csv_line({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

// The guard is an apostrophe put before the text when it begins with =, +, -, @, a tab or a
// carriage return. It belongs to the CSV form alone.
TEST(FpbatchCsv, TextThatASpreadsheetWouldRunIsGuarded)
{
    struct Case {
        std::string text, cell;
    } cases[] = {
        {"=SUM(1+1).wav", "'=SUM(1+1).wav"},
        {"@cmd.wav", "'@cmd.wav"},
        {"+1.wav", "'+1.wav"},
        {"-4", "'-4"},  // text from outside, even when it looks like a number
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"a=b+c-d@e", "a=b+c-d@e"},  // only the first character counts
        {" =1", " =1"},
        {"'quoted", "'quoted"},
        {"/music/=a.wav", "/music/=a.wav"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csv_text_cell(c.text), c.cell);
        // The same text goes through a record as well, which shows that string fields apply the
        // guard themselves in cells() and leave json() alone.
        Fields f;
        f.string("path", c.text);
        EXPECT_EQ(f.cells(), std::vector<std::string>{c.cell});
        EXPECT_EQ(f.json(), "{\"path\":" + json_string(c.text) + "}");  // JSON keeps it exact
    }
    // Numbers fpbatch writes keep their form.
    Fields f;
    // The kind of field decides, not how the value looks: the integer -4 stays -4 here, while the
    // text "-4" in the cases above becomes '-4. A real is written with six decimals.
    f.integer("offset", -4).integer("offset_ms", -47).real("rate", -0.5).string("verdict", "same recording");
    EXPECT_EQ(f.cells(), (std::vector<std::string>{"-4", "-47", "-0.500000", "same recording"}));
    EXPECT_EQ(csv_line(f.cells()), "-4,-47,-0.500000,same recording\r\n");
    Fields tab;
    // Guard first, quoting second: the apostrophe ends up inside the quotes, where a reader of the
    // CSV finds it as the first character of the cell.
    tab.string("path", "\r=1");
    EXPECT_EQ(csv_line(tab.cells()), "\"'\r=1\"\r\n");
}

TEST(FpbatchFields, JsonAndCsvComeFromTheSameValues)
{
    // Only the first and last words are set; the rest stay zero, so the cell must show leading
    // zeros being kept in hexadecimal.
    Fingerprint v{};
    v[0] = 0xdeadbeef;
    v[255] = 7;
    Fields f;
    // The last argument of values asks for hexadecimal. null and absent differ only in JSON, where
    // null is written out and absent leaves the key away; both keep their name and an empty cell
    // in CSV, so that the columns stay in line.
    f.integer("row", 12).string("path", "a,\"b\".mp3").real("rate", 0.25).boolean("content", true).null("family")
        .absent("reason").values("values", v, true);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"row", "path", "rate", "content", "family", "reason", "values"}));
    const std::vector<std::string> cells = f.cells();
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[0], "12");
    EXPECT_EQ(cells[1], "a,\"b\".mp3");
    EXPECT_EQ(cells[2], "0.250000");
    EXPECT_EQ(cells[3], "true");
    EXPECT_EQ(cells[4], "");
    EXPECT_EQ(cells[5], "");
    EXPECT_EQ(cells[6].substr(0, 18), "deadbeef 00000000 ");
    // Each of the 256 words takes eight digits and a space, except that no space follows the last:
    // 256 * 9 - 1 = 2303.
    EXPECT_EQ(cells[6].size(), 256u * 9 - 1);
    const std::string json = f.json();
    const std::string head = "{\"row\":12,\"path\":\"a,\\\"b\\\".mp3\",\"rate\":0.250000,\"content\":true,\"family\":null,";
    EXPECT_EQ(json.substr(0, head.size()), head);
    EXPECT_EQ(json.find("reason"), std::string::npos);  // absent from JSON, an empty cell in CSV
}

// The one record of a result (run, show): its JSON and its CSV row side by
// side, for each kind of result.
TEST(FpbatchFields, AResultIsOneRecordForJsonAndCsv)
{
    Fingerprint tone{};  // words that differ: a fingerprint with content
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::uint32_t>(i + 1);
    struct Case {
        const char* what;
        FileResult result;
        // The first flag writes the values in hexadecimal, as strings in JSON. The second, for a
        // failed file, puts the code where the reason would be and keeps the values, which are
        // otherwise null.
        JsonStyle style;
        std::string json_head;               // up to the values
        std::vector<std::string> csv_head;   // the cells but values
        // Values are separated by spaces within one cell, not spread over 256 columns, so a row
        // has six cells whatever the style.
        std::string values_cell_head;
    } cases[] = {
        {"done", {"a.wav", Outcome::done, 0, "", tone}, {}, "{\"index\":3,\"path\":\"a.wav\",\"status\":\"done\",\"content\":true,\"values\":[1,2,",
         {"3", "a.wav", "done", "", "true"}, "1 2 "},
        {"done, hexadecimal", {"a.wav", Outcome::done, 0, "", tone}, {true, false},
         "{\"index\":3,\"path\":\"a.wav\",\"status\":\"done\",\"content\":true,\"values\":[\"00000001\",\"00000002\",",
         {"3", "a.wav", "done", "", "true"}, "00000001 00000002 "},
        {"done without content", {"=s.wav", Outcome::done, 0, "", Fingerprint{}}, {},
         "{\"index\":3,\"path\":\"=s.wav\",\"status\":\"done\",\"content\":false,\"values\":[0,",
         {"3", "'=s.wav", "done", "", "false"}, "0 0 "},
        {"failed", {"b.wav", Outcome::failed, 0, "cannot open", tone}, {},
         "{\"index\":3,\"path\":\"b.wav\",\"status\":\"failed\",\"reason\":\"cannot open\",\"values\":null}",
         {"3", "b.wav", "failed", "cannot open", ""}, ""},
        {"failed, with its code", {"b\xe9.wav", Outcome::failed, -3, "", tone}, {false, true},
         "{\"index\":3,\"path\":\"b\\u00e9.wav\",\"status\":\"failed\",\"code\":-3,\"values\":[1,2,",
         {"3", "b\xc3\xa9.wav", "failed", "", ""}, "1 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fields f = result_fields(3, c.result, c.style);
        const std::string json = f.json();
        // Only the head is compared, because a full list of 256 values would bury what differs
        // between the cases. The failed case without values is given up to its closing brace.
        EXPECT_EQ(json.substr(0, c.json_head.size()), c.json_head);
        // The same columns whatever the result; code is the JSON's alone.
        EXPECT_EQ(f.names(), result_csv_names());
        std::vector<std::string> cells = f.cells();
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells.back().substr(0, c.values_cell_head.size()), c.values_cell_head);
        // The values cell was checked by its head just above; without it, the five short cells can
        // be compared whole.
        cells.pop_back();
        EXPECT_EQ(cells, c.csv_head);
    }
    EXPECT_EQ(result_csv_names(), (std::vector<std::string>{"index", "path", "status", "reason", "content", "values"}));
}

// The name mixes both encodings: a lone E9 byte, which is not valid UTF-8 before a space, and the
// pair C3 A9, which already is the same character.
TEST(FpbatchFields, StrayBytesReadAsLatin1InEveryForm)
{
    // JSON writes a byte that is not UTF-8 as \u00XX; CSV and pictures give
    // the same character.
    const std::string name = "caf\xe9 \xc3\xa9";
    // The stray byte becomes C3 A9, and the pair that was valid stays as it is rather than being
    // encoded a second time.
    EXPECT_EQ(utf8_text(name), "caf\xc3\xa9 \xc3\xa9");
    EXPECT_EQ(xml_text(name), "caf\xc3\xa9 \xc3\xa9");
    // Both kinds of quote are escaped, so the result can also stand in an attribute. The line feed
    // comes out as a question mark.
    EXPECT_EQ(xml_text("<b>&\"'\n"), "&lt;b&gt;&amp;&quot;&#39;?");
    EXPECT_EQ(html_text("a < b"), "a &lt; b");
}

// The way round is stored row, record, JSON line, parsed line and stored row again. A field added
// to the store but missed at one of these steps shows up as a wrong count or an unequal member.
TEST(FpbatchStoredFields, AnExportedRowReadsBackAsTheSameRow)
{
    StoredFile done;
    done.id = 3;
    done.path = "/music/Grüße, \"live\".mp3";
    // Larger than 32 bits hold, so a narrower type anywhere on the way would change it.
    done.size = 123456789012;
    // Above 2 to the 53rd, where a double no longer holds every whole number: reading this through
    // floating point would lose the last digits.
    done.mtime_ns = 1798639147508330759;
    done.rate_family = 48000;
    done.fingerprinted_at = 1798639884;
    for (std::size_t i = 0; i < done.words.size(); ++i) done.words[i] = static_cast<std::uint32_t>(i * 2654435761u);
    // This assigns the facts as a whole, so it has to come before the single members below; placed
    // after them it would reset the tags and decodable_ms.
    done.facts = {183042, "mp3", 320000, 2, 44100};
    done.facts.decodable_ms = 61000;
    done.facts.artist = "Été Ensemble";
    done.facts.title = "日本の歌, \"live\"";
    done.facts.album = "Tōkyō";
    done.facts.track = 12;
    done.missing = true;
    // The opposite of the row above: nearly everything is left at its default, to show that what
    // is unknown comes back as unknown and not as some value.
    StoredFile failed;
    failed.id = 4;
    failed.path = "/music/broken.mp3";
    failed.status = Outcome::failed;
    failed.reason = "no audio stream";
    failed.fingerprinted_at = 5;  // size, time and family unknown
    for (const StoredFile& row : {done, failed}) {
        for (bool hex : {false, true}) {
            Fields line;
            // The index leads the line as in an export. It is not a stored field, so it ends up
            // among the others and is not counted.
            line.integer("index", 0).append(stored_row_fields(row, hex));
            ParsedPrint p;
            std::string error;
            ASSERT_TRUE(parse_print_line(line.json(), p, error)) << error << "\n" << line.json();
            StoredFile back;
            back.id = row.id;  // the store gives ids
            back.path = p.path;
            back.status = p.status;
            back.reason = p.reason;
            // The parser fills path, status, reason and values itself; what else the line holds
            // waits in p.others for take_stored_fields. A failed row has no fingerprint to
            // restore, so its words are set to zeros.
            back.words = p.status == Outcome::done ? p.values : Fingerprint{};
            // size, mtime_ns, family, fingerprinted_at, the five facts, the
            // four tags, decodable_ms, missing
            EXPECT_EQ(take_stored_fields(p.others, back), 15);
            // The count is 4 + 5 + 4 + 1 + 1 = 15 for the failed row too, so a field that is
            // unknown is still written and still counts as taken.
            EXPECT_EQ(back.path, row.path);
            EXPECT_EQ(back.status, row.status);
            EXPECT_EQ(back.reason, row.reason);
            EXPECT_EQ(back.size, row.size);
            EXPECT_EQ(back.mtime_ns, row.mtime_ns);
            EXPECT_EQ(back.rate_family, row.rate_family);
            EXPECT_EQ(back.fingerprinted_at, row.fingerprinted_at);
            EXPECT_EQ(back.words, row.words);
            EXPECT_EQ(back.facts, row.facts);
            EXPECT_EQ(back.missing, row.missing);
        }
    }
}

TEST(FpbatchStoredFields, ValuesAFieldCannotHaveAreNotTaken)
{
    // The value is unsigned, which lets the test offer 2 to the 63rd, one more than a signed
    // 64-bit time can hold.
    auto number = [](const char* key, std::uint64_t v) {
        OtherField f;
        f.key = key;
        f.kind = OtherField::number;
        f.whole = true;
        f.value = v;
        return f;
    };
    // Its text would read as a number, but the kind is string, and the kind is what counts.
    OtherField text;
    text.key = "size";
    text.kind = OtherField::string;
    text.text = "12";
    StoredFile row;
    // Values set beforehand, so that a refused field which still overwrote its member would be
    // noticed.
    row.size = 7;
    row.rate_family = 44100;
    std::vector<std::string> problems;
    EXPECT_EQ(take_stored_fields({text, number("family", 22050), number("mtime_ns", 1ull << 63), number("index", 3)},
                                 row, &problems),
              0);
    EXPECT_EQ(row.size, 7);
    EXPECT_EQ(row.rate_family, 44100);
    // Still the default, which stands for an unknown time. Converted without a range check, the
    // number offered would have turned negative.
    EXPECT_EQ(row.mtime_ns, -1);
    // Each said once, with what the field takes; a field that is not a
    // stored one (index) is no problem.
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "\"size\" should be a whole number of bytes (0 or more) or null, not the text \"12\"",
                  "\"family\" should be 44100, 48000 or null, not 22050",
                  "\"mtime_ns\" should be a whole number of nanoseconds since 1970 (0 or more) or null, not "
                  "9223372036854775808"}));
    // Every field that takes values says what it takes.
    for (const StoredField& f : stored_fields())
        if (f.take) EXPECT_NE(f.takes, nullptr) << f.name;
}

TEST(FpbatchStoredFields, TimesAreWrittenAsUtcDates)
{
    // A time before 1970 needs division that rounds down: -1 is second 86399 of the day before,
    // not second 0 of day 0. 2000 is a leap year, being divisible by 400. The last case lies
    // beyond what a signed 32-bit time holds.
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},
        {951782400, "2000-02-29 00:00:00"},
        {1798639884, "2026-12-30 14:11:24"},
        {-1, "1969-12-31 23:59:59"},
        {4107542399, "2100-02-28 23:59:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(utc_time_text(c.seconds), c.text) << c.seconds;
}

TEST(FpbatchPictures, FileNamesChooseTheFormat)
{
    // The format starts as svg and changes with each success, so each check below sees a value
    // that the call itself must have set.
    ImageFormat f = ImageFormat::svg;
    EXPECT_TRUE(image_format_of("a.PNG", f));
    EXPECT_EQ(f, ImageFormat::png);
    // Only the ending of the whole name counts, not one in a folder's name, and its case does not
    // matter, as the name above shows.
    EXPECT_TRUE(image_format_of("dir.png/b.svg", f));
    EXPECT_EQ(f, ImageFormat::svg);
    // A bare "png" has no dot and so no ending, and in "a.png.txt" the last ending decides.
    for (const char* wrong : {"a.jpg", "png", "a.png.txt", ""}) EXPECT_FALSE(image_format_of(wrong, f)) << wrong;
}

TEST(FpbatchPictures, TheSvgFormHasTheLayoutsSizeAndEscapedNames)
{
    // The first words share bit 31 and differ in bit 0 alone, so the map of differences has
    // exactly one cell to draw. A bit set in both is no difference.
    Fingerprint a{}, b{};
    a[0] = 0x80000000u;
    b[0] = 0x80000001u;
    std::string svg;
    ASSERT_TRUE(comparison_picture(ImageFormat::svg, "<a&b>.mp3", "Köln.mp3", a, b, svg));
    const PictureLayout l = comparison_layout();
    EXPECT_NE(svg.find("width=\"" + std::to_string(l.width) + "\" height=\"" + std::to_string(l.height) + "\""),
              std::string::npos);
    EXPECT_NE(svg.find("A: &lt;a&amp;b&gt;.mp3"), std::string::npos);
    EXPECT_NE(svg.find("B: Köln.mp3"), std::string::npos);
    EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
    // Row 0 of the differences map: one cell, bit 0 (the rightmost column).
    const std::string cell = "M" + std::to_string(l.diff_x + 31 * CELL_WIDTH) + " " + std::to_string(l.maps_y) + "h" +
                             std::to_string(CELL_WIDTH) + "v" + std::to_string(CELL_HEIGHT);
    // Bit 31 is drawn leftmost, which puts bit 0 at column 31, hence the 31 cell widths added to
    // the map's left edge.
    EXPECT_NE(svg.find(cell), std::string::npos);
}

TEST(FpbatchPictures, AStreamPictureHasColumnsOf512WordsAndAtMost4096)
{
    const std::vector<std::string> lines = {"a.wav", "44100 Hz family", "words"};
    // The layout of a single word serves as the baseline: the cases below are measured against it,
    // so the test holds no pixel positions of its own.
    const StreamLayout one = stream_layout(lines, 1);
    struct Case {
        // shown is the smaller of words and 4096, and columns is shown / 512 rounded up: 513 words
        // take two columns, the second holding one word.
        std::size_t words, shown;
        int columns, rows;  // rows: of the first column
        bool cut;
    } cases[] = {
        {0, 0, 0, 0, false},          {1, 1, 1, 1, false},       {511, 511, 1, 511, false},
        {512, 512, 1, 512, false},    {513, 513, 2, 512, false}, {4096, 4096, 8, 512, false},
        {4097, 4096, 8, 512, true},   {250000, 4096, 8, 512, true},
    };
    for (const Case& c : cases) {
        const StreamLayout l = stream_layout(lines, c.words);
        EXPECT_EQ(l.shown, c.shown) << c.words;
        EXPECT_EQ(l.columns, c.columns) << c.words;
        // A negative cut_line_y means that there is no line about words left out.
        EXPECT_EQ(l.cut_line_y >= 0, c.cut) << c.words;
        // That line stands above the maps, so it moves them down by one line of text and makes the
        // picture taller by as much.
        EXPECT_EQ(l.maps_y, one.maps_y + (c.cut ? TEXT_LINE : 0)) << c.words;
        // The first column is the longest, so it alone sets the height: 513 words are as tall as
        // 512. With no words, rows - 1 is -1 and the picture is one cell shorter than the
        // baseline.
        EXPECT_EQ(l.height, one.height + (c.rows - 1) * CELL_HEIGHT + (c.cut ? TEXT_LINE : 0)) << c.words;
        EXPECT_GE(l.width, l.maps_x + (c.columns - 1) * l.column_step + MAP_WIDTH) << c.words;
        EXPECT_LE(l.width, 1200) << c.words;
        EXPECT_LE(l.height, 1200) << c.words;
    }
}

TEST(FpbatchPictures, TheSvgFormOfAStreamMarksItsWeakBits)
{
    // Word 0: bit 31 set; word 1: bit 0 set and weak; word 2: bit 30 clear
    // and weak.
    const std::vector<std::uint32_t> words = {0x80000000u, 0x00000001u, 0u};
    const std::vector<std::uint32_t> weak = {0u, 0x00000001u, 0x40000000u};
    const std::vector<std::string> lines = {"<a&b>.wav", "44100 Hz family"};
    std::string svg;
    // 11.633 is the time from one word to the next in milliseconds; the labels turn it into
    // seconds.
    ASSERT_TRUE(stream_picture(ImageFormat::svg, lines, words, weak, 11.633, svg));
    const StreamLayout l = stream_layout(lines, words.size());
    EXPECT_NE(svg.find("width=\"" + std::to_string(l.width) + "\" height=\"" + std::to_string(l.height) + "\""),
              std::string::npos);
    EXPECT_NE(svg.find("&lt;a&amp;b&gt;.wav"), std::string::npos);
    EXPECT_NE(svg.find("word 0, 0.00 s"), std::string::npos);
    EXPECT_EQ(svg.find("words shown"), std::string::npos);
    // Builds the whole path element with a single rectangle in it, up to its closing tag. Finding
    // it therefore also proves that no other cell shares that path. Columns count from bit 31 at
    // the left, so bit 0 is column 31 and bit 30 is column 1.
    auto only_cell = [&](const char* colour, int row, int column) {
        return std::string("<path fill=\"") + colour + "\" d=\"M" + std::to_string(l.maps_x + column * CELL_WIDTH) +
               " " + std::to_string(l.maps_y + row * CELL_HEIGHT) + "h" + std::to_string(CELL_WIDTH) + "v" +
               std::to_string(CELL_HEIGHT) + "h-" + std::to_string(CELL_WIDTH) + "z\"/>";
    };
    EXPECT_NE(svg.find(only_cell("#222255", 0, 0)), std::string::npos) << svg;    // BIT_SET
    // The bit is both set and weak and gets the weak colour; were it drawn as an ordinary set bit
    // too, the path checked above would hold two cells.
    EXPECT_NE(svg.find(only_cell("#b05000", 1, 31)), std::string::npos) << svg;   // WEAK_SET
    EXPECT_NE(svg.find(only_cell("#fdd096", 2, 1)), std::string::npos) << svg;    // WEAK_CLEAR

    // 4097 words: the first 4096 in eight columns, and a line saying so.
    std::string cut;
    ASSERT_TRUE(stream_picture(ImageFormat::svg, lines, std::vector<std::uint32_t>(4097, 1u),
                               std::vector<std::uint32_t>(4097, 0u), 11.633, cut));
    EXPECT_NE(cut.find("first 4,096 of 4,097 words shown"), std::string::npos);
    // The eighth and last column begins at word 7 * 512 = 3584, and 3584 * 11.633 ms is 41.69 s.
    EXPECT_NE(cut.find("word 3584, 41.69 s"), std::string::npos);
    EXPECT_EQ(cut.find("word 4096"), std::string::npos);
}

TEST(FpbatchPictures, AThumbnailMarksTheBitsThatDifferAtTheBestOffset)
{
    Fingerprint a{};
    // Words that vary from one to the next, so that shifting the two prints against each other
    // gives a poor match and offset 0, with one differing bit, is the best.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint32_t>(i * 2654435761u) ^ 0x5a5a1234u;
    Fingerprint b = a;
    b[10] ^= 1u << 31;  // row 10, top cell (bit 31)
    const std::string svg = thumbnail_svg(a, b, false);
    // Each word is one unit wide and each bit two units high, with bit 31 at the top: word 10
    // gives x = 10, y = 0. The path is complete, so this is the only cell marked.
    EXPECT_NE(svg.find("<path fill=\"#dc2626\" d=\"M10 0h1v2h-1z\"/>"), std::string::npos) << svg.substr(0, 400);
    EXPECT_EQ(svg.find("<?xml"), std::string::npos);  // an element for HTML
}

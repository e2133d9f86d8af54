// End-to-end tests of what fpbatch draws and tabulates: CSV read back by
// Python's csv module against the JSON of the same command, export and
// import giving the same store, compare --image, and the HTML report
// rendered and read back by headless Chromium.  Files come from the
// scripted test plugin (the fingerprint follows from the file's name; the
// folder may be named anything), in folders whose names hold commas,
// quotes, a line break, HTML specials and non-ASCII characters.
#include <gtest/gtest.h>

#include <png.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fpbatch/support/e2e_files.h"
#include "fpbatch/support/json_lines.h"
#include "output/pictures.h"
#include "support/test_files.h"
#include "support/worker_deployment.h"

namespace fs = std::filesystem;
using namespace test_files;

namespace {

// Reads one CSV file with Python's csv module (strict) and compares it with
// the JSON lines of the same command: the header must name exactly the
// JSON's fields, and every cell must be the JSON value's text, a string that
// a spreadsheet would take for a formula (=, +, -, @, tab, CR first) with a
// "'" before it, a number as it is.  Kind "flat"
// is one row per line; "nested:KEY:PREFIX" one row per element of the list
// KEY (one with its fields empty when the list is), its fields named with
// PREFIX before them.
const char CSV_CHECK[] = R"PY(
import csv, json, sys
kind, json_path, csv_path = sys.argv[1:4]
raw = open(csv_path, 'rb').read()
problems = []
if not raw.endswith(b'\r\n'):
    problems.append('the last line does not end in CRLF')
with open(csv_path, newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
header, rows = rows[0], rows[1:]
def text(v):
    if v is None: return ''
    if v is True: return 'true'
    if v is False: return 'false'
    if isinstance(v, float): return '%.6f' % v
    if isinstance(v, list): return ' '.join(str(x) for x in v)
    if isinstance(v, str) and v[:1] in ('=', '+', '-', '@', '\t', '\r'): return "'" + v
    return str(v)
expected = []
for line in open(json_path, encoding='utf-8'):
    o = json.loads(line)
    if kind == 'flat':
        expected.append(o)
        continue
    _, key, prefix = kind.split(':')
    top = {k: v for k, v in o.items() if k != key}
    for item in (o[key] or [None]):
        r = dict(top)
        for k, v in (item or {}).items():
            r[prefix + k] = v
        expected.append(r)
keys = set()
for r in expected:
    keys.update(r)
if set(header) != keys:
    problems.append('columns %s, JSON fields %s' % (header, sorted(keys)))
if len(rows) != len(expected):
    problems.append('%d rows, %d in the JSON' % (len(rows), len(expected)))
for n, (row, want) in enumerate(zip(rows, expected)):
    if len(row) != len(header):
        problems.append('row %d has %d fields' % (n, len(row)))
        continue
    for name, cell in zip(header, row):
        if cell != text(want.get(name)):
            problems.append('row %d, %s: %r, in the JSON %r' % (n, name, cell, want.get(name)))
print('\n'.join(problems[:20]))
sys.exit(1 if problems else 0)
)PY";

bool have_program(const char* name)
{
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct FpbatchReports : ::testing::Test {
    WorkerDeployment deployment{build_path(FPW_SCRIPTED_PLUGIN)};
    fs::path files = deployment.root.path / "files";
    fs::path store = deployment.root.path / "library.fps";
    int runs = 0;

    // fpbatch with args; standard output in the result.
    Output run(const std::vector<std::string>& args)
    {
        const fs::path out = deployment.root.path / ("out-" + std::to_string(runs++) + ".txt");
        ChildProcess* child = start_fpbatch(args, out);
        if (!child) return Output{};
        return collect_fpbatch(child, out);
    }

    // The same, with the store and (for commands that fingerprint) the worker.
    Output store_run(std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, {"--db", store.string()});
        if (args[0] == "index" || args[0] == "match") args.insert(args.begin() + 1, {"--worker", deployment.worker.string()});
        return run(args);
    }

    fs::path scripted(const fs::path& folder, const std::string& name)
    {
        fs::create_directories(files / folder);
        const fs::path p = files / folder / name;
        std::ofstream(p) << "";
        return p;
    }

    // Two copies of one recording and of another in oddly named folders,
    // a file of its own and one too short.
    void make_library()
    {
        scripted("a, \"quoted\"", "seed=3");
        scripted("line\nbreak & <b>bold</b>", "seed=3");
        scripted("Grüße aus Köln – 東京 ♪", "seed=5");
        scripted("plain", "seed=5");
        scripted("plain", "seed=9");
        scripted("plain", "frames=1000");
    }

    fs::path save(const std::string& name, const std::string& text)
    {
        const fs::path p = deployment.root.path / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Python's verdict on a CSV against its JSON; "" when they agree.
    void expect_csv_matches_json(const std::string& kind, const Output& json, const Output& csv)
    {
        const fs::path script = save("check.py", CSV_CHECK);
        const fs::path j = save("check-" + std::to_string(runs) + ".jsonl", json.text);
        const fs::path c = save("check-" + std::to_string(runs) + ".csv", csv.text);
        const fs::path report = deployment.root.path / "check.txt";
        const int code = std::system(("python3 " + quoted(script.string()) + " " + quoted(kind) + " " +
                                      quoted(j.string()) + " " + quoted(c.string()) + " >" + quoted(report.string()) +
                                      " 2>&1")
                                         .c_str());
        EXPECT_EQ(code, 0) << kind << ":\n" << read_text(report) << "\nCSV:\n" << csv.text;
    }

    // Every row of a store, every column, in row order.
    static std::vector<std::string> store_rows(const fs::path& path)
    {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT * FROM files ORDER BY id", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    std::string row;
                    for (int c = 0; c < sqlite3_column_count(st); ++c) {
                        const void* blob = sqlite3_column_blob(st, c);
                        row += std::string(sqlite3_column_name(st, c)) + "=" +
                               (blob ? std::string(static_cast<const char*>(blob),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(st, c)))
                                     : std::string("NULL")) +
                               "|";
                    }
                    rows.push_back(row);
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rows;
    }
};

bool decode_png(const fs::path& path, int& width, int& height, std::vector<std::uint8_t>& rgb)
{
    const Bytes file = read_file(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (file.empty() || !png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

} // namespace

TEST_F(FpbatchReports, CsvHoldsExactlyTheValuesOfTheJson)
{
    ASSERT_TRUE(have_program("python3")) << "the CSV is read back with Python's csv module (Debian's python3)";
    make_library();
    const std::vector<std::string> run_args = {"run", "--worker", deployment.worker.string(), "--all-files", "-q",
                                               files.string()};
    for (bool hex : {false, true}) {
        std::vector<std::string> j = run_args, c = run_args;
        j.push_back("--json"), c.push_back("--csv");
        if (hex) j.push_back("--hex"), c.push_back("--hex");
        const Output json = run(j), csv = run(c);
        EXPECT_EQ(json.code, SOME_FAILED);  // the short file
        EXPECT_EQ(csv.code, SOME_FAILED);
        ASSERT_EQ(json.lines().size(), 6u) << json.text;
        expect_csv_matches_json("flat", json, csv);
    }

    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", files.string()}).code, SOME_FAILED);
    expect_csv_matches_json("nested:files:", store_run({"dupes", "--json"}), store_run({"dupes", "--csv"}));
    const std::vector<std::string> queries = {"@1", "@3", "@6", "@4"};  // copies, a file of its own, a failure
    std::vector<std::string> j = {"match", "--json"}, c = {"match", "--csv"};
    j.insert(j.end(), queries.begin(), queries.end());
    c.insert(c.end(), queries.begin(), queries.end());
    const Output match_json = store_run(j);
    // Among the answers a failure and a query without a match.
    const std::vector<nlohmann::json> answers = json_lines(match_json.text);
    ASSERT_TRUE(std::any_of(answers.begin(), answers.end(), [](const nlohmann::json& a) {
        return a.is_object() && a.value("status", "") == "failed";
    })) << match_json.text;
    ASSERT_TRUE(std::any_of(answers.begin(), answers.end(), [](const nlohmann::json& a) {
        return a.is_object() && a.contains("matches") && a["matches"] == nlohmann::json::array();
    })) << match_json.text;
    expect_csv_matches_json("nested:matches:match_", match_json, store_run(c));
    const Output list_json = store_run({"list", "--json"});
    ASSERT_EQ(list_json.lines().size(), 6u) << list_json.text;
    expect_csv_matches_json("flat", list_json, store_run({"list", "--csv"}));
}

// Names that a spreadsheet would run as formulas are text in every CSV; the
// JSON keeps them exact, and numbers (a negative offset) stay numbers.
TEST_F(FpbatchReports, CsvCellsAreNeverFormulas)
{
    ASSERT_TRUE(have_program("python3")) << "the CSV is read back with Python's csv module (Debian's python3)";
    // The scripted plugin reads the settings from the name and needs no file.
    const std::vector<std::string> names = {"=SUM(1+1),seed=3", "@cmd,seed=5", "+x,seed=9", "-2,seed=3",
                                            "\t=1,seed=7", "\r=1,seed=8", "'quoted,seed=4", "plain=1,seed=6",
                                            "=too short,frames=1000"};
    std::vector<std::string> args = {"run", "--worker", deployment.worker.string(), "-q", "--"};
    args.insert(args.end(), names.begin(), names.end());
    std::vector<std::string> j = args, c = args;
    j.insert(j.begin() + 1, "--json");
    c.insert(c.begin() + 1, "--csv");
    const Output json = run(j), csv = run(c);
    ASSERT_EQ(json.code, SOME_FAILED) << json.text;  // the short one
    ASSERT_EQ(csv.code, SOME_FAILED) << csv.text;
    ASSERT_FALSE(json.lines().empty()) << json.text;
    ASSERT_EQ(json_of(json.lines()[0])["path"], "=SUM(1+1),seed=3") << json.text;
    EXPECT_NE(csv.text.find("\r\n0,\"'=SUM(1+1),seed=3\",done,"), std::string::npos) << csv.text;
    EXPECT_NE(csv.text.find("\r\n1,\"'@cmd,seed=5\",done,"), std::string::npos) << csv.text;
    expect_csv_matches_json("flat", json, csv);

    // A query given as a row (@1) in match.
    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", scripted("-1", "seed=3").string(),
                         scripted("+1", "seed=3").string(), scripted("@", "frames=1000").string()})
                  .code,
              SOME_FAILED);
    std::vector<std::string> mj = {"match", "--json", "@1", "@2", "@3"}, mc = mj;
    mc[1] = "--csv";
    const Output match_json = store_run(mj), match_csv = store_run(mc);
    ASSERT_EQ(match_json.code, SOME_FAILED) << match_json.text;  // @3 has no fingerprint
    EXPECT_NE(match_csv.text.find("\r\n'@1,"), std::string::npos) << match_csv.text;
    expect_csv_matches_json("nested:matches:match_", match_json, match_csv);
}

TEST_F(FpbatchReports, ListShowsWhatTheStoreHoldsAndPicksRows)
{
    make_library();
    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", files.string()}).code, SOME_FAILED);
    fs::remove(files / "plain" / "seed=9");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;  // the rows' last path parts, in order
    } cases[] = {
        // Rows in the order index walked the folders: by name, bytes compared.
        {{"list", "--json"}, {"seed=5", "seed=3", "seed=3", "frames=1000", "seed=5", "seed=9"}},
        {{"list", "--json", "--failed"}, {"frames=1000"}},
        {{"list", "--json", "--missing"}, {"seed=9"}},
        {{"list", "--json", "*/PLAIN/seed=?"}, {"seed=5", "seed=9"}},
        {{"list", "--json", "*köln*", "*quoted*"}, {"seed=5", "seed=3"}},
    };
    for (const Case& c : cases) {
        const Output o = store_run(c.args);
        ASSERT_EQ(o.code, OK) << c.args.back();
        std::vector<std::string> names;
        for (const std::string& line : o.lines()) {
            nlohmann::json row = json_of(line);
            ASSERT_TRUE(row.is_object() && row["path"].is_string()) << line.substr(0, 200);
            const std::string path = row["path"];
            names.push_back(path.substr(path.rfind('/') + 1));
            if (row["status"] == "failed") {
                EXPECT_EQ(row["values"], nullptr) << line.substr(0, 200);
            } else {
                EXPECT_TRUE(row["values"].is_array() && row["values"][0].is_string())
                    << line.substr(0, 200);  // words in hexadecimal
            }
        }
        EXPECT_EQ(names, c.names) << c.args.back();
    }
    const Output table = store_run({"list"});
    EXPECT_NE(table.text.find("failed"), std::string::npos);
    EXPECT_NE(table.text.find("(too short"), std::string::npos) << table.text;
}

TEST_F(FpbatchReports, ExportThenImportGivesTheSameStore)
{
    make_library();
    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", files.string()}).code, SOME_FAILED);
    // Rows with nothing known of the file but its words, as import stores them.
    std::string values = "[";
    for (int i = 0; i < 256; ++i) values += (i ? "," : "") + std::to_string(2654435761u * static_cast<unsigned>(i + 1));
    const fs::path prints = save("prints.jsonl", "{\"index\":0,\"path\":\"/elsewhere/x,y \\\"z\\\".mp3\",\"status\":"
                                                 "\"done\",\"values\":" + values + "]}\n");
    ASSERT_EQ(store_run({"import", prints.string()}).code, OK);

    const Output exported = store_run({"export"});
    ASSERT_EQ(exported.code, OK);
    ASSERT_EQ(exported.lines().size(), 7u) << exported.text;
    const fs::path lines = save("exported.jsonl", exported.text);
    const fs::path first = store;
    store = deployment.root.path / "copy.fps";
    ASSERT_EQ(store_run({"import", lines.string()}).code, OK);
    const std::vector<std::string> want = store_rows(first), got = store_rows(store);
    ASSERT_EQ(want.size(), 7u);
    EXPECT_EQ(got, want);
    // And once more through the copy, with hexadecimal values.
    const Output again = store_run({"export", "--hex"});
    ASSERT_FALSE(again.lines().empty());
    EXPECT_TRUE(json_of(again.lines()[0])["values"][0].is_string()) << again.lines()[0].substr(0, 200);
    const fs::path hex_lines = save("exported-hex.jsonl", again.text);
    store = deployment.root.path / "copy2.fps";
    ASSERT_EQ(store_run({"import", hex_lines.string()}).code, OK);
    EXPECT_EQ(store_rows(store), want);
}

TEST_F(FpbatchReports, CompareDrawsBothFingerprintsIntoANewFile)
{
    const fs::path a = scripted("x", "seed=11"), b = scripted("y", "seed=12");
    const fs::path png = deployment.root.path / "c.png", svg = deployment.root.path / "c.svg";
    for (const fs::path& image : {png, svg}) {
        const Output o = run({"compare", "--worker", deployment.worker.string(), "--image", image.string(),
                              a.string(), b.string()});
        ASSERT_EQ(o.code, OK) << o.text;
        EXPECT_NE(o.text.find("verdict: different recordings"), std::string::npos) << o.text;
    }
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_png(png, width, height, rgb));
    EXPECT_EQ(width, comparison_layout().width);
    EXPECT_EQ(height, comparison_layout().height);
    const std::string text = read_text(svg);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("A: " + a.string()), std::string::npos);

    // Never over a file that is there, nor through a link.
    const Bytes before = read_file(png);
    EXPECT_EQ(run({"compare", "--worker", deployment.worker.string(), "--image", png.string(), a.string(), b.string()}).code,
              IO);
    EXPECT_EQ(read_file(png), before);
    const fs::path target = deployment.root.path / "target.png", link = deployment.root.path / "link.png";
    fs::create_symlink(target, link);
    EXPECT_EQ(run({"compare", "--worker", deployment.worker.string(), "--image", link.string(), a.string(), b.string()}).code,
              IO);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(run({"compare", "--image", "c.jpg", a.string(), b.string()}).code, USAGE);

    // show --image: one record of a batch file.
    const fs::path batch = deployment.root.path / "b.fpb";
    ASSERT_EQ(run({"make", batch.string(), a.string(), b.string()}).code, OK);
    ASSERT_EQ(deployment.run(batch), 0);
    const fs::path one = deployment.root.path / "one.png";
    EXPECT_EQ(run({"show", "--image", one.string(), batch.string()}).code, USAGE);  // which record?
    ASSERT_EQ(run({"show", "--image", one.string(), batch.string() + ":1"}).code, OK);
    ASSERT_TRUE(decode_png(one, width, height, rgb));
    EXPECT_EQ(height, fingerprint_layout({"x", "y"}).height);
}

TEST_F(FpbatchReports, TheHtmlReportShowsInABrowser)
{
    ASSERT_TRUE(have_program("chromium")) << "the page is checked in headless Chromium (Debian's chromium)";
    make_library();
    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", files.string()}).code, SOME_FAILED);
    fs::remove(files / "plain" / "seed=5");
    const fs::path page = deployment.root.path / "dupes.html";
    ASSERT_EQ(store_run({"dupes", "--html", page.string()}).code, OK);
    EXPECT_EQ(store_run({"dupes", "--html", page.string()}).code, IO);  // made new only

    // Nothing in the page asks for anything from elsewhere, and its policy
    // forbids it.
    const std::string html = read_text(page);
    for (const char* request : {"src=", "url(", "@import", "http-equiv=\"refresh"})
        EXPECT_EQ(html.find(request), std::string::npos) << request;
    for (std::size_t at = html.find("href="); at != std::string::npos; at = html.find("href=", at + 1))
        EXPECT_EQ(html.compare(at, 7, "href=\"#"), 0) << html.substr(at, 40);  // within the page
    EXPECT_NE(html.find("content=\"default-src 'none';"), std::string::npos);

    const fs::path profile = deployment.root.path / "chromium";
    const std::string chromium = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                 "--user-data-dir=" + quoted(profile.string()) + " ";
    auto dom_of = [&](const fs::path& file) {
        const fs::path out = deployment.root.path / "dom.html";
        std::system((chromium + "--dump-dom " + quoted("file://" + file.string()) + " >" + quoted(out.string()) +
                     " 2>/dev/null")
                        .c_str());
        return read_text(out);
    };
    const std::string dom = dom_of(page);
    ASSERT_NE(dom.find("group 2: 2 files"), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("group 1: 2 files"), std::string::npos);
    EXPECT_NE(dom.find("Grüße aus Köln – 東京 ♪"), std::string::npos);
    EXPECT_NE(dom.find("a, \"quoted\""), std::string::npos);
    // The name's specials are text: no element came of them.
    EXPECT_NE(dom.find("break &amp; &lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<b>bold</b>"), std::string::npos);
    EXPECT_NE(dom.find("<span class=\"flag\">missing</span>"), std::string::npos);  // plain/seed=5 is gone

    // A click on a heading sorts its table; a second click the other way.
    std::string clicked = html;
    clicked.insert(clicked.rfind("</body>"),
                   "<script>var h=document.querySelector('#group-1 th:nth-child(2)');h.click();h.click();</script>");
    // The page's policy runs its own script alone.
    const std::size_t policy = clicked.find("script-src 'sha256-");
    ASSERT_NE(policy, std::string::npos);
    clicked.replace(policy, clicked.find("'\"", policy) + 1 - policy, "script-src 'unsafe-inline'");
    const std::string sorted = dom_of(save("sorted.html", clicked));
    const std::size_t first_table = sorted.find("<tbody>", sorted.find("id=\"group-1\"")),
                      end = sorted.find("</tbody>", first_table);
    ASSERT_NE(first_table, std::string::npos) << sorted.substr(0, 1000);
    const std::string body = sorted.substr(first_table, end - first_table);
    // Group 1 is rows 1 and 5; by row, downwards.
    ASSERT_NE(body.find(">@1<"), std::string::npos);
    EXPECT_LT(body.find(">@5<"), body.find(">@1<")) << body.substr(0, 400);
    EXPECT_NE(sorted.find("data-order=\"desc\""), std::string::npos);

    // match --html: the same tables, one per query, against the query.  A
    // control character in a name shows as '?'.
    const fs::path found = deployment.root.path / "match.html";
    ASSERT_EQ(store_run({"match", "--html", found.string(), "@3", "@4"}).code, SOME_FAILED);  // @4 is too short
    const std::string answers = dom_of(found);
    EXPECT_NE(answers.find("<h2>" + files.string() + "/line?break &amp; &lt;b&gt;bold&lt;/b&gt;/seed=3  (row @3)</h2>"),
              std::string::npos)
        << answers.substr(0, 3000);
    EXPECT_NE(answers.find("bits against the query"), std::string::npos);
    EXPECT_NE(answers.find("no fingerprint: stored as failed"), std::string::npos);  // @4, too short
    EXPECT_EQ(answers.find("<b>bold</b>"), std::string::npos);

    const fs::path shot = deployment.root.path / "shot.png";
    std::system((chromium + "--window-size=1200,900 --screenshot=" + quoted(shot.string()) + " " +
                 quoted("file://" + page.string()) + " >/dev/null 2>&1")
                    .c_str());
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decode_png(shot, width, height, rgb)) << "no screenshot";
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 900);
    // The first member's thumbnail shows its own bits.
    std::size_t bit_pixels = 0;
    for (std::size_t k = 0; k + 2 < rgb.size(); k += 3)
        bit_pixels += rgb[k] == BIT_SET.r && rgb[k + 1] == BIT_SET.g && rgb[k + 2] == BIT_SET.b;
    EXPECT_GT(bit_pixels, 1000u);
}

namespace {

// What headless Chromium makes of a page: its document once the scripts ran.
struct Browser {
    fs::path root;
    int pages = 0;

    std::string dom_of(const fs::path& file)
    {
        const fs::path out = root / ("dom-" + std::to_string(pages++) + ".html");
        std::system(("timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                     quoted((root / "chromium").string()) + " --dump-dom " + quoted("file://" + file.string()) + " >" +
                     quoted(out.string()) + " 2>/dev/null")
                        .c_str());
        return read_text(out);
    }

    // page with script run after its own: its policy lets inline scripts run
    // (the page's own names its script by hash, so no other would).
    std::string dom_with(const std::string& page, const std::string& script)
    {
        std::string html = page;
        const std::size_t at = html.find("script-src 'sha256-");
        if (at == std::string::npos) return "";
        html.replace(at, html.find('\'', html.find('\'', at) + 1) + 1 - at, "script-src 'unsafe-inline'");
        html.insert(html.rfind("</body>"), "<script>" + script + "</script>");
        const fs::path file = root / ("page-" + std::to_string(pages) + ".html");
        std::ofstream(file, std::ios::binary) << html;
        return dom_of(file);
    }
};

// The text of the element with this id in a dumped document, with the
// character references a text node's serialisation makes undone.
std::string element_text(const std::string& dom, const std::string& id)
{
    const std::size_t at = dom.find("id=\"" + id + "\"");
    if (at == std::string::npos) return "<no #" + id + ">";
    const std::size_t from = dom.find('>', at) + 1;
    std::string text = dom.substr(from, dom.find('<', from) - from), out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.compare(k, 5, "&amp;") == 0) out += '&', k += 4;
        else if (text.compare(k, 4, "&lt;") == 0) out += '<', k += 3;
        else if (text.compare(k, 4, "&gt;") == 0) out += '>', k += 3;
        else if (text.compare(k, 6, "&nbsp;") == 0) out += "\xc2\xa0", k += 5;
        else out += text[k];
    }
    return out;
}

// The ids of the elements in dom that begin with prefix, in document order.
std::vector<std::string> ids_of(const std::string& dom, const std::string& prefix)
{
    std::vector<std::string> ids;
    for (std::size_t at = dom.find("id=\"" + prefix); at != std::string::npos; at = dom.find("id=\"" + prefix, at + 1))
        ids.push_back(dom.substr(at + 4, dom.find('"', at + 4) - at - 4));
    return ids;
}

} // namespace

// The page of copies is a place to decide: an overview of the groups,
// largest space to free first, linked to an anchor per group; buttons that
// order the groups; the kept copy marked and a tick box for every other;
// the command line and the decision file of the ticked copies, quoted for
// the shell whatever the names; and the warnings text gives.
TEST_F(FpbatchReports, TheDupesPageMakesTheCommandAndTheDecisionsOfTheTickedCopies)
{
    ASSERT_TRUE(have_program("chromium")) << "the page is checked in headless Chromium (Debian's chromium)";
    // Big: two byte-identical copies of 5000 bytes.  Small: three of 100,
    // the longest (45 s) kept and the others marked for their length.
    const std::vector<std::pair<std::string, std::size_t>> made = {
        {"z big, \"one\"/seed=3", 5000}, {"z big 2/seed=3", 5000},
        {"a small/seed=5", 100}, {"b small é/seed=5", 100}, {"c long/seed=5,frames=2000000", 100}};
    for (const auto& [name, size] : made) {
        fs::create_directories((files / name).parent_path());
        std::ofstream(files / name, std::ios::binary) << std::string(size, 'x');
    }
    scripted("other", "rate=48000,seed=9");
    ASSERT_EQ(store_run({"index", "--all-files", "--no-progress", files.string()}).code, OK);
    // A store whose name the command line must quote.
    const fs::path named = deployment.root.path / "it's a \"store\" é.fps";
    fs::copy_file(store, named);
    store = named;

    // Which group is which, and their rows, from the JSON.
    const Output json = store_run({"dupes", "--json"});
    ASSERT_EQ(json.code, OK) << json.text;
    std::string big, small;                  // the groups' anchors
    std::vector<long long> big_rows, small_rows;  // kept copy first
    for (const nlohmann::json& g : json_lines(json.text)) {
        const bool is_big = g["files"].size() == 2;
        (is_big ? big : small) = "group-" + std::to_string(g["group"].get<int>());
        for (const nlohmann::json& f : g["files"]) (is_big ? big_rows : small_rows).push_back(f["row"]);
    }
    ASSERT_EQ(big_rows.size(), 2u) << json.text;
    ASSERT_EQ(small_rows.size(), 3u) << json.text;

    const fs::path page = deployment.root.path / "decide.html";
    ASSERT_EQ(store_run({"dupes", "--html", page.string()}).code, OK);
    const std::string html = read_text(page);
    // Links only within the page.
    for (std::size_t at = html.find("href="); at != std::string::npos; at = html.find("href=", at + 1))
        EXPECT_EQ(html.compare(at, 7, "href=\"#"), 0) << html.substr(at, 40);

    Browser browser{deployment.root.path};
    // As written, under its own policy: the script ran (it counts the ticks).
    const std::string dom = browser.dom_of(page);
    ASSERT_EQ(element_text(dom, "ticked"), "0 copies ticked") << dom.substr(0, 3000);
    EXPECT_NE(dom.find("2 groups; 5.20 kB in the copies not kept"), std::string::npos) << dom.substr(0, 3000);
    // The overview, largest space first, and the anchors.
    EXPECT_EQ(ids_of(dom, "overview-"), (std::vector<std::string>{"overview-" + big.substr(6), "overview-" + small.substr(6)}));
    EXPECT_NE(dom.find("<a href=\"#" + small + "\">"), std::string::npos);
    EXPECT_EQ(ids_of(dom, "group-").size(), 2u);
    // The kept copies marked, a tick box for each other copy.
    std::size_t kept = 0, boxes = 0;
    for (std::size_t at = dom.find("<tr class=\"keep\">"); at != std::string::npos; at = dom.find("<tr class=\"keep\">", at + 1)) ++kept;
    for (std::size_t at = dom.find("class=\"pick\""); at != std::string::npos; at = dom.find("class=\"pick\"", at + 1)) ++boxes;
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(boxes, 3u);
    EXPECT_NE(dom.find("data-row=\"" + std::to_string(small_rows[1]) + "\" data-kept=\"" + std::to_string(small_rows[0])),
              std::string::npos);
    // The warnings of the text: the group's and each member's.
    EXPECT_NE(dom.find("group " + small.substr(6) + ": 3 files, same start, different lengths"), std::string::npos);
    std::size_t flagged = 0;
    const std::string flag = "<span class=\"flag warn\">same start, different lengths</span>";
    for (std::size_t at = dom.find(flag); at != std::string::npos; at = dom.find(flag, at + 1)) ++flagged;
    EXPECT_EQ(flagged, 2u);

    // Ordering the groups: each button, and again the other way.
    struct Order {
        std::string clicks;
        std::vector<std::string> groups;
    } orders[] = {
        {"space", {big, small}},        {"space space", {small, big}}, {"files", {small, big}},
        {"files files", {big, small}},  {"name", {small, big}},        {"name name", {big, small}},
    };
    for (const Order& o : orders) {
        const std::string sorted = browser.dom_with(
            html, "'" + o.clicks + "'.split(' ').forEach(function(by){"
                  "document.querySelector('button[data-by='+by+']').click();});");
        EXPECT_EQ(ids_of(sorted, "group-"), o.groups) << o.clicks;
        std::vector<std::string> overview;
        for (const std::string& g : o.groups) overview.push_back("overview-" + g.substr(6));
        EXPECT_EQ(ids_of(sorted, "overview-"), overview) << o.clicks;
    }

    // The ticked copies' command and decisions, for names that need quoting.
    const std::string target = "my \"copies\" it's é ‘x’ $HOME `id`";
    const std::string store_sh = "'" + std::string(deployment.root.path.string()) + "/it'\\''s a \"store\" é.fps'";
    const std::string store_ps = "'" + std::string(deployment.root.path.string()) + "/it''s a \"store\" é.fps'";
    const std::string a = std::to_string(small_rows[1]), b = std::to_string(big_rows[1]);
    struct Tick {
        std::vector<std::string> rows;
        std::string action, shell, command, decisions;
    } ticks[] = {
        {{}, "script", "sh", "", ""},
        {{a}, "script", "sh", "fpbatch dupes --db " + store_sh + " --script 'remove-copies.sh' @" + a,
         "{\"not_same\":[" + std::to_string(small_rows[0]) + "," + a + "]}\n"},
        {{a, b}, "move-to", "sh",
         "fpbatch dupes --db " + store_sh + " --move-to 'my \"copies\" it'\\''s é ‘x’ $HOME `id`' @" +
             (big < small ? b + " @" + a : a + " @" + b),
         ""},
        {{a, b}, "move-to", "powershell",
         "fpbatch dupes --db " + store_ps + " --move-to 'my \"copies\" it''s é ‘‘x’’ $HOME `id`' '@" +
             (big < small ? b + "' '@" + a : a + "' '@" + b) + "'",
         ""},
    };
    for (const Tick& t : ticks) {
        std::string script = "var set=function(id,v){var e=document.getElementById(id);e.value=v;"
                             "e.dispatchEvent(new Event('change'));};set('action','" + t.action + "');set('shell','" +
                             t.shell + "');";
        if (t.action == "move-to") script += "set('target','my \"copies\" it\\'s é ‘x’ $HOME `id`');";
        for (const std::string& row : t.rows) script += "document.querySelector('input[data-row=\"" + row + "\"]').click();";
        const std::string ticked = browser.dom_with(html, script);
        EXPECT_EQ(element_text(ticked, "command"), t.command) << t.shell << " " << t.rows.size();
        if (!t.decisions.empty()) {
            EXPECT_EQ(element_text(ticked, "decisions"), t.decisions);
        }
        if (t.rows.size() == 1) {
            // The link saves the same lines.
            const std::size_t at = ticked.find("id=\"save\"");
            ASSERT_NE(at, std::string::npos);
            const std::size_t tag = ticked.rfind('<', at);
            EXPECT_NE(ticked.substr(tag, ticked.find('>', at) - tag).find("href=\"data:application/x-ndjson;charset=utf-8,"
                                                                         "%7B%22not_same%22%3A%5B"),
                      std::string::npos);
        }
        // sh reads the command back into the same words.
        if (t.shell == "sh" && !t.command.empty()) {
            const fs::path words = deployment.root.path / "words.txt";
            const std::string echo = "printf '%s\\n' " + t.command.substr(std::string("fpbatch ").size());
            ASSERT_EQ(std::system(("sh -c " + quoted(echo) + " >" + quoted(words.string())).c_str()), 0);
            std::vector<std::string> want = {"dupes", "--db", store.string(), "--" + t.action,
                                             t.action == "move-to" ? target : "remove-copies.sh"};
            std::vector<std::string> got;
            std::string line;
            std::istringstream in(read_text(words));
            while (std::getline(in, line)) got.push_back(line);
            got.resize(std::min(got.size(), want.size()));
            EXPECT_EQ(got, want);
        }
    }

    // match --html: the same warnings, and what --same-family left out.
    const fs::path found = deployment.root.path / "match.html";
    ASSERT_EQ(store_run({"match", "--same-family", "--html", found.string(), "@" + std::to_string(small_rows[0])}).code, OK);
    const std::string answers = browser.dom_of(found);
    EXPECT_NE(answers.find("2 stored files; each against this file; not compared: 1 stored file of the 48000 Hz family "
                           "(--same-family)"),
              std::string::npos)
        << answers.substr(0, 3000);
    flagged = 0;
    for (std::size_t at = answers.find(flag); at != std::string::npos; at = answers.find(flag, at + 1)) ++flagged;
    EXPECT_EQ(flagged, 2u);
}

/*
 * Turns one JSON result line into a ParsedPrint. read_json_object_line drives a PrintLine, which
 * writes into the caller's ParsedPrint as fields arrive, in whatever order, and notes which were
 * seen. parse_print_line then makes the checks that need the whole line. After a failure the
 * ParsedPrint may be partly filled.
 */
#include "import/prints_jsonl.h"

#include <cstdint>

#include "import/json_reader.h"

namespace {

// The fields of a result line, as 'run --json' and 'show --json' write them.
class PrintLine : public JsonFieldReader {
public:
    explicit PrintLine(ParsedPrint& out) : out_(out) {}

    // The reader goes over a line a second time when it holds a number too large for a double.
    // Without this reset, others would then hold fields twice.
    void start() override
    {
        out_ = ParsedPrint{};
        have_path = have_status = have_values = false;
        status.clear();
        n_ = 0;
    }

    bool field(const std::string& key, const JsonItem& item) override
    {
        if (key == "path") {
            if (item.kind != JsonItem::string) return fail("expected a string for \"path\"");
            out_.path = *item.text;
            have_path = true;
        } else if (key == "status") {
            if (item.kind != JsonItem::string) return fail("expected a string for \"status\"");
            // Kept as text; parse_print_line judges the word once the whole line has been read.
            status = *item.text;
            have_status = true;
        } else if (key == "reason") {
            if (item.kind == JsonItem::string) out_.reason = *item.text;
            else if (item.kind != JsonItem::null) return fail("expected a string or null for \"reason\"");
        } else if (key == "values") {
            // A repeated "values" array starts again at index 0. A null is accepted here but does
            // not set have_values, so a done line with only that is refused later.
            if (item.kind == JsonItem::array) n_ = 0;
            else if (item.kind != JsonItem::null) return fail("values is not an array");
        } else if (item.kind != JsonItem::array && item.kind != JsonItem::object) {
            // Other scalar fields are kept with their kind; unknown arrays and objects are
            // dropped.
            OtherField f;
            f.key = key;
            f.kind = item.kind == JsonItem::string   ? OtherField::string
                     : item.kind == JsonItem::number ? OtherField::number
                     : item.kind == JsonItem::boolean ? OtherField::boolean
                                                      : OtherField::null;
            if (item.kind == JsonItem::string) f.text = *item.text;
            f.whole = item.whole;
            f.value = item.value;
            out_.others.push_back(std::move(f));
        }
        return true;
    }

    // One sub-fingerprint: a whole number 0..4294967295, or eight hex digits.
    bool element(const std::string& key, const JsonItem& item) override
    {
        if (key != "values") return true;
        std::uint32_t v = 0;
        if (item.kind == JsonItem::string) {
            const std::string& hex = *item.text;
            if (hex.size() != 8) return fail("a hexadecimal value that is not 8 digits");
            // The first digit is the highest: "000000ff" gives 255. Eight digits exactly fill the
            // 32 bits.
            for (char c : hex) {
                int d = json_hex_digit(c);
                if (d < 0) return fail("a bad hexadecimal value");
                v = v << 4 | static_cast<std::uint32_t>(d);
            }
        } else if (item.kind != JsonItem::number) {
            return fail("a bad number");
        } else if (!item.whole || item.value > 9999999999ull) {
            return fail("a value that is not a whole number from 0 to 4294967295");
        } else if (item.value > 0xFFFFFFFFull) {
            // 5000000000 ends here; 1.5, -1 and 10000000000 get the message above.
            return fail("a value above 4294967295");
        } else {
            v = static_cast<std::uint32_t>(item.value);
        }
        // Elements past the end are not stored, but reading goes on so that array_end can report
        // the full count, such as 300.
        if (n_ < out_.values.size()) out_.values[n_] = v;
        ++n_;
        return true;
    }

    bool array_end(const std::string& key, std::size_t elements) override
    {
        if (key != "values") return true;
        if (elements != out_.values.size())
            return fail("values holds " + std::to_string(elements) + " numbers, not 256");
        have_values = true;
        return true;
    }

    // These tell a missing field from an empty one: "path":"" counts as present.
    bool have_path = false, have_status = false, have_values = false;
    std::string status;

private:
    ParsedPrint& out_;
    std::size_t n_ = 0;
};

} // namespace

bool parse_print_line(const std::string& line, ParsedPrint& out, std::string& error)
{
    PrintLine r{out};
    bool ok = read_json_object_line(line, r);
    // fail() returns false, so the first missing piece skips the later checks.
    if (ok && !r.have_path) ok = r.fail("no \"path\"");
    if (ok && !r.have_status) ok = r.fail("no \"status\"");
    if (ok) {
        if (r.status == "done") out.status = Outcome::done;
        else if (r.status == "failed") out.status = Outcome::failed;
        else if (r.status == "skipped") out.status = Outcome::skipped;
        else if (r.status == "pending") out.status = Outcome::pending;
        else ok = r.fail("an unknown status '" + r.status + "'");
    }
    // Other statuses may omit values, but an array of the wrong length has already failed in
    // array_end.
    if (ok && out.status == Outcome::done && !r.have_values) ok = r.fail("a done line without its 256 values");
    // On success error keeps what the caller had in it.
    if (!ok) error = r.error;
    return ok;
}

/*
 * Turns one result line into a ParsedPrint in a single pass over its fields, using JsonReader for
 * the tokens. Fields may come in any order, so the loop only records what it met, and the rules
 * that link fields (path and status present, values present when done) are checked after the
 * closing brace. One flag, ok, carries any failure past the remaining steps, and the reader's
 * first error becomes the message.
 */
#include "json/prints_jsonl.h"

#include <cstdint>
#include <cstdlib>

#include "json/json_reader.h"

namespace {

// One sub-fingerprint: a whole number 0..4294967295, or eight hex digits.
bool read_value(JsonReader& r, std::uint32_t& out)
{
    if (r.next_is('"')) {
        std::string hex;
        if (!r.string(hex)) return false;
        // The length is fixed, so the shifts below fill exactly 32 bits: "0000ffff" gives 65535.
        if (hex.size() != 8) return r.fail("a hexadecimal value that is not 8 digits");
        out = 0;
        for (char c : hex) {
            int d = json_hex_digit(c);
            if (d < 0) return r.fail("a bad hexadecimal value");
            out = out << 4 | static_cast<std::uint32_t>(d);
        }
        return true;
    }
    std::string text;
    if (!r.number(text)) return false;
    // JSON also allows a sign, a fraction and an exponent, which are refused here. Ten digits at
    // most keep strtoull far from overflow; 4294967296 still gets through and is caught by the
    // range test below.
    if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
        return r.fail("a value that is not a whole number from 0 to 4294967295");
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return r.fail("a value above 4294967295");
    out = static_cast<std::uint32_t>(v);
    return true;
}

} // namespace

bool parse_print_line(const std::string& line, ParsedPrint& out, std::string& error)
{
    JsonReader r{line};
    // Clears what an earlier line left in a reused object. After a failure, out may hold the
    // fields read up to that point.
    out = ParsedPrint{};
    bool have_path = false, have_status = false, have_values = false;
    std::string key, status;
    bool ok = r.take('{') || r.fail("not a JSON object");
    if (ok && !r.take('}')) {
        do {
            ok = r.string(key) && (r.take(':') || r.fail("expected ':'"));
            if (!ok) break;
            if (key == "path") {
                ok = r.string(out.path);
                have_path = true;
            } else if (key == "status") {
                ok = r.string(status);
                have_status = true;
            } else if (key == "reason") {
                ok = r.next_is('n') ? r.word("null") : r.string(out.reason);
            } else if (key == "values") {
                if (r.next_is('n')) {
                    ok = r.word("null");
                    // Goes to the loop's condition, so the comma after null is still taken;
                    // have_values is not set.
                    continue;
                }
                ok = r.take('[') || r.fail("values is not an array");
                std::size_t n = 0;
                if (ok && !r.take(']')) {
                    do {
                        std::uint32_t v = 0;
                        ok = read_value(r, v);
                        // Values past the 256th are counted but not stored, so the array is never
                        // overrun and the message below can give the true count.
                        if (ok && n < out.values.size()) out.values[n] = v;
                        ++n;
                    } while (ok && r.take(','));
                    ok = ok && (r.take(']') || r.fail("expected ',' or ']'"));
                }
                if (ok && n != out.values.size())
                    ok = r.fail("values holds " + std::to_string(n) + " numbers, not 256");
                have_values = ok;
            } else {
                ok = r.skip_value();
            }
        } while (ok && r.take(','));
        ok = ok && (r.take('}') || r.fail("expected ',' or '}'"));
    }
    r.space();
    // The object must be the whole line: a second object after the first is an error.
    if (ok && r.i != line.size()) ok = r.fail("text after the object");
    if (ok && !have_path) ok = r.fail("no \"path\"");
    if (ok && !have_status) ok = r.fail("no \"status\"");
    if (ok) {
        if (status == "done") out.status = Outcome::done;
        else if (status == "failed") out.status = Outcome::failed;
        else if (status == "skipped") out.status = Outcome::skipped;
        else if (status == "pending") out.status = Outcome::pending;
        else ok = r.fail("an unknown status '" + status + "'");
    }
    // Only done demands the values; a failed, skipped or pending line may have null, no such
    // field, or a full array, which is kept.
    if (ok && out.status == Outcome::done && !have_values) ok = r.fail("a done line without its 256 values");
    if (!ok) error = r.error;
    return ok;
}

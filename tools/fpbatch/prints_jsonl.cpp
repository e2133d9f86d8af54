/*
 * Parses one line of JSON into a ParsedPrint and rejects anything that is not exactly one complete
 * object. parse_print_line walks the top-level keys and hands each value to a Reader, whose
 * methods share one cursor and move it forward as they accept text. Known keys fill the result,
 * other values are checked for syntax and dropped. The first failure fixes the error message, and
 * the checks for required keys run only after the whole object was read.
 */
#include "prints_jsonl.h"

#include <cstdlib>

namespace {

// A small reader for the one-line objects fpbatch prints: it understands
// all of JSON's syntax, keeps the strings and the values array, and skips
// every other value.
struct Reader {
    // Refers to the caller's line without copying it, so the line must outlive the Reader.
    const std::string& s;
    std::size_t i = 0;
    std::string error;

    // Keeps only the first message, so an outer "expected ..." cannot hide the more exact inner
    // one. Returning false lets callers write take(c) || fail(...).
    bool fail(const std::string& what)
    {
        if (error.empty()) error = what + " at column " + std::to_string(i + 1);
        return false;
    }
    void space()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    }
    // Skips white space even when the character does not match; only the character itself stays
    // unread, so callers can try one alternative after another.
    bool take(char c)
    {
        space();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(unsigned& out)
    {
        // Checks the length once for all four digits, so the loop can read without testing the
        // end.
        if (i + 4 > s.size()) return fail("a short \\u escape");
        out = 0;
        for (int k = 0; k < 4; ++k) {
            int d = hex_digit(s[i++]);
            if (d < 0) return fail("a bad \\u escape");
            out = out << 4 | static_cast<unsigned>(d);
        }
        return true;
    }
    // Has no one-byte form: callers pass only code points from 0x100 up, since smaller ones are
    // stored as plain bytes.
    static void utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        }
        // The last continuation byte is common to all lengths. U+1F600 comes out as F0 9F 98 80.
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    bool string(std::string& out)
    {
        out.clear();
        if (!take('"')) return fail("expected a string");
        while (i < s.size()) {
            char c = s[i++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (i >= s.size()) break;
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp < 0x100) {
                    out += static_cast<char>(cp);  // a byte, as fpbatch writes them
                } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return fail("a lone surrogate");
                    i += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("a lone surrogate");
                } else {
                    utf8(out, cp);
                }
                break;
            }
            default: return fail("a bad escape");
            }
        }
        return fail("an unterminated string");
    }
    // A number as its text (validated as JSON's syntax).
    bool number(std::string& out)
    {
        space();
        std::size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        std::size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // Refuses a missing integer part and leading zeros: "0" and "-0" pass, "-" and "01" do
        // not.
        if (i == digits || (s[digits] == '0' && i - digits > 1)) return fail("a bad number");
        if (i < s.size() && s[i] == '.') {
            std::size_t f = ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            // The point must be followed by a digit, so "1." fails while "1.5" passes.
            if (i == f) return fail("a bad number");
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t e = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == e) return fail("a bad number");
        }
        out = s.substr(start, i - start);
        return true;
    }
    bool word(const char* w)
    {
        space();
        std::size_t n = std::char_traits<char>::length(w);
        // compare looks at no more than what is left of the line, so a cut-off "nul" is a mismatch
        // and not a read past the end. Letters after the word are caught by the caller, which then
        // finds no comma or bracket.
        if (s.compare(i, n, w) != 0) return fail("an unknown word");
        i += n;
        return true;
    }
    bool skip_value(int depth = 0)
    {
        // Bounds the recursion, so a line of nothing but opening brackets cannot exhaust the
        // stack. Depth 64 is still read.
        if (depth > 64) return fail("nesting too deep");
        space();
        if (i >= s.size()) return fail("a missing value");
        std::string ignored;
        switch (s[i]) {
        case '"': return string(ignored);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        case '[':
            ++i;
            // The empty array is settled here, because the loop below insists on a value; that is
            // also why "[1,]" fails.
            if (take(']')) return true;
            do {
                if (!skip_value(depth + 1)) return false;
            } while (take(','));
            return take(']') || fail("expected ',' or ']'");
        case '{':
            ++i;
            if (take('}')) return true;
            do {
                if (!string(ignored) || !take(':')) return fail("expected a key and ':'");
                if (!skip_value(depth + 1)) return false;
            } while (take(','));
            return take('}') || fail("expected ',' or '}'");
        default: return number(ignored);
        }
    }
    // One sub-fingerprint: a whole number 0..4294967295, or eight hex digits.
    bool value(std::uint32_t& out)
    {
        space();
        if (i < s.size() && s[i] == '"') {
            std::string hex;
            if (!string(hex)) return false;
            // Counts the characters after escapes are decoded. Exactly eight digits of four bits
            // fill the 32-bit word, so the shifts below lose nothing.
            if (hex.size() != 8) return fail("a hexadecimal value that is not 8 digits");
            out = 0;
            for (char c : hex) {
                int d = hex_digit(c);
                if (d < 0) return fail("a bad hexadecimal value");
                out = out << 4 | static_cast<std::uint32_t>(d);
            }
            return true;
        }
        std::string text;
        if (!number(text)) return false;
        // number() also accepts signs, fractions and exponents, which are refused here. Ten digits
        // at most keep the text far below the 64-bit limit, so strtoull cannot overflow and the
        // range test below is exact.
        if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
            return fail("a value that is not a whole number from 0 to 4294967295");
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (v > 0xFFFFFFFFull) return fail("a value above 4294967295");
        out = static_cast<std::uint32_t>(v);
        return true;
    }
};

} // namespace

bool parse_print_line(const std::string& line, ParsedPrint& out, std::string& error)
{
    Reader r{line, 0, {}};
    // Clears what an earlier line left in out. After a failure out may be partly filled and should
    // not be used.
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
                r.space();
                // Only null begins with n here, so one character decides between the word and a
                // string. Null leaves the reason as it was.
                ok = (r.i < line.size() && line[r.i] == 'n') ? r.word("null") : r.string(out.reason);
            } else if (key == "values") {
                r.space();
                if (r.i < line.size() && line[r.i] == 'n') {
                    ok = r.word("null");
                    // In a do-while loop this jumps to the condition, so the comma after null is
                    // still consumed. have_values stays as it was, so null alone does not satisfy
                    // a done line.
                    continue;
                }
                ok = r.take('[') || r.fail("values is not an array");
                std::size_t n = 0;
                if (ok && !r.take(']')) {
                    do {
                        std::uint32_t v = 0;
                        ok = r.value(v);
                        // Surplus numbers are parsed and counted but not stored, so the message
                        // below can give the real count without writing past the array.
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
    // Without this test a second object on the same line would be silently ignored.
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
    // The other statuses may leave values out or give null; their array then stays zero.
    if (ok && out.status == Outcome::done && !have_values) ok = r.fail("a done line without its 256 values");
    if (!ok) error = r.error;
    return ok;
}

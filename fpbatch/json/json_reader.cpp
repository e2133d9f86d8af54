/*
 * Walks one JSON text from left to right with a cursor that the methods share and never move back.
 * Small steps (white space, one expected character, four hex digits) serve the string and number
 * parsers, and skip_value calls these and itself to step over nested values. A failed parse leaves
 * the cursor where it stopped, so a caller gives up instead of trying another reading.
 */
#include "json/json_reader.h"

namespace {

// Needs cp of 0x80 or more, since there is no one-byte form here; string() handles smaller values
// itself. For example 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned cp)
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
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

} // namespace

bool JsonReader::fail(const std::string& what)
{
    // Only the first reason is stored, so an outer failure such as "expected a key and ':'" does
    // not hide the inner one that caused it. The column is the cursor's place counted from 1.
    if (error.empty()) error = what + " at column " + std::to_string(i + 1);
    return false;
}

void JsonReader::space()
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
}

bool JsonReader::take(char c)
{
    // The white space stays consumed even when c does not follow, which is harmless because every
    // token may be preceded by it.
    space();
    if (i < s.size() && s[i] == c) {
        ++i;
        return true;
    }
    return false;
}

int json_hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool JsonReader::next_is(char c)
{
    space();
    return i < s.size() && s[i] == c;
}

bool JsonReader::hex4(unsigned& out)
{
    if (i + 4 > s.size()) return fail("a short \\u escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
        int d = json_hex_digit(s[i++]);
        if (d < 0) return fail("a bad \\u escape");
        out = out << 4 | static_cast<unsigned>(d);
    }
    return true;
}

bool JsonReader::string(std::string& out)
{
    out.clear();
    if (!take('"')) return fail("expected a string");
    while (i < s.size()) {
        char c = s[i++];
        if (c == '"') return true;
        // The cast matters where char is signed: without it, bytes from 0x80 up would be negative
        // and rejected as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character ends in the "unterminated string" failure below.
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
                // The length is tested first, so both characters read after it exist.
                if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return fail("a lone surrogate");
                i += 2;
                if (!hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
                // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200
                // = 0x1F600.
                append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail("a lone surrogate");
            } else {
                append_utf8(out, cp);
            }
            break;
        }
        default: return fail("a bad escape");
        }
    }
    return fail("an unterminated string");
}
// A number as its text (validated as JSON's syntax).
bool JsonReader::number(std::string& out)
{
    space();
    std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // At least one digit is needed, and a leading zero must stand alone: "0" and "-0" pass, "-"
    // and "01" do not.
    if (i == digits || (s[digits] == '0' && i - digits > 1)) return fail("a bad number");
    if (i < s.size() && s[i] == '.') {
        std::size_t f = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == f) return fail("a bad number");
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t e = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == e) return fail("a bad number");
    }
    // Stops at the first character that cannot belong to the number; "12x" yields "12" and leaves
    // the x for the caller to reject.
    out = s.substr(start, i - start);
    return true;
}

bool JsonReader::word(const char* w)
{
    space();
    std::size_t n = std::char_traits<char>::length(w);
    if (s.compare(i, n, w) != 0) return fail("an unknown word");
    i += n;
    return true;
}

bool JsonReader::skip_value(int depth)
{
    // Bounds the recursion, so a line of many opening brackets fails instead of exhausting the
    // stack.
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
        // An empty array is settled before the loop, because after a comma a value must follow:
        // "[1,]" fails.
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

/*
 * Turns bytes that need not be valid UTF-8 into text for JSON, a terminal, a picture or XML. Each
 * scan steps by the length utf8_sequence_length gives, or by one byte where that is 0, a stray
 * byte; json_string asks only for bytes from 0x80 up. json_string and visible_text write escapes,
 * while shown_characters puts a character in place of what cannot be shown, and xml_text builds on
 * its list.
 */
#include "output/escape.h"

#include <cstdio>

#include "text/utf8.h"

namespace {

void append_u00(std::string& out, unsigned c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

} // namespace

std::string json_string(const std::string& s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (std::size_t len = utf8_sequence_length(s, i)) {
                out.append(s, i, len);
                i += len;
            } else {
                append_u00(out, c);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON itself demands an escape only below 0x20; DEL is added here.
            if (c < 0x20 || c == 0x7F) append_u00(out, c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

namespace {

// Characters shown as an escape: controls, and those that change the
// direction of the text after them.
bool shown_escaped(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool hex_digits(const std::string& s, std::size_t i, std::size_t n)
{
    if (i + n > s.size()) return false;
    for (std::size_t k = i; k < i + n; ++k) {
        // Setting bit 0x20 folds 'C' (0x43) onto 'c' (0x63). Digits are tested on d itself, since
        // the control 0x10 would fold onto '0'.
        const char d = s[k], lower = static_cast<char>(d | 0x20);
        if (!((d >= '0' && d <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
    }
    return true;
}

// Whether what follows the backslash at s[i] would read as an escape.
bool reads_as_escape(const std::string& s, std::size_t i)
{
    if (i + 1 >= s.size()) return false;
    return (s[i + 1] == 'x' && hex_digits(s, i + 2, 2)) || (s[i + 1] == 'u' && hex_digits(s, i + 2, 4));
}

} // namespace

std::string visible_text(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        const char32_t cp = utf8_code_point(text, i, len);
        // A backslash is looked at together with the text after it: \x41 comes out as \x5cx41,
        // while \new stays as it is.
        if (shown_escaped(cp) || (cp == '\\' && reads_as_escape(text, i))) {
            // The highest code escaped is U+2069, so four digits are enough and buf has room.
            std::snprintf(buf, sizeof buf, cp < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::vector<std::string> shown_characters(const std::string& s)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            // A stray byte: its Latin-1 character, as JSON output gives it.
            if (c < 0xa0) out.emplace_back("?");
            else out.push_back(latin1_character(c));
            ++i;
        } else {
            // In UTF-8, C2 80 to C2 9F are U+0080 to U+009F, so the second byte alone tells a C1
            // control.
            if (n == 1 && (c < 0x20 || c == 0x7f)) out.emplace_back("?");
            else if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) < 0xa0) out.emplace_back("?");  // C1
            else out.push_back(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string xml_text(const std::string& s)
{
    std::string out;
    for (const std::string& ch : shown_characters(s)) {
        // Each element is one whole character and is replaced once, so the & of a reference
        // written here is not escaped again.
        if (ch == "&") out += "&amp;";
        else if (ch == "<") out += "&lt;";
        else if (ch == ">") out += "&gt;";
        else if (ch == "\"") out += "&quot;";
        else if (ch == "'") out += "&#39;";
        else out += ch;
    }
    return out;
}

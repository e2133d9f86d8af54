#include "format.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none.
std::size_t utf8_sequence(const std::string& s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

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
            if (std::size_t len = utf8_sequence(s, i)) {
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
            if (c < 0x20 || c == 0x7F) append_u00(out, c);
            else out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string json_result(std::size_t index, const FileResult& result, JsonStyle style)
{
    std::string out = "{\"index\":" + std::to_string(index) + ",\"path\":" + json_string(result.path) +
                      ",\"status\":\"" + outcome_word(result.outcome) + "\"";
    if (style.with_code) out += ",\"code\":" + std::to_string(result.code);
    if (!result.reason.empty()) out += ",\"reason\":" + json_string(result.reason);
    out += ",\"values\":";
    if (result.outcome != Outcome::done && !style.with_code) {
        out += "null}";
        return out;
    }
    out += '[';
    char buf[16];
    for (std::size_t i = 0; i < result.values.size(); ++i) {
        if (i) out += ',';
        if (style.hex) std::snprintf(buf, sizeof buf, "\"%08x\"", static_cast<unsigned>(result.values[i]));
        else std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(result.values[i]));
        out += buf;
    }
    out += "]}";
    return out;
}

std::string first_words(const Fingerprint& values, int words)
{
    std::string out;
    char buf[16];
    for (int i = 0; i < words && i < static_cast<int>(values.size()); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %08x" : "%08x",
                      static_cast<unsigned>(values[static_cast<std::size_t>(i)]));
        out += buf;
    }
    return out;
}

namespace {
constexpr int TABLE_WORDS = 4;
constexpr const char* ROW_FORMAT = "%5s  %-7s  %-35s  ";
} // namespace

std::string table_header()
{
    char buf[128];
    std::snprintf(buf, sizeof buf, ROW_FORMAT, "index", "status", "fingerprint (first words)");
    return std::string(buf) + "path";
}

std::string table_row(std::size_t index, const FileResult& result)
{
    std::string words = result.outcome == Outcome::done ? first_words(result.values, TABLE_WORDS)
                                                        : std::string("-");
    char buf[128];
    std::snprintf(buf, sizeof buf, ROW_FORMAT, std::to_string(index).c_str(),
                  outcome_word(result.outcome), words.c_str());
    std::string row = std::string(buf) + result.path;
    if (!result.reason.empty()) row += "  (" + result.reason + ")";
    return row;
}

/*
 * Checks and decodes UTF-8 by hand, and turns arbitrary bytes into valid UTF-8. utf8_text walks
 * the string by the lengths utf8_sequence_length gives, copying valid sequences and reading each
 * other byte as Latin-1.
 */
#include "text/utf8.h"

#include <cstdint>

std::size_t utf8_sequence_length(const std::string& s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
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
        return 0;  // a continuation byte, C0 or C1 (always overlong), F5 to FF
    }
    // A sequence cut off by the end of the string is invalid, and the loop below may not read past
    // it.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Checks nothing itself: len must be a nonzero result of utf8_sequence_length for the same
// position.
char32_t utf8_code_point(const std::string& s, std::size_t i, std::size_t len)
{
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    if (len == 1) return b(0);
    // The shift leaves the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    char32_t c = b(0) & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (b(k) & 0x3Fu);
    return c;
}

std::string latin1_character(unsigned char c)
{
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    // 0xE9 becomes C3 A9.
    return {static_cast<char>(0xc0 | c >> 6), static_cast<char>(0x80 | (c & 0x3f))};
}

std::string utf8_text(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            out += latin1_character(static_cast<unsigned char>(s[i]));
            // Moves on by one byte only, so the bytes after a bad lead byte are judged afresh.
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

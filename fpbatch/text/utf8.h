// UTF-8 as every part of fpbatch reads it: one strict check of a sequence,
// and one way to show a byte that is not part of one.  Paths, names and
// reasons are bytes; where an output form must be valid UTF-8 (JSON, CSV,
// HTML, SVG), a stray byte is taken as the Latin-1 character of that value.
#pragma once

#include <cstddef>
#include <string>

// The length of the character that starts at s[i]: 1 for a byte below
// 0x80, 2 to 4 for a valid UTF-8 sequence, 0 when none starts there.  Valid
// means the shortest form (no overlong sequences such as C0 80 or
// E0 80 80), no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF, and
// every continuation byte present (a sequence cut short by the end of s is
// not valid).  A continuation byte (80 to BF) never starts a character.
//   utf8_sequence_length("caf\xc3\xa9", 3) == 2
std::size_t utf8_sequence_length(const std::string& s, std::size_t i);

// The code point of the character of len bytes at s[i], as
// utf8_sequence_length measured it (len not 0).
char32_t utf8_code_point(const std::string& s, std::size_t i, std::size_t len);

// The UTF-8 of the Latin-1 character c: c itself below 0x80, else two bytes
// (0xe9 gives C3 A9, "é").
std::string latin1_character(unsigned char c);

// s as valid UTF-8: valid characters as they are, each byte that is not
// part of one as its Latin-1 character.
//   utf8_text("caf\xe9") == "caf\xc3\xa9"
std::string utf8_text(const std::string& s);

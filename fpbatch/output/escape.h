// Text as each output form escapes it, over the one UTF-8 check
// (text/utf8.h): a JSON string, a name shown on a terminal, the characters a
// picture draws and XML (SVG, HTML) text.  Paths, names and reasons are
// bytes; where a form must be valid UTF-8, a byte that is not part of a
// UTF-8 character stands for its Latin-1 character.
#pragma once

#include <string>
#include <vector>

// s as a JSON string literal, quotes included.  Valid UTF-8 passes through;
// a byte that is not part of valid UTF-8 is taken as Latin-1 and escaped
// as \u00XX, so the output is always valid JSON.
std::string json_string(const std::string& s);

// Text as it can be shown on a terminal, so that a name can neither start
// a line of its own, nor steer the terminal, nor turn the text around it:
//   - each control character (C0 such as newline, tab, ESC; DEL) and each
//     byte that is not part of a UTF-8 character as \xNN (newline \x0a,
//     ESC \x1b, a Latin-1 byte \xe9);
//   - C1 controls written in UTF-8 and the characters that change the
//     direction of text (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
//     to U+2069) as \uNNNN (\u009b, \u202e);
//   - a backslash as \x5c, but only where it would otherwise read as the
//     start of one of these: before "x" and two hexadecimal digits, or "u"
//     and four;
//   - everything else, other backslashes included, as it is.
// So every backslash that is shown as it is stands for itself: a Windows
// path such as C:\Music\new\a.mp3 or \\server\share keeps its form, and
// the text still reads back to exactly one name (left to right, \xNN is
// that byte, \uNNNN that character, any other backslash a backslash).
// There are no short forms such as \n: they would be read in C:\new.
// Every text form of a name or reason goes through it.
std::string visible_text(const std::string& text);

// The characters of s that a picture shows, one per UTF-8 sequence: the
// sequence itself, or for a byte that is not part of valid UTF-8 the
// character of that byte taken as Latin-1; control characters become '?'.
std::vector<std::string> shown_characters(const std::string& s);

// s with &, <, >, " and ' written as XML character references; text as
// shown_characters gives it (so always valid UTF-8 without control
// characters).
std::string xml_text(const std::string& s);

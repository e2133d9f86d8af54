// A reader over one line of JSON: the one-line objects fpbatch prints,
// and any other valid JSON on one line.  Strings come back with
// json_string's escapes undone (\u0000 to \u00ff give back the single byte,
// other escapes UTF-8); numbers as their text, validated as JSON's syntax;
// skip_value passes over any value.  Every function returns false on
// malformed input, and the first reason is kept in `error`.
#pragma once

#include <cstddef>
#include <string>

struct JsonReader {
    explicit JsonReader(const std::string& text) : s(text) {}

    const std::string& s;
    std::size_t i = 0;
    std::string error;

    bool fail(const std::string& what);
    void space();
    bool take(char c);      // c after any white space
    bool next_is(char c);   // whether c follows the white space (taking nothing else)
    bool hex4(unsigned& out);
    bool string(std::string& out);
    bool number(std::string& out);
    bool word(const char* w);  // true, false or null
    bool skip_value(int depth = 0);
};

// The value of hexadecimal digit c, or -1.
int json_hex_digit(char c);

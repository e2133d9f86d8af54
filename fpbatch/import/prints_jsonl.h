// Reading back the JSON lines of 'fpbatch run --json' (and 'show --json'):
// one object per line with "path", "status", "reason" and "values".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "match/outcome.h"

// A field of a line besides those of every result, with a value that is
// not an array or object (such as the stored facts 'export' adds).
struct OtherField {
    std::string key;
    enum Kind { string, number, null, boolean } kind = null;
    std::string text;        // string: the value
    bool whole = false;      // number: digits only and below 2^64: value
    std::uint64_t value = 0; // boolean: 1 for true, 0 for false
};

struct ParsedPrint {
    std::string path;
    Outcome status = Outcome::pending;  // done, failed, skipped or pending
    std::string reason;
    Fingerprint values{};  // all 256 when done
    std::vector<OtherField> others;  // the line's other fields, in order
};

// The longest line read as a result (bytes, without its end).  No line
// 'run --json' or 'show --json' writes comes near it: a path of 4096 bytes
// is at most 24 KiB escaped, the 256 values under 3 KiB.  A longer line is
// passed over unread, so that an endless one cannot fill the memory.
inline constexpr std::size_t MAX_PRINT_LINE_BYTES = std::size_t{1} << 20;

// Parses one line.  Values are numbers (0 to 4294967295) or eight-digit
// hexadecimal strings; a done line must have all 256.  A \u0000-\u00ff
// escape in the path is the byte of that value, which undoes how fpbatch
// writes bytes that are not UTF-8; other escapes become UTF-8.  Returns
// false and says what is wrong in error.
bool parse_print_line(const std::string& line, ParsedPrint& out, std::string& error);

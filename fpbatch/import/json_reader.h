// Reading one line of JSON that comes from outside (import, run --resume):
// nlohmann/json's SAX parser, under fpbatch's own rules for strings, which
// undo how json_string writes them:
//   - a \u0080 to \u00ff escape gives back the single byte of that value
//     (json_string writes each byte that is not part of valid UTF-8 so);
//     \u0000 to \u007f give that byte too, other escapes UTF-8;
//   - a byte in a string that is not part of valid UTF-8 is taken as it is.
// The line must hold one object and nothing else but white space.  A
// number too large for a double counts as a number (it is never a value
// fpbatch reads).  A value inside more than 64 arrays or objects within
// the object is refused.  Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One value of the line's object, as the reader hands it on.
struct JsonItem {
    enum Kind { string, number, null, boolean, object, array };
    Kind kind = null;
    const std::string* text = nullptr;  // string: the value, decoded as above
    bool whole = false;                 // number: written as digits only (no sign,
    std::uint64_t value = 0;            //   fraction or exponent) and below 2^64: value;
                                        //   boolean: 1 for true, 0 for false
};

// What reads the fields of the object.  Each function returns false to
// stop reading; it then says why with fail().
class JsonFieldReader {
public:
    virtual ~JsonFieldReader() = default;
    // Called before the line is read, to forget what an earlier reading
    // of the same line found.
    virtual void start() {}
    // Each field of the object in order; for an object or an array only
    // its start.  The contents of an object field are passed over.
    virtual bool field(const std::string& key, const JsonItem& item) = 0;
    // Each element of an array field (for an element that is itself a
    // container only its start), then the end of that array.
    virtual bool element(const std::string& key, const JsonItem& item);
    virtual bool array_end(const std::string& key, std::size_t elements);

    bool fail(const std::string& what);
    std::string error;  // the first reason reading stopped
};

// Reads one line.  False when it is not one complete object, or when the
// reader stopped; the reason is in reader.error.  Syntax errors say
// "... at column N" (counting bytes from 1).
bool read_json_object_line(const std::string& line, JsonFieldReader& reader);

// The value of hexadecimal digit c, or -1.
int json_hex_digit(char c);

// Reads the first string field `key` of a one-line JSON object as fpbatch
// writes them (the escapes of json_string, output/escape.h, undone: \u0080
// to \u00ff give back the single byte, other escapes UTF-8; see
// read_json_object_line).  False when the line is not a complete object or
// has no such string field.
bool json_string_field(const std::string& line, const char* key, std::string& value);

// Every JSON text fpbatch prints: string literals, a small object builder,
// and the objects of run, show and compare.  One object per line.
#pragma once

#include <cstdint>
#include <string>

#include "match/bit_errors.h"
#include "match/outcome.h"

// s as a JSON string literal, quotes included.  Valid UTF-8 passes through;
// a byte that is not part of valid UTF-8 is taken as Latin-1 and escaped
// as \u00XX, so the output is always valid JSON.
std::string json_string(const std::string& s);

// Builds one object, fields in the order added:
//   JsonObject o; o.string("path", p).integer("index", 3); o.text()
struct JsonObject {
    std::string body;  // the fields so far, comma-separated

    JsonObject& raw(const char* key, const std::string& json_value);  // value already JSON
    JsonObject& string(const char* key, const std::string& value);
    JsonObject& integer(const char* key, long long value);
    JsonObject& real(const char* key, double value);  // six decimals
    JsonObject& boolean(const char* key, bool value);
    JsonObject& null(const char* key);
    std::string text() const;  // "{...}"
};

// The 256 values as a JSON array of numbers, or of "0123abcd" strings.
std::string json_values(const Fingerprint& values, bool hex);

struct JsonStyle {
    bool hex = false;       // values as "0123abcd" strings instead of numbers
    bool with_code = false; // include the raw record status as "code"
};

// One JSON object (no line end) for a result: index, path, status, code
// (if asked), reason (when not empty), content (for done: false when the
// fingerprint has none, see has_content), and values (null unless done or
// with_code, in which case the record's values are always shown).
std::string json_result(std::size_t index, const FileResult& result, JsonStyle style);

// The object 'compare --json' prints for two fingerprints a and b.
std::string json_comparison(const std::string& a, const std::string& b, const Comparison& comparison);

// The object 'compare --json' prints when there is nothing to compare:
// status "failed", failed "a" or "b" (the fingerprint that could not be
// had; null when neither is at fault) and the reason.
std::string json_comparison_failure(const std::string& a, const std::string& b, const char* failed,
                                    const std::string& reason);

// Reads the first string field `key` of a one-line JSON object as fpbatch
// writes them (json_string's escapes undone: \u0080 to \u00ff give back the
// single byte, other escapes UTF-8; see read_json_object_line).  False when
// the line is not a complete object or has no such string field.
bool json_string_field(const std::string& line, const char* key, std::string& value);

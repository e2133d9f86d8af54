// Every JSON text fpbatch prints: a small object builder,
// and the objects of run, show and compare.  One object per line.
#pragma once

#include <cstdint>
#include <string>

#include "match/bit_errors.h"
#include "match/outcome.h"
#include "output/escape.h"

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

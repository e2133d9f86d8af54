// The JSON objects of run, show and compare, one object per line.  Objects
// are built field by field with Fields (fields.h), which also gives the CSV
// of the same record; strings are escaped by json_string (escape.h).
#pragma once

#include <cstdint>
#include <string>

#include "match/bit_errors.h"
#include "match/outcome.h"
#include "output/escape.h"
#include "output/fields.h"

// The 256 values as a JSON array of numbers, or of "0123abcd" strings.
std::string json_values(const Fingerprint& values, bool hex);

// One JSON object (no line end) for a result: result_fields (fields.h) as
// JSON.
std::string json_result(std::size_t index, const FileResult& result, JsonStyle style);

// The object 'compare --json' prints for two fingerprints a and b.
std::string json_comparison(const std::string& a, const std::string& b, const Comparison& comparison);

// The object 'compare --json' prints when there is nothing to compare:
// status "failed", failed "a" or "b" (the fingerprint that could not be
// had; null when neither is at fault) and the reason.
std::string json_comparison_failure(const std::string& a, const std::string& b, const char* failed,
                                    const std::string& reason);

// Text forms of results: JSON lines for scripts and table rows for people.
#pragma once

#include <string>

#include "outcome.h"

// s as a JSON string literal, quotes included.  Valid UTF-8 passes through;
// a byte that is not part of valid UTF-8 is taken as Latin-1 and escaped
// as \u00XX, so the output is always valid JSON.
std::string json_string(const std::string& s);

struct JsonStyle {
    bool hex = false;       // values as "0123abcd" strings instead of numbers
    bool with_code = false; // include the raw record status as "code"
};

// One JSON object (no line end) for a result: index, path, status, code
// (if asked), reason (when not empty), and values (null unless done or
// with_code, in which case the record's values are always shown).
std::string json_result(std::size_t index, const FileResult& result, JsonStyle style);

// The first words of a fingerprint as eight-digit hexadecimal, space-separated.
std::string first_words(const Fingerprint& values, int words);

// Table header and one row: index, status, first four words (or "-"), path,
// and the reason in parentheses when there is one.
std::string table_header();
std::string table_row(std::size_t index, const FileResult& result);

// One output record, field by field, written as a JSON object or as a CSV
// row from the same values: the one builder of fpbatch's JSON objects and
// CSV rows.  A command builds its records once and prints them in the form
// asked for, so the CSV has exactly the JSON's fields and each field is
// written in one place.
//
//   Fields f;
//   f.integer("row", 12).string("path", p).real("rate", 0.0123);
//   print_line(f.json());        // {"row":12,"path":"...","rate":0.012300}
//   csv_line(f.names());         // the header: row,path,rate
//   csv_line(f.cells());         // 12,...,0.012300
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "match/fingerprint.h"
#include "match/outcome.h"

class Fields {
public:
    // Text: in CSV guarded against spreadsheet formulas (csv_text_cell).
    Fields& string(const char* name, const std::string& value);
    Fields& integer(const char* name, long long value);
    Fields& real(const char* name, double value);  // six decimals, as JSON has them
    Fields& boolean(const char* name, bool value);
    Fields& null(const char* name);                // JSON null, an empty cell
    // The 256 values: a JSON array of numbers (or "0123abcd" strings with
    // hex), in CSV one cell of them separated by spaces.
    Fields& values(const char* name, const Fingerprint& values, bool hex);
    // A field the JSON leaves out that is an empty cell in CSV.
    Fields& absent(const char* name);
    // A field whose JSON is given (a list of objects, a number as text, ...)
    // and that has no CSV cell.
    Fields& json_only(const char* name, const std::string& json_value);
    // All fields of another record after these, their CSV names with
    // prefix before them.
    Fields& append(const Fields& other, const std::string& prefix = "");

    std::string json() const;                  // one object, no line end
    std::vector<std::string> names() const;    // the CSV fields' names
    std::vector<std::string> cells() const;    // the CSV fields' text

private:
    struct Field {
        std::string name, json, text;
        bool in_csv = true, in_json = true;
    };
    Fields& add(const char* name, std::string json, std::string text, bool in_csv = true);
    std::vector<Field> fields_;
};

struct JsonStyle {
    bool hex = false;       // values as "0123abcd" strings instead of numbers
    bool with_code = false; // include the raw record status as "code" (JSON only)
};

// The record of one result, as 'run' and 'show' print it: index, path,
// status, code (with_code; JSON only), reason (left out of the JSON when
// empty), content (for done: false when the fingerprint has none, see
// has_content; left out of the JSON otherwise) and values (null unless
// done or with_code, in which case the record's values are always shown).
// A field the JSON leaves out is an empty CSV cell, as is null.
Fields result_fields(std::size_t index, const FileResult& result, JsonStyle style);

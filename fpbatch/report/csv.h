// CSV as RFC 4180 has it: fields separated by commas, lines ended by CRLF,
// a field holding a comma, a double quote, CR or LF enclosed in double
// quotes with each of its double quotes doubled.  Text is UTF-8.
#pragma once

#include <string>
#include <vector>

// One field, quoted where it needs to be.
std::string csv_field(const std::string& text);

// One line of fields, CRLF included.
std::string csv_line(const std::vector<std::string>& fields);

#include "library/outcome.h"

// The CSV of 'run --csv': the fields of 'run --json' (json/json.h,
// json_result) as columns, index, path, status, reason, content and values
// (the 256 values separated by spaces), a cell empty where the JSON has no
// such field or null.
std::vector<std::string> result_csv_names();
std::vector<std::string> result_csv_cells(std::size_t index, const FileResult& result, bool hex);

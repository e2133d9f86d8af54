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

// A cell of text that comes from outside (a path, a name, a reason) as a
// spreadsheet shows it rather than runs it: one that begins with "=", "+",
// "-", "@", a tab or a CR gets a "'" before it, which the spreadsheet takes
// for "text" and does not show.  Numbers fpbatch writes itself (an offset of
// -4) are not text cells and keep their form.
std::string csv_text_cell(const std::string& text);

#include "match/outcome.h"

// The CSV of 'run --csv': the fields of 'run --json' (result_fields,
// fields.h) as columns, index, path, status, reason, content and values
// (the 256 values separated by spaces), a cell empty where the JSON has no
// such field or null.
std::vector<std::string> result_csv_names();
std::vector<std::string> result_csv_cells(std::size_t index, const FileResult& result, bool hex);

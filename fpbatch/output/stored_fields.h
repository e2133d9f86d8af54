// The fields of a stored row, as 'list', 'export' and the HTML report show
// them: the one list of what a row of the store holds.  A column added to the
// store is one entry in this list (stored_fields.cpp), with how it is
// written and, for export and import, how it is read back.
#pragma once

#include <string>
#include <vector>

#include "import/prints_jsonl.h"
#include "output/fields.h"
#include "store/store.h"

struct StoredField {
    const char* name;     // JSON key and CSV column
    const char* heading;  // for people: the HTML report's column
    bool number;          // sorts as a number (its CSV cell) in the HTML report
    // Adds the field's value for row to out.
    void (*put)(const StoredFile& row, Fields& out);
    // Takes the field's value back into row from an exported line; null for
    // the fields every result line has (path, status, reason, content,
    // values), which import reads as it reads 'run --json'.  False when the
    // value is not one this field can have (the row keeps what it had).
    bool (*take)(const OtherField& value, StoredFile& row);
    // The value for people (the table of 'list', the HTML report).
    std::string (*show)(const StoredFile& row);
    // What take accepts, for people: "44100, 48000 or null".
    const char* takes = nullptr;
};

// Every field, in the order they are printed; "values" last.
const std::vector<StoredField>& stored_fields();

// Every field of row (values as hexadecimal strings with hex); with
// library, its library after its row number (for a store of several).
Fields stored_row_fields(const StoredFile& row, bool hex, bool library = false);

// Takes every stored field an exported line carries into row; returns how
// many were taken.  A field whose value no row can have is left out (the
// row keeps what it had), and with problems given, said there, one text
// each: "\"family\" should be 44100, 48000 or null, not 12345".  Fields
// that are not stored fields are passed over.
int take_stored_fields(const std::vector<OtherField>& others, StoredFile& row,
                       std::vector<std::string>* problems = nullptr);

// A time in seconds since 1970 as "2026-12-30 14:05:00" (UTC).
std::string utc_time_text(std::int64_t seconds);

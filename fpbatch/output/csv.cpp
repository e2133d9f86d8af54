/*
 * Quotes and joins CSV fields, and takes the column names and the cells of a result from the same
 * result_fields list, so both follow its order.
 */
#include "output/csv.h"

#include "output/fields.h"

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_line(const std::vector<std::string>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    return out + "\r\n";
}

std::string csv_text_cell(const std::string& text)
{
    // Only the first character decides. Commas and quotes are left as they are, so the result
    // still has to go through csv_field or csv_line.
    if (text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos) return text;
    return "'" + text;
}

std::vector<std::string> result_csv_names() { return result_fields(0, FileResult{}, JsonStyle{}).names(); }

std::vector<std::string> result_csv_cells(std::size_t index, const FileResult& result, bool hex)
{
    return result_fields(index, result, JsonStyle{hex, false}).cells();
}

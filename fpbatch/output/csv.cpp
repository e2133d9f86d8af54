#include "output/csv.h"

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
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
    if (text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos) return text;
    return "'" + text;
}

#include "match/bit_errors.h"
#include "output/fields.h"

std::vector<std::string> result_csv_names() { return {"index", "path", "status", "reason", "content", "values"}; }

std::vector<std::string> result_csv_cells(std::size_t index, const FileResult& result, bool hex)
{
    Fields f;
    f.integer("index", static_cast<long long>(index)).string("path", result.path).string("status", outcome_word(result.outcome));
    if (result.reason.empty()) f.null("reason");
    else f.string("reason", result.reason);
    const bool done = result.outcome == Outcome::done;
    if (done) f.boolean("content", has_content(result.values)).values("values", result.values, hex);
    else f.null("content").null("values");
    return f.cells();
}

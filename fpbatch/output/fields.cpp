/*
 * Collects the fields of one record in order, each with its JSON and its CSV text already made,
 * and gives them out in either form. The typed methods format a value and pass it to add, which
 * returns the record so that calls chain. json() takes the fields marked in_json, names() and
 * cells() those marked in_csv; as these two apply the same test, header and row line up.
 * result_fields builds the record of one result from these calls.
 */
#include "output/fields.h"

#include <cstdio>

#include "output/csv.h"
#include "output/json.h"
#include "text/utf8.h"

Fields& Fields::add(const char* name, std::string json, std::string text, bool in_csv)
{
    fields_.push_back(Field{name, std::move(json), std::move(text), in_csv});
    return *this;
}

Fields& Fields::string(const char* name, const std::string& value)
{
    return add(name, json_string(value), csv_text_cell(utf8_text(value)));
}

Fields& Fields::integer(const char* name, long long value)
{
    return add(name, std::to_string(value), std::to_string(value));
}

Fields& Fields::real(const char* name, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return add(name, buf, buf);
}

Fields& Fields::boolean(const char* name, bool value)
{
    return add(name, value ? "true" : "false", value ? "true" : "false");
}

Fields& Fields::null(const char* name) { return add(name, "null", ""); }

Fields& Fields::values(const char* name, const Fingerprint& values, bool hex)
{
    std::string text;
    char buf[16];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(buf, sizeof buf, hex ? "%08x" : "%u", static_cast<unsigned>(values[i]));
        if (i) text += ' ';
        text += buf;
    }
    return add(name, json_values(values, hex), text);
}

Fields& Fields::json_only(const char* name, const std::string& json_value) { return add(name, json_value, "", false); }

Fields& Fields::absent(const char* name)
{
    // add marks the field for JSON, so the mark is taken off the one just stored.
    add(name, "", "");
    fields_.back().in_json = false;
    return *this;
}

Fields& Fields::append(const Fields& other, const std::string& prefix)
{
    // A copy, so that other keeps its names. The prefix changes the JSON name as well as the CSV
    // one.
    for (Field f : other.fields_) {
        f.name = prefix + f.name;
        fields_.push_back(std::move(f));
    }
    return *this;
}

std::string Fields::json() const
{
    std::string out = "{";
    for (const Field& f : fields_) {
        if (!f.in_json) continue;
        // Tests for text after the brace, not for the first index, because the first field may
        // have been skipped.
        if (out.size() > 1) out += ',';
        out += json_string(f.name);
        out += ':';
        out += f.json;
    }
    return out + "}";
}

std::vector<std::string> Fields::names() const
{
    std::vector<std::string> out;
    for (const Field& f : fields_)
        if (f.in_csv) out.push_back(f.name);
    return out;
}

std::vector<std::string> Fields::cells() const
{
    std::vector<std::string> out;
    for (const Field& f : fields_)
        if (f.in_csv) out.push_back(f.text);
    return out;
}

Fields result_fields(std::size_t index, const FileResult& result, JsonStyle style)
{
    Fields f;
    f.integer("index", static_cast<long long>(index)).string("path", result.path).string("status", outcome_word(result.outcome));
    // code has no CSV cell, and absent and null leave empty ones, so the columns are the same for
    // each outcome and style.
    if (style.with_code) f.json_only("code", std::to_string(result.code));
    if (result.reason.empty()) f.absent("reason");
    else f.string("reason", result.reason);
    const bool done = result.outcome == Outcome::done;
    if (done) f.boolean("content", has_content(result.values));
    else f.absent("content");
    if (done || style.with_code) f.values("values", result.values, style.hex);
    else f.null("values");
    return f;
}

// Reading what fpbatch writes as JSON with nlohmann/json, so that the tests
// check fields and their values rather than how they are spelled.  Tests
// that pin the exact bytes of an output compare its text instead.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// The JSON value of text (one object or array, with or without a line end),
// or a discarded value (is_discarded()) when text is not one JSON value.
inline nlohmann::json json_of(const std::string& text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

// Each line of text as JSON: the JSON lines that --json writes.
inline std::vector<nlohmann::json> json_lines(const std::string& text)
{
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(json_of(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// Values in the order fpbatch writes them (nlohmann::json sorts the names
// of an object; ordered_json keeps them as written).
using JsonValues = std::vector<nlohmann::ordered_json>;

namespace json_lines_detail {
inline void collect(const nlohmann::ordered_json& v, const std::string& key, JsonValues& out)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == key) out.push_back(it.value());
            collect(it.value(), key, out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) collect(e, key, out);
    }
}
} // namespace json_lines_detail

// Every value named key in the JSON lines of text, at any depth, in the
// order they are written (a query's path before the paths of its matches).
// Lines that are not JSON (a message on standard error beside the
// results) hold none.
inline JsonValues json_values(const std::string& text, const std::string& key)
{
    JsonValues out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = nlohmann::ordered_json::parse(text.substr(start, end - start), nullptr, false);
        if (!line.is_discarded()) json_lines_detail::collect(line, key, out);
        start = end + 1;
    }
    return out;
}

// The same values as text: a string as it reads, anything else as JSON.
inline std::vector<std::string> json_strings(const std::string& text, const std::string& key)
{
    std::vector<std::string> out;
    for (const auto& v : json_values(text, key)) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return out;
}

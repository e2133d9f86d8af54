#include "output/json.h"

#include <cstdio>

#include "output/escape.h"

JsonObject& JsonObject::raw(const char* key, const std::string& json_value)
{
    if (!body.empty()) body += ',';
    body += json_string(key);
    body += ':';
    body += json_value;
    return *this;
}

JsonObject& JsonObject::string(const char* key, const std::string& value)
{
    return raw(key, json_string(value));
}

JsonObject& JsonObject::integer(const char* key, long long value)
{
    return raw(key, std::to_string(value));
}

JsonObject& JsonObject::real(const char* key, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return raw(key, buf);
}

JsonObject& JsonObject::boolean(const char* key, bool value)
{
    return raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::null(const char* key)
{
    return raw(key, "null");
}

std::string JsonObject::text() const
{
    return "{" + body + "}";
}

std::string json_values(const Fingerprint& values, bool hex)
{
    std::string out = "[";
    char buf[16];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if (hex) std::snprintf(buf, sizeof buf, "\"%08x\"", static_cast<unsigned>(values[i]));
        else std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(values[i]));
        out += buf;
    }
    out += ']';
    return out;
}

std::string json_result(std::size_t index, const FileResult& result, JsonStyle style)
{
    JsonObject o;
    o.integer("index", static_cast<long long>(index))
        .string("path", result.path)
        .string("status", outcome_word(result.outcome));
    if (style.with_code) o.integer("code", result.code);
    if (!result.reason.empty()) o.string("reason", result.reason);
    if (result.outcome == Outcome::done) o.boolean("content", has_content(result.values));
    if (result.outcome == Outcome::done || style.with_code) o.raw("values", json_values(result.values, style.hex));
    else o.null("values");
    return o.text();
}

std::string json_comparison(const std::string& a, const std::string& b, const Comparison& c)
{
    const BitErrors& direct = c.direct;
    const BitErrors& best = c.best;
    JsonObject o;
    o.string("a", a)
        .string("b", b)
        .boolean("a_content", c.a_content)
        .boolean("b_content", c.b_content)
        .real("rate", error_rate(direct))
        .integer("differing", static_cast<long long>(direct.differing))
        .integer("compared", static_cast<long long>(direct.compared))
        .integer("best_offset", best.offset)
        .real("best_offset_ms", best.offset * SUB_FINGERPRINT_MS)
        .real("best_rate", error_rate(best))
        .integer("best_differing", static_cast<long long>(best.differing))
        .integer("best_compared", static_cast<long long>(best.compared))
        .string("verdict", c.verdict)
        .string("status", "compared");
    return o.text();
}

std::string json_comparison_failure(const std::string& a, const std::string& b, const char* failed,
                                    const std::string& reason)
{
    JsonObject o;
    o.string("a", a).string("b", b).string("status", "failed");
    if (failed) o.string("failed", failed);
    else o.null("failed");
    o.string("reason", reason);
    return o.text();
}

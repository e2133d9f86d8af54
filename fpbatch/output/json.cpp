/*
 * Formats fingerprint values, results and comparisons as JSON text. The array of values is put
 * together here by hand, while each object is filled in a Fields and turned into text by its
 * json().
 */
#include "output/json.h"

#include <cstdio>

#include "output/escape.h"

std::string json_values(const Fingerprint& values, bool hex)
{
    std::string out = "[";
    // Holds the longest value of either form: two quotes, eight hex digits and the closing zero
    // take 11 bytes, as do ten decimal digits and the zero.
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
    return result_fields(index, result, style).json();
}

std::string json_comparison(const std::string& a, const std::string& b, const Comparison& c)
{
    const BitErrors& direct = c.direct;
    const BitErrors& best = c.best;
    Fields o;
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
    return o.json();
}

std::string json_comparison_failure(const std::string& a, const std::string& b, const char* failed,
                                    const std::string& reason)
{
    Fields o;
    o.string("a", a).string("b", b).string("status", "failed");
    // A null pointer still writes the key, so a reader finds "failed" in each of these objects and
    // sees from its null that neither fingerprint was at fault.
    if (failed) o.string("failed", failed);
    else o.null("failed");
    o.string("reason", reason);
    return o.json();
}

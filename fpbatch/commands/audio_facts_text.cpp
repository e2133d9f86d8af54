#include "commands/audio_facts_text.h"

#include <cstdio>

#include "output/text.h"

bool lengths_differ(const AudioFacts& a, const AudioFacts& b)
{
    if (a.duration_ms < 0 || b.duration_ms < 0) return false;
    const std::int64_t d = a.duration_ms > b.duration_ms ? a.duration_ms - b.duration_ms : b.duration_ms - a.duration_ms;
    return d > LENGTH_TOLERANCE_MS;
}

std::string facts_text(const AudioFacts& f)
{
    char duration[24] = "?", rate[24] = "?", channels[16] = "?", bit_rate[24] = "?";
    if (f.duration_ms >= 0) std::snprintf(duration, sizeof duration, "%.1f s", static_cast<double>(f.duration_ms) / 1000);
    if (f.sample_rate > 0) std::snprintf(rate, sizeof rate, "%d Hz", f.sample_rate);
    if (f.channels > 0) std::snprintf(channels, sizeof channels, "%d ch", f.channels);
    if (f.bit_rate > 0)
        std::snprintf(bit_rate, sizeof bit_rate, "%lld kbit/s", static_cast<long long>((f.bit_rate + 500) / 1000));
    const std::string codec = f.codec.empty() ? "?" : visible_text(f.codec);
    char out[224];
    std::snprintf(out, sizeof out, "%9s  %-10s  %8s  %4s  %12s", duration, codec.c_str(), rate, channels, bit_rate);
    return out;
}

void add_facts_fields(Fields& o, const AudioFacts& f)
{
    if (f.duration_ms >= 0) o.integer("duration_ms", f.duration_ms);
    else o.null("duration_ms");
    if (!f.codec.empty()) o.string("codec", f.codec);
    else o.null("codec");
    if (f.bit_rate > 0) o.integer("bit_rate", f.bit_rate);
    else o.null("bit_rate");
    if (f.channels > 0) o.integer("channels", f.channels);
    else o.null("channels");
    if (f.sample_rate > 0) o.integer("sample_rate", f.sample_rate);
    else o.null("sample_rate");
}

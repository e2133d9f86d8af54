/*
 * Turns the facts known about an audio file into text for people and into JSON fields. facts_texts
 * makes the five values once, and both the table cells and the aligned one-line form are built
 * from them. A fact that is not known shows as "?" in text and as null in JSON. Codec and tags go
 * through visible_text for people, while the JSON fields get them unchanged.
 */
#include "commands/audio_facts_text.h"

#include <cstdio>
#include <utility>

#include "output/text.h"

bool lengths_differ(const AudioFacts& a, const AudioFacts& b)
{
    // A negative length means unknown, and an unknown length is never reported as different.
    if (a.duration_ms < 0 || b.duration_ms < 0) return false;
    const std::int64_t d = a.duration_ms > b.duration_ms ? a.duration_ms - b.duration_ms : b.duration_ms - a.duration_ms;
    return d > LENGTH_TOLERANCE_MS;
}

namespace {

// The facts' numbers, units after them where units is true.
std::vector<std::string> facts_texts(const AudioFacts& f, bool units)
{
    // Each buffer starts as "?" and is overwritten only when the fact is known. A duration of 0
    // counts as known, whereas 0 for the rates or channels does not.
    char duration[24] = "?", rate[24] = "?", channels[16] = "?", bit_rate[24] = "?";
    if (f.duration_ms >= 0)
        std::snprintf(duration, sizeof duration, units ? "%.1f s" : "%.1f", static_cast<double>(f.duration_ms) / 1000);
    if (f.sample_rate > 0) std::snprintf(rate, sizeof rate, units ? "%d Hz" : "%d", f.sample_rate);
    if (f.channels > 0) std::snprintf(channels, sizeof channels, units ? "%d ch" : "%d", f.channels);
    // Adding 500 rounds to the nearest kbit/s: 127600 gives 128, where plain division would give
    // 127.
    if (f.bit_rate > 0)
        std::snprintf(bit_rate, sizeof bit_rate, units ? "%lld kbit/s" : "%lld", static_cast<long long>((f.bit_rate + 500) / 1000));
    return {duration, f.codec.empty() ? "?" : visible_text(f.codec), rate, channels, bit_rate};
}

} // namespace

std::vector<std::string> facts_cells(const AudioFacts& f) { return facts_texts(f, false); }

// The order must stay that of the values facts_texts returns, or headings and cells no longer line
// up.
std::vector<std::string> facts_headings() { return {"seconds", "codec", "Hz", "ch", "kbit/s"}; }

std::string facts_text(const AudioFacts& f)
{
    const std::vector<std::string> c = facts_texts(f, true);
    char out[224];
    // The widths are minimums: a longer value pushes the columns after it to the right, and
    // snprintf cuts the line at 223 bytes.
    std::snprintf(out, sizeof out, "%9s  %-10s  %8s  %4s  %12s", c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str(),
                  c[4].c_str());
    return out;
}

// Every key is written each time, with null for an unknown value, so a reader can count on the
// same set of fields.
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
    for (const auto& [name, tag] : {std::pair<const char*, const std::string*>{"artist", &f.artist},
                                    {"title", &f.title},
                                    {"album", &f.album}}) {
        if (tag->empty()) o.null(name);
        else o.string(name, *tag);
    }
    if (f.track > 0) o.integer("track", f.track);
    else o.null("track");
    if (f.decodable_ms >= 0) o.integer("decodable_ms", f.decodable_ms);
    else o.null("decodable_ms");
    o.boolean("damaged", facts_damaged(f));
}

namespace {

// The first `most` characters of UTF-8 text, with "…" where it was cut.
std::string shortened(const std::string& text, std::size_t most)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (binary 10xxxxxx) are not counted, so a cut falls only at the start
        // of a character. With most at 3, "abcd" becomes "abc…" and "abc" stays whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == most) return text.substr(0, i) + "\u2026";
    }
    return text;
}

} // namespace

std::string tags_text(const AudioFacts& f)
{
    const std::string artist = shortened(f.artist, TAG_TEXT_CHARACTERS), title = shortened(f.title, TAG_TEXT_CHARACTERS);
    // Escaping comes after shortening, so the limit counts the tag's own characters and no \xNN is
    // cut in half.
    if (!artist.empty() && !title.empty()) return visible_text(artist + " \u2013 " + title);
    return visible_text(artist.empty() ? title : artist);
}

std::string damage_text(const AudioFacts& f)
{
    // An empty result means there is no damage to report.
    if (!facts_damaged(f)) return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "damaged: ends at %.1f s of %.1f s", static_cast<double>(f.decodable_ms) / 1000,
                  static_cast<double>(f.duration_ms) / 1000);
    return buf;
}

/*
 * Converts stored rows to the fields of an exported line and back, driven by one table. An entry
 * of FIELDS names a field and holds functions that write it into a Fields, take it from a parsed
 * value and give it as text. stored_row_fields walks the table to write a row, and
 * take_stored_fields matches incoming keys against it to fill one in. Unknown values are -1, 0 or
 * an empty text in the row, depending on the field, and mostly null in the export; the take
 * functions turn null back into the same marker.
 */
#include "output/stored_fields.h"

#include <cstdio>

#include "match/bit_errors.h"
#include "store/rows.h"

namespace {

// A whole number of an exported line: digits, or null for "unknown" (-1).
bool take_count(const OtherField& v, std::int64_t& out)
{
    if (v.kind == OtherField::null) {
        out = -1;
        return true;
    }
    // whole is false for negative and fractional numbers, and the bound keeps the cast below
    // within the signed range. A refused value leaves out untouched.
    if (v.kind != OtherField::number || !v.whole || v.value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(v.value);
    return true;
}

void put_count(Fields& out, const char* name, std::int64_t v)
{
    // Treats any negative number as unknown, not just the -1 that take_count stores.
    if (v < 0) out.null(name);
    else out.integer(name, v);
}

std::string count_text(std::int64_t v) { return v < 0 ? "" : std::to_string(v); }

static_assert(STORE_MAX_CODEC_BYTES == 31, "the codec field's text names the longest name");

// A tag: its text, or null for none; back from a text a row may hold
// (stored_tag_ok) or null.
void put_tag(Fields& out, const char* name, const std::string& tag)
{
    // The row does not tell an empty tag from a missing one: both are written as null, and
    // take_tag turns null back into the empty text.
    if (tag.empty()) out.null(name);
    else out.string(name, tag);
}

bool take_tag(const OtherField& v, std::string& tag)
{
    if (v.kind == OtherField::null) {
        tag.clear();
        return true;
    }
    if (v.kind != OtherField::string || !stored_tag_ok(v.text)) return false;
    tag = v.text;
    return true;
}

constexpr const char TAG_TAKES[] = "a text of up to 255 bytes without control characters or null";
// TAG_TAKES and the text of the track field spell these bounds out in words, so the build stops
// when a constant changes without them.
static_assert(STORE_MAX_TAG_BYTES == 255 && STORE_MAX_TRACK == 99999, "the tag fields' texts name the bounds");

// A null take function marks a field that is exported but never read back: row, path, status,
// reason and content. "row" has to stay first, because stored_row_fields places the library name
// after the front entry. The text after the functions completes the sentence "should be ..." in a
// problem report.
const std::vector<StoredField> FIELDS = {
    {"row", "row", true, [](const StoredFile& r, Fields& f) { f.integer("row", r.id); }, nullptr,
     [](const StoredFile& r) { return "@" + std::to_string(r.id); }},
    {"path", "path", false, [](const StoredFile& r, Fields& f) { f.string("path", r.path); }, nullptr,
     [](const StoredFile& r) { return r.path; }},
    {"status", "status", false, [](const StoredFile& r, Fields& f) { f.string("status", outcome_word(r.status)); }, nullptr,
     [](const StoredFile& r) { return std::string(outcome_word(r.status)); }},
    {"reason", "reason", false,
     [](const StoredFile& r, Fields& f) {
         if (r.reason.empty()) f.absent("reason");
         else f.string("reason", r.reason);
     },
     nullptr, [](const StoredFile& r) { return r.reason; }},
    {"size", "bytes", true, [](const StoredFile& r, Fields& f) { put_count(f, "size", r.size); },
     [](const OtherField& v, StoredFile& r) { return take_count(v, r.size); },
     [](const StoredFile& r) { return count_text(r.size); }, "a whole number of bytes (0 or more) or null"},
    {"mtime_ns", "modified", true,
     [](const StoredFile& r, Fields& f) { put_count(f, "mtime_ns", r.mtime_ns); },
     [](const OtherField& v, StoredFile& r) { return take_count(v, r.mtime_ns); },
     [](const StoredFile& r) { return r.mtime_ns < 0 ? std::string() : utc_time_text(r.mtime_ns / 1000000000); },
     "a whole number of nanoseconds since 1970 (0 or more) or null"},
    {"family", "analysed at", true,
     [](const StoredFile& r, Fields& f) {
         if (r.rate_family) f.integer("family", r.rate_family);
         else f.null("family");
     },
     [](const OtherField& v, StoredFile& r) {
         std::int64_t n = 0;
         // Null arrives from take_count as -1 and must pass this test; the next line stores it as
         // 0, the row's marker for an unknown family.
         if (!take_count(v, n) || (n != -1 && n != 44100 && n != 48000)) return false;
         r.rate_family = n < 0 ? 0 : static_cast<int>(n);
         return true;
     },
     [](const StoredFile& r) { return r.rate_family ? std::to_string(r.rate_family) + " Hz" : std::string(); },
     "44100, 48000 or null"},
    {"fingerprinted_at", "fingerprinted", true,
     [](const StoredFile& r, Fields& f) { f.integer("fingerprinted_at", r.fingerprinted_at); },
     [](const OtherField& v, StoredFile& r) {
         std::int64_t n = 0;
         // take_count gives -1 for null, so this test refuses null: unlike the other numbers, this
         // time has to be known.
         if (!take_count(v, n) || n < 0) return false;
         r.fingerprinted_at = n;
         return true;
     },
     [](const StoredFile& r) { return utc_time_text(r.fingerprinted_at); },
     "a whole number of seconds since 1970 (0 or more)"},
    {"duration_ms", "duration", true, [](const StoredFile& r, Fields& f) { put_count(f, "duration_ms", r.facts.duration_ms); },
     [](const OtherField& v, StoredFile& r) { return take_count(v, r.facts.duration_ms); },
     [](const StoredFile& r) {
         // An unknown duration gives an empty text; otherwise 215300 ms gives "215.3 s".
         if (r.facts.duration_ms < 0) return std::string();
         char buf[32];
         std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(r.facts.duration_ms) / 1000.0);
         return std::string(buf);
     },
     "a whole number of milliseconds (0 or more) or null"},
    {"codec", "format", false,
     [](const StoredFile& r, Fields& f) {
         if (r.facts.codec.empty()) f.null("codec");
         else f.string("codec", r.facts.codec);
     },
     [](const OtherField& v, StoredFile& r) {
         if (v.kind == OtherField::null) {
             r.facts.codec.clear();
             return true;
         }
         // Checked before anything is assigned, so a refused name leaves the row's codec as it
         // was.
         if (v.kind != OtherField::string || !stored_codec_ok(v.text)) return false;
         r.facts.codec = v.text;
         return true;
     },
     [](const StoredFile& r) { return r.facts.codec; },
     "a name of at most 31 letters, digits, '_', '.' and '-', or null"},
    {"bit_rate", "bit rate", true, [](const StoredFile& r, Fields& f) { put_count(f, "bit_rate", r.facts.bit_rate); },
     [](const OtherField& v, StoredFile& r) { return take_count(v, r.facts.bit_rate); },
     [](const StoredFile& r) { return r.facts.bit_rate < 0 ? std::string() : std::to_string(r.facts.bit_rate / 1000) + " kbit/s"; },
     "a whole number of bits per second (0 or more) or null"},
    {"channels", "channels", true,
     [](const StoredFile& r, Fields& f) {
         if (r.facts.channels > 0) f.integer("channels", r.facts.channels);
         else f.null("channels");
     },
     [](const OtherField& v, StoredFile& r) {
         std::int64_t n = 0;
         // The limit also makes the cast to int below lossless. Null and 0 both end up as 0, so a
         // 0 that is read in comes out as null in the next export.
         if (!take_count(v, n) || n > 64) return false;
         r.facts.channels = n < 0 ? 0 : static_cast<int>(n);
         return true;
     },
     [](const StoredFile& r) { return r.facts.channels > 0 ? std::to_string(r.facts.channels) : std::string(); },
     "a whole number from 0 to 64 or null"},
    {"sample_rate", "sample rate", true,
     [](const StoredFile& r, Fields& f) {
         if (r.facts.sample_rate > 0) f.integer("sample_rate", r.facts.sample_rate);
         else f.null("sample_rate");
     },
     [](const OtherField& v, StoredFile& r) {
         std::int64_t n = 0;
         // As with the channels, the upper limit keeps the value within an int, and null is stored
         // as 0.
         if (!take_count(v, n) || n > 10000000) return false;
         r.facts.sample_rate = n < 0 ? 0 : static_cast<int>(n);
         return true;
     },
     [](const StoredFile& r) { return r.facts.sample_rate > 0 ? std::to_string(r.facts.sample_rate) + " Hz" : std::string(); },
     "a whole number of samples per second from 0 to 10000000 or null"},
    {"artist", "artist", false, [](const StoredFile& r, Fields& f) { put_tag(f, "artist", r.facts.artist); },
     [](const OtherField& v, StoredFile& r) { return take_tag(v, r.facts.artist); },
     [](const StoredFile& r) { return r.facts.artist; }, TAG_TAKES},
    {"title", "title", false, [](const StoredFile& r, Fields& f) { put_tag(f, "title", r.facts.title); },
     [](const OtherField& v, StoredFile& r) { return take_tag(v, r.facts.title); },
     [](const StoredFile& r) { return r.facts.title; }, TAG_TAKES},
    {"album", "album", false, [](const StoredFile& r, Fields& f) { put_tag(f, "album", r.facts.album); },
     [](const OtherField& v, StoredFile& r) { return take_tag(v, r.facts.album); },
     [](const StoredFile& r) { return r.facts.album; }, TAG_TAKES},
    {"track", "track", true,
     [](const StoredFile& r, Fields& f) {
         if (r.facts.track > 0) f.integer("track", r.facts.track);
         else f.null("track");
     },
     [](const OtherField& v, StoredFile& r) {
         std::int64_t n = 0;
         // Zero is refused here although the row uses 0 for "no track": an exported line has to
         // say null for that, which reaches this point as -1 and is stored as 0.
         if (!take_count(v, n) || n == 0 || n > STORE_MAX_TRACK) return false;
         r.facts.track = n < 0 ? 0 : static_cast<int>(n);
         return true;
     },
     [](const StoredFile& r) { return r.facts.track > 0 ? std::to_string(r.facts.track) : std::string(); },
     "a whole number from 1 to 99999 or null"},
    {"decodable_ms", "decodes to", true,
     [](const StoredFile& r, Fields& f) { put_count(f, "decodable_ms", r.facts.decodable_ms); },
     [](const OtherField& v, StoredFile& r) { return take_count(v, r.facts.decodable_ms); },
     [](const StoredFile& r) {
         if (r.facts.decodable_ms < 0) return std::string();
         char buf[48];
         // The length that can be decoded, with a mark when facts_damaged finds the row's facts to
         // show damage: "93.5 s (damaged)".
         std::snprintf(buf, sizeof buf, "%.1f s%s", static_cast<double>(r.facts.decodable_ms) / 1000.0,
                       facts_damaged(r.facts) ? " (damaged)" : "");
         return std::string(buf);
     },
     "a whole number of milliseconds (0 or more) or null"},
    {"missing", "missing", false, [](const StoredFile& r, Fields& f) { f.boolean("missing", r.missing); },
     [](const OtherField& v, StoredFile& r) {
         // Null is not accepted here, since the row has no marker for an unknown state.
         if (v.kind != OtherField::boolean) return false;
         r.missing = v.value != 0;
         return true;
     },
     [](const StoredFile& r) { return r.missing ? std::string("missing") : std::string(); }, "true or false"},
    {"content", "content", false,
     [](const StoredFile& r, Fields& f) {
         // Worked out from the words each time instead of being stored, which is why there is
         // nothing to take back. It has a meaning only for a row with status done.
         if (r.status == Outcome::done) f.boolean("content", has_content(r.words));
         else f.absent("content");
     },
     nullptr,
     [](const StoredFile& r) {
         return r.status != Outcome::done ? std::string() : has_content(r.words) ? "yes" : "no (silent or constant)";
     }},
};

} // namespace

// Hands out the table itself, not a copy, so references to its entries stay good while the program
// runs.
const std::vector<StoredField>& stored_fields() { return FIELDS; }

Fields stored_row_fields(const StoredFile& row, bool hex, bool library)
{
    Fields f;
    for (const StoredField& field : FIELDS) {
        field.put(row, f);
        // Comparing addresses picks out the first entry without looking at its name, so the
        // library is added right after the row number.
        if (library && &field == &FIELDS.front()) f.string("library", row.library);
    }
    // Only a finished row has words worth writing; for any other status the key is kept with null.
    if (row.status == Outcome::done) f.values("values", row.words, hex);
    else f.null("values");
    return f;
}

namespace {

// A value of an exported line as a problem names it: a whole number as it
// is, other numbers and texts by what they are.
std::string value_text(const OtherField& v)
{
    switch (v.kind) {
    case OtherField::null: return "null";
    case OtherField::boolean: return v.value ? "true" : "false";
    case OtherField::number:
        // Numbers that do not fit the whole-number form are described, since v.value is not used
        // for them.
        return v.whole ? std::to_string(v.value) : "a negative, fractional or too large number";
    case OtherField::string:
        // Quotes texts of up to 40 bytes and gives just the size of longer ones, so that a problem
        // stays a short line.
        if (v.text.size() <= 40) return "the text \"" + v.text + "\"";
        return "a text of " + std::to_string(v.text.size()) + " bytes";
    }
    return "";
}

} // namespace

// Returns how many values were accepted. Keys without a matching field, or with one that cannot be
// read back, are passed over silently; a refused value leaves the row as it was and is described
// in problems unless that is null. If a key occurs twice, each accepted value counts and the later
// one stays.
int take_stored_fields(const std::vector<OtherField>& others, StoredFile& row, std::vector<std::string>* problems)
{
    int taken = 0;
    for (const OtherField& v : others)
        for (const StoredField& field : FIELDS) {
            if (!field.take || v.key != field.name) continue;
            if (field.take(v, row)) ++taken;
            else if (problems)
                problems->push_back("\"" + v.key + "\" should be " + field.takes + ", not " + value_text(v));
        }
    return taken;
}

std::string utc_time_text(std::int64_t seconds)
{
    // Civil date from days since 1970 (proleptic Gregorian), without the C
    // library's time zone machinery.
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a step back: -1 second gives day 0
    // and rest -1, which becomes day -1 and 86399, or 1969-12-31 23:59:59.
    if (rest < 0) rest += 86400, --days;
    // Counts days from 1 March of year 0 instead of from 1970. With years starting in March, the
    // leap day comes last and does not shift the months before it.
    const std::int64_t z = days + 719468;
    // The Gregorian calendar repeats every 400 years, or 146097 days. The correction for negative
    // z makes the division round down, so doe always lies within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year within the cycle: the terms remove the leap days, so that what remains divides
    // evenly into years of 365 days.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // The day of the year, counted from 1 March as 0. For 1 January 1970, z is 719468, era 4, doe
    // 135080 and yoe 369, which gives 306 here.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March on repeat a pattern of 153 days in five months, which this formula and the
    // next invert. Day 306 gives mp 10 and d = 306 - 306 + 1 = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Turns months counted from March into calendar months: 0 to 9 become March to December, 10
    // and 11 January and February.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they get one added:
    // 369 + 1600 + 1 = 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

/*
 * These functions hold a row to the bounds of the row contract on both ways through a store. On
 * the way in, row_storable turns away a bad path or codec name, while stored_facts and
 * stored_reason bend the other values into range. On the way out, read_row_fault tests raw column
 * values against the same limits and names the first one broken. The predicates for path, codec
 * and tag serve both ways, so a bound changed in one of them changes for writing and reading
 * together.
 */
#include "store/rows.h"

#include <algorithm>

bool stored_codec_ok(std::string_view codec)
{
    if (codec.size() > STORE_MAX_CODEC_BYTES) return false;
    for (const char c : codec)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

bool stored_tag_ok(std::string_view tag)
{
    if (tag.size() > STORE_MAX_TAG_BYTES) return false;
    // Each turn takes one whole character: i moves by 1 for ASCII and by n for a sequence of n
    // bytes.
    for (std::size_t i = 0; i < tag.size();) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > tag.size()) return false;
        // The mask keeps the payload bits of the lead byte, 0x1F for n = 2. The bytes C3 A9 give
        // 3, then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(tag[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = code << 6 | (d & 0x3F);
        }
        // The least code that needs n bytes, so that an overlong form is refused: E0 80 80 decodes
        // to 0, below 0x800.
        static const std::uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < LEAST[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0))
            return false;
        i += n;
    }
    return true;
}

bool facts_damaged(const AudioFacts& facts)
{
    // A duration of 180000 with the audio ending at 178999 is damaged (179999 < 180000); ending at
    // 179000 it still counts as whole.
    return facts.decodable_ms >= 0 && facts.duration_ms > 0 && facts.decodable_ms + DAMAGE_SLACK_MS < facts.duration_ms;
}

bool stored_path_ok(std::string_view path)
{
    return !path.empty() && path.size() <= STORE_MAX_PATH_BYTES && path.find('\0') == std::string_view::npos;
}

bool row_storable(const StoredFile& row)
{
    return stored_path_ok(row.path) && stored_codec_ok(row.facts.codec);
}

AudioFacts stored_facts(const AudioFacts& facts)
{
    AudioFacts f = facts;
    if (f.duration_ms < -1) f.duration_ms = -1;
    if (f.bit_rate < -1) f.bit_rate = -1;
    if (f.channels < 0 || f.channels > STORE_MAX_CHANNELS) f.channels = 0;
    if (f.sample_rate < 0 || f.sample_rate > STORE_MAX_SAMPLE_RATE) f.sample_rate = 0;
    if (f.decodable_ms < -1) f.decodable_ms = -1;
    if (f.track < 0 || f.track > STORE_MAX_TRACK) f.track = 0;
    for (std::string* tag : {&f.artist, &f.title, &f.album})
        if (!stored_tag_ok(*tag)) tag->clear();
    return f;
}

std::string_view stored_reason(const std::string& reason)
{
    // The result is a view into reason, so reason must outlive it.
    return std::string_view(reason).substr(0, std::min(reason.size(), STORE_MAX_REASON_BYTES));
}

std::string read_row_fault(const ReadValues& row)
{
    if (row.path.empty() || row.path.size() > STORE_MAX_PATH_BYTES)
        return "its path is empty or longer than " + std::to_string(STORE_MAX_PATH_BYTES) + " bytes";
    if (row.path.find('\0') != std::string_view::npos) return "its path holds a NUL byte";
    if (row.status != STORED_DONE && row.status != STORED_FAILED) return "its status is " + std::to_string(row.status);
    if (row.duration_ms < -1 || !stored_codec_ok(row.codec) || row.bit_rate < -1 || row.channels < 0 ||
        row.channels > STORE_MAX_CHANNELS || row.sample_rate < 0 || row.sample_rate > STORE_MAX_SAMPLE_RATE)
        return "its facts of the audio are out of range";
    if (row.decodable_ms < -1 || row.track < 0 || row.track > STORE_MAX_TRACK || !stored_tag_ok(row.artist) ||
        !stored_tag_ok(row.title) || !stored_tag_ok(row.album))
        return "its tags or decodable length are out of range";
    if (row.missing != 0 && row.missing != 1) return "its missing mark is " + std::to_string(row.missing);
    // Only a done row needs its words; a failed row passes without them.
    if (row.status == STORED_DONE && !row.has_words) return "done, but no fingerprint";
    return "";
}

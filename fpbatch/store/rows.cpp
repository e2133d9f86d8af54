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
    return f;
}

std::string_view stored_reason(const std::string& reason)
{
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
    if (row.missing != 0 && row.missing != 1) return "its missing mark is " + std::to_string(row.missing);
    if (row.status == STORED_DONE && !row.has_words) return "done, but no fingerprint";
    return "";
}

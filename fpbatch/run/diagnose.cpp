#include "run/diagnose.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "decoder/frames_read.h"
#include "fingerprint/analysed_rates.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "run/batch_records.h"
#include "run/paths.h"

namespace {

constexpr std::int64_t FRAMES_NEEDED = FRAMES_PER_256_VALUES;

// Seconds with the given decimals, rounded down, so that audio just short
// of what is needed never reads as enough.
std::string seconds(double s, int decimals)
{
    const double scale = decimals == 1 ? 10.0 : 100.0;
    s = static_cast<double>(static_cast<long long>(s * scale)) / scale;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f s", decimals, s);
    return buf;
}

std::string rate_list()
{
    std::string out;
    for (int i = 0; i < ANALYSED_RATE_COUNT; ++i) {
        if (i) out += i + 1 == ANALYSED_RATE_COUNT ? " or " : ", ";
        out += std::to_string(ANALYSED_RATES[i]);
    }
    return out + " Hz";
}

// The kind of audio file the first bytes of a file announce, with its
// article ("a WAV"), or null.  A
// file that starts like one but does not open is damaged or cut short (a
// copy that broke off, a download that did not finish).
const char* announced_kind(const unsigned char* b, std::size_t n)
{
    auto at = [&](std::size_t offset, const char* magic) {
        const std::size_t len = std::char_traits<char>::length(magic);
        return n >= offset + len && std::memcmp(b + offset, magic, len) == 0;
    };
    static const unsigned char ASF[] = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11};
    static const unsigned char EBML[] = {0x1a, 0x45, 0xdf, 0xa3};
    if (at(0, "RIFF") && at(8, "WAVE")) return "a WAV";
    if (at(0, "RF64") || at(0, "BW64")) return "a WAV";
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "an AIFF";
    if (at(0, "fLaC")) return "a FLAC";
    if (at(0, "OggS")) return "an Ogg";
    if (at(0, "ID3")) return "an MP3";
    if (at(4, "ftyp")) return "an MP4";
    if (at(0, "MAC ")) return "a Monkey's Audio";
    if (at(0, "wvpk")) return "a WavPack";
    if (at(0, "MPCK") || at(0, "MP+")) return "a Musepack";
    if (at(0, "caff")) return "a CAF";
    if (n >= sizeof ASF && std::memcmp(b, ASF, sizeof ASF) == 0) return "a WMA";
    if (n >= sizeof EBML && std::memcmp(b, EBML, sizeof EBML) == 0) return "a Matroska";
    // An MPEG audio frame header: 11 set sync bits, a layer that is not 0.
    if (n >= 2 && b[0] == 0xff && (b[1] & 0xe0) == 0xe0 && (b[1] & 0x06) != 0) return "an MPEG audio";
    // ADTS (AAC): 12 sync bits, layer 0.
    if (n >= 2 && b[0] == 0xff && (b[1] & 0xf6) == 0xf0) return "an AAC";
    return nullptr;
}

// Why a file the plugin does not open cannot be read: empty, damaged or cut
// short (it starts like an audio file), or in no form the plugin reads.
std::string unopened_reason(const char* path)
{
    unsigned char head[16];
    std::size_t n = 0;
    if (std::FILE* f = std::fopen(path, "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
        if (n == 0) return "empty file";
    }
    if (const char* kind = announced_kind(head, n))
        return std::string("damaged or truncated: it starts like ") + kind + " file, but the decoder plugin cannot open it";
    return "no audio stream, or not in a format the decoder plugin reads";
}

} // namespace

std::string diagnose_file(const SynReader& reader, const char* path)
{
#ifdef _WIN32
    if (is_windows_device_name(path)) return DEVICE_NAME_REASON;
#endif
    switch (path_kind(path)) {
    case PathKind::missing: return "no such file";
    case PathKind::folder: return "not a regular file: a folder";
    case PathKind::other: return "not a regular file: a device, pipe or socket";
    case PathKind::inaccessible: return "cannot be looked at: permission denied";
    case PathKind::regular: break;
    }
    std::string problem = open_problem(path);
    if (!problem.empty()) return "cannot be read: " + problem;

    if (reader.open(path, 35000) < 0) {
        reader.close();
        return unopened_reason(path);
    }
    std::int32_t rate = 44100, channels = 2, bits = 16;
    reader.get_format(&rate, &channels, &bits);
    if (channels < 1) {
        reader.close();
        return "the decoder plugin reports " + std::to_string(channels) + " channels";
    }
    const std::int64_t bytes_needed = FRAMES_NEEDED * channels * 2;
    if (bytes_needed > 0x7fffffff) {
        reader.close();
        return std::to_string(channels) + " channels: too many to read";
    }
    if (!is_analysed_rate(rate)) {
        reader.close();
        return "sample rate " + std::to_string(rate) + " Hz; the fingerprint needs " + rate_list();
    }
    // Reads what the worker reads, without keeping it.
    std::vector<unsigned char> buf(65536);
    std::int64_t got = 0;
    bool failed = false;
    while (got < bytes_needed) {
        std::int64_t left = bytes_needed - got;
        auto wanted = static_cast<std::int32_t>(left < 65536 ? left : 65536);
        std::int32_t n = reader.read(buf.data(), wanted);
        if (n < 0 || n > wanted) {
            failed = true;
            break;
        }
        if (n == 0) break;
        got += n;
    }
    reader.close();
    const double have = static_cast<double>(got / (channels * 2)) / rate;
    const double need = static_cast<double>(FRAMES_NEEDED) / rate;
    if (failed) return "the decoder plugin failed after " + seconds(have, 1) + " of audio";
    if (got < bytes_needed) return "too short: " + seconds(have, 1) + " of audio, " + seconds(need + 0.005, 2) + " needed";
    return "it decodes here, but the worker failed it (for example it could not write its exchange file)";
}

int diagnose_main(const char* plugin_arg, const char* batch_arg)
{
    // The arguments came through the Unicode command line: back to the
    // system's encoding, in which fpbatch wrote them.
    const std::string plugin = system_form(plugin_arg), batch_path = system_form(batch_arg);
    Batch batch;
    if (load_batch_file(batch_path.c_str(), batch) != LoadResult::loaded) return 3;
    void* library = library_load(plugin.c_str());
    auto get = library ? reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT)) : nullptr;
    const SynReader* reader = get ? get() : nullptr;
    if (!reader || !reader->open || !reader->read || !reader->get_format || !reader->close) {
        release_batch(batch);
        return 3;
    }
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        std::string reason = diagnose_file(*reader, record_path(batch.records[i]).c_str());
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';
        std::printf("%s\n", reason.c_str());
        std::fflush(stdout);
    }
    release_batch(batch);
    // The plugin stays loaded: its threads, if any, end with the process.
    return 0;
}

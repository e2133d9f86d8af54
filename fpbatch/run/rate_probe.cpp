/*
 * Holds both ends of a probe: probe_files starts this same program as a child for each part of the
 * paths, and rates_main, in that child, asks the plugin about each file and prints a line. The two
 * sides meet in a batch file, an output file and the line format of probe_line and
 * parse_probe_line, which must change together. Lines carry no path, so a result belongs to its
 * file by position alone. A step that fails leaves entries at their unknown defaults and raises no
 * error.
 */
#include "run/rate_probe.h"

#include <cstdio>
#include <sstream>

#include "batch/batch_file.h"
#include "batch/worker_files.h"
#include "decoder/stream_facts.h"
#include "decoder/syn_reader.h"
#include "fingerprint/analysed_rates.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/batch_records.h"
#include "run/paths.h"
#include "run/short_names.h"
#include "run/temp_folders.h"

namespace {

// Time for the child: plugin loading, then one open per file.
constexpr std::uint32_t PROBE_BASE_MS = 10000;
constexpr std::uint32_t PROBE_MS_PER_FILE = 2000;

} // namespace

int rate_family_of(std::int32_t rate)
{
    // Rates outside the analysed set leave here, so the remainder test below only has to tell two
    // families apart: 22050 % 11025 is 0 and gives 44100, while 8000 leaves a remainder and gives
    // 48000.
    if (!is_analysed_rate(rate)) return 0;
    return rate % 11025 == 0 ? 44100 : 48000;
}

namespace {

// The codec name as a row keeps it.
std::string kept_codec(const char* name)
{
    std::string out;
    // A name that is too long is cut at the limit, but one byte outside the set drops the whole
    // name, since a space in it would shift every later word of the line.
    for (const char* p = name; *p && out.size() < STORE_MAX_CODEC_BYTES; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
            c == '-')
            out += c;
        else
            return "";
    }
    // A lone "-" is the line's mark for no codec, so it cannot also be kept as a name.
    return out == "-" ? "" : out;
}

// A tag as one word of the line: "-" for none, else its bytes with space,
// '%', '-' at its start and control bytes as %XX.
std::string tag_word(const std::string& tag)
{
    if (tag.empty()) return "-";
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        // The reader splits the line at white space, so "A B" must travel as "A%20B", and a
        // newline as "%0A" or it would end the line early. A leading '-' is escaped so that the
        // tag "-" becomes "%2D" and differs from no tag. Bytes from 0x80 up pass unchanged.
        if (c <= 0x20 || c == '%' || c == 0x7f || (i == 0 && c == '-')) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The tag of a word of the line; empty for "-" or for anything a row may
// not hold (stored_tag_ok).
std::string word_tag(const std::string& word)
{
    if (word == "-") return "";
    std::string out;
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Both digits must lie inside the word: in "%41" the test is 2 >= 3 and decoding goes on,
        // in a cut "%4" it is 2 >= 2 and the whole tag is dropped.
        if (i + 2 >= word.size()) return "";
        const int hi = hex(word[i + 1]), lo = hex(word[i + 2]);
        // Only the upper-case digits that tag_word writes are accepted; hex gives -1 for anything
        // else.
        if (hi < 0 || lo < 0) return "";
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked after decoding, because the escapes can bring back bytes that the word itself did
    // not show.
    return stored_tag_ok(out) ? out : "";
}

} // namespace

std::string probe_line(std::int32_t rate, const AudioFacts& facts)
{
    const std::string codec = kept_codec(facts.codec.c_str());
    // Eleven words in the order parse_probe_line reads them. An empty codec or tag still has to
    // fill its place with "-", or the words after it would move up by one.
    return std::to_string(rate) + " " + std::to_string(facts.duration_ms) + " " + std::to_string(facts.bit_rate) +
           " " + std::to_string(facts.sample_rate) + " " + std::to_string(facts.channels) + " " +
           (codec.empty() ? "-" : codec) + " " + std::to_string(facts.decodable_ms) + " " +
           std::to_string(facts.track) + " " + tag_word(facts.artist) + " " + tag_word(facts.title) + " " +
           tag_word(facts.album);
}

ProbedFile parse_probe_line(const std::string& line)
{
    ProbedFile out;
    std::istringstream in(line);
    long long rate = 0, duration = -1, bit_rate = -1, sample_rate = 0, channels = 0, decodable = -1, track = 0;
    std::string codec, artist, title, album, rest;
    if (!(in >> rate)) return out;
    // Set before the other words are read, so a line with a good rate but broken facts still
    // yields its family.
    out.rate_family = rate_family_of(static_cast<std::int32_t>(rate));
    // The facts are taken only when all the words are there and none is left over; a missing or an
    // extra word means the fields may not line up.
    if (!(in >> duration >> bit_rate >> sample_rate >> channels >> codec >> decodable >> track >> artist >> title >>
          album) ||
        (in >> rest))
        return out;
    // Only values a stream can have; anything else stays unknown.
    if (duration >= 0 && duration < (1LL << 40)) out.facts.duration_ms = duration;
    if (bit_rate > 0 && bit_rate < (1LL << 40)) out.facts.bit_rate = bit_rate;
    if (sample_rate > 0 && sample_rate <= 10000000) out.facts.sample_rate = static_cast<int>(sample_rate);
    if (channels > 0 && channels <= 1024) out.facts.channels = static_cast<int>(channels);
    // Filtered again although probe_line did so: the text comes from another process, and this
    // also turns "-" back into an empty name.
    out.facts.codec = kept_codec(codec.c_str());
    if (decodable >= 0 && decodable < (1LL << 40)) out.facts.decodable_ms = decodable;
    if (track > 0 && track <= STORE_MAX_TRACK) out.facts.track = static_cast<int>(track);
    out.facts.artist = word_tag(artist);
    out.facts.title = word_tag(title);
    out.facts.album = word_tag(album);
    return out;
}

int rates_main(const char* plugin, const char* batch_path)
{
    Batch batch;
    if (load_batch_file(batch_path, batch) != LoadResult::loaded) return 3;
    void* library = library_load(plugin);
    auto get = library ? reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT)) : nullptr;
    const SynReader* reader = get ? get() : nullptr;
    auto get_facts =
        library ? reinterpret_cast<GetStreamFactsFunction>(library_symbol(library, STREAM_FACTS_EXPORT)) : nullptr;
    // Without these three functions no file can be probed, so the child ends with 3 and prints
    // nothing. The facts function may be missing; then only the rate is reported.
    if (!reader || !reader->open || !reader->get_format || !reader->close) {
        release_batch(batch);
        return 3;
    }
    for (std::uint32_t i = 0; i < batch.count; ++i) {
        const std::string path = record_path(batch.records[i]);
        std::int32_t rate = 0, channels = 0, bits = 0;
        AudioFacts facts;
        if (path_kind(path.c_str()) == PathKind::regular) {
            if (reader->open(path.c_str(), 35000) >= 0) {
                reader->get_format(&rate, &channels, &bits);
                // The whole structure, or the first layout from a plugin
                // that knows only that one.
                StreamFacts f{};
                f.size = sizeof f;
                // The size goes in as the layout asked for and must come back unchanged along with
                // a result of 0; otherwise the answer does not count as the whole structure.
                const bool whole = get_facts && get_facts(&f) == 0 && f.size == sizeof f;
                bool first = whole;
                if (!whole && get_facts) {
                    // Cleared again, so that nothing the refused call wrote is taken for an answer
                    // to the second one.
                    f = StreamFacts{};
                    f.size = STREAM_FACTS_BASE_SIZE;
                    first = get_facts(&f) == 0 && f.size == STREAM_FACTS_BASE_SIZE;
                }
                if (first) {
                    // The arrays are read as C strings below, so each gets an end mark in case the
                    // plugin filled it completely.
                    f.codec[sizeof f.codec - 1] = '\0';
                    facts.duration_ms = f.duration_ms;
                    facts.codec = f.codec;
                    facts.bit_rate = f.bit_rate;
                    facts.channels = f.channels;
                    facts.sample_rate = f.sample_rate;
                }
                if (whole) {
                    f.artist[sizeof f.artist - 1] = f.title[sizeof f.title - 1] = f.album[sizeof f.album - 1] = '\0';
                    facts.decodable_ms = f.decodable_ms;
                    facts.track = f.track;
                    facts.artist = f.artist;
                    facts.title = f.title;
                    facts.album = f.album;
                }
            } else {
                rate = 0;
            }
            reader->close();
        }
        // Printed for every record, even one that is not a regular file or did not open (rate 0),
        // because the parent counts lines to find the file.
        std::printf("%s\n", probe_line(rate, facts).c_str());
        // Flushed each time, so that the lines of earlier files are already in the output when a
        // later file crashes or hangs the plugin.
        std::fflush(stdout);
    }
    release_batch(batch);
    // The plugin stays loaded: its threads, if any, end with the process.
    return 0;
}

std::vector<ProbedFile> probe_files(const std::string& worker, const std::vector<std::string>& paths)
{
    // One default entry per path from the start, so every early return or break below still gives
    // a result of the right length.
    std::vector<ProbedFile> families(paths.size());
    char self[PLATFORM_MAX_PATH];
    const std::string plugin = folder_of(worker) + PLUGIN_RELATIVE_PATH;
    if (paths.empty() || !own_executable_path(self, sizeof self) || !file_exists(plugin.c_str())) return families;
    // Made as every fpbatch temporary folder, so that a later run removes
    // it should this process be killed meanwhile.
    TempFolder temp;
    if (!temp_folder_make(temp)) return families;
    const std::string batch = join_path(temp.path, "rates.fpb"), output = join_path(temp.path, "rates.txt");
    for (std::size_t first = 0; first < paths.size(); first += MAX_RECORDS) {
        // Records hold system paths; a long one gets a short name in the
        // temporary folder, as the worker's records do.
        std::vector<BatchEntry> part;
        // The index i runs over all paths, not over the part, so names made from it differ between
        // parts.
        for (std::size_t i = first; i < paths.size() && i < first + MAX_RECORDS; ++i) {
            std::string name, ignored;
            if (!record_name(temp.path, i, paths[i], name, ignored)) name = "?";  // found nowhere: rate 0
            part.push_back({name, false});
        }
        std::vector<BatchRecord> records = build_records(part);
        Batch view{static_cast<std::uint32_t>(records.size()), records.data()};
        if (!save_batch_file(batch.c_str(), view)) break;
        const char* argv[] = {self, RATES_COMMAND, plugin.c_str(), batch.c_str(), nullptr};
        ChildProcess* child = child_start(argv, output.c_str());
        if (!child) break;
        // The limit is for the whole part, not for one file: 3 files give 10000 + 3 * 2000 = 16000
        // ms.
        const std::uint64_t limit = PROBE_BASE_MS + PROBE_MS_PER_FILE * part.size();
        const std::uint64_t start = monotonic_ms();
        while (child_poll(child).end == ChildEnd::running) {
            if (monotonic_ms() - start > limit || interrupt_requested()) {
                child_kill(child);
                break;
            }
            sleep_ms(5);
        }
        // Waited for also after a kill, so that the child has ended before its output is read and
        // deleted.
        child_wait(child);
        child_release(child);
        // Whatever whole lines it printed before it ended count.
        if (std::FILE* f = open_for_reading(output)) {
            std::string line;
            std::size_t k = 0;
            for (int c; k < part.size() && (c = std::fgetc(f)) != EOF;) {
                if (c != '\n') {
                    // Bytes past the limit are dropped but the line still ends at its newline, so
                    // memory stays bounded and later lines keep their places.
                    if (line.size() < 4096) line += static_cast<char>(c);
                    continue;
                }
                // Stored only at a newline, so a last line cut short by a crash is ignored. Here k
                // counts within the part and first moves it to the place in paths.
                families[first + k++] = parse_probe_line(line);
                line.clear();
            }
            std::fclose(f);
        }
        // The next part uses the same two names, and must not find this part's lines there.
        delete_file(output.c_str());
        delete_file(batch.c_str());
    }
    temp_folder_remove(temp);
    return families;
}

// The row contract: what a stored row may hold, the same for every engine.
// Each engine's put refuses (row_storable) or bounds (stored_facts,
// stored_reason) what a row may not hold, and each engine's read_row, once
// it has the values of a row in hand, refuses a row that put would not
// have written (read_row_fault), so that a command may rely on every
// bound below for every row it reads, whichever engine it came from.
//
//   if (!row_storable(row)) { error = ROW_REFUSED; return false; }
//   const AudioFacts facts = stored_facts(row.facts);   // what is written
//   ...
//   std::string fault = read_row_fault(values);          // on reading
//   if (!fault.empty()) { error = "row 7 is damaged or not fpbatch's (" + fault + ")"; }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "match/fingerprint.h"
#include "match/outcome.h"

// What the decoder plugin reports of a file as it is stored: the fingerprint
// covers only the start of the audio, so these tell whether two files that
// begin alike are the same file.
struct AudioFacts {
    std::int64_t duration_ms = -1;  // length of the audio, -1 when unknown
    std::string codec;              // short name ("flac", "mp3"), empty when unknown
    std::int64_t bit_rate = -1;     // bits per second, -1 when unknown
    int channels = 0;               // 0 when unknown
    int sample_rate = 0;            // Hz as stored, 0 when unknown
    // Where the stored audio really ends, -1 when unknown: short of
    // duration_ms where the file is cut short of what its header says
    // (facts_damaged).
    std::int64_t decodable_ms = -1;
    // The file's tags (UTF-8, stored_tag_ok), empty when it has none, and
    // its track number, 0 when it has none.
    std::string artist, title, album;
    int track = 0;
    bool operator==(const AudioFacts&) const = default;
};

// How far short of its claimed duration a file's audio may end and still
// be whole: more than the last packet of any codec, less than a cut file
// loses.
inline constexpr std::int64_t DAMAGE_SLACK_MS = 1000;

// Whether the audio ends more than DAMAGE_SLACK_MS before the duration its
// header claims (both known).
bool facts_damaged(const AudioFacts& facts);

// What one row holds.
struct StoredFile {
    std::int64_t id = 0;           // the row number, set by the store
    std::string path;              // as given to the command that stored it
    std::int64_t size = -1;        // bytes; -1 when unknown (imported)
    std::int64_t mtime_ns = -1;    // modification time, ns since 1970; -1 when unknown
    Outcome status = Outcome::done;  // done or failed
    std::string reason;            // why it failed
    int rate_family = 0;           // 44100 or 48000 (the analysis family), 0 when unknown
    std::int64_t fingerprinted_at = 0;  // seconds since 1970
    Fingerprint words{};           // the 256 sub-fingerprints (zeros when failed)
    AudioFacts facts;              // unknown when failed or imported
    bool missing = false;          // the file was gone when its folder was last indexed
    // The library the row belongs to (index --library on a server); "" in
    // an SQLite file and for a server's unnamed library.  put stores a row
    // under the store's library whatever this says.
    std::string library;
};

// The longest path a row may hold (bytes): longer than any path a system
// fpbatch runs on gives.  A path is never empty and holds no NUL byte (no
// file name can, and a NUL would cut the name short where it is opened).
inline constexpr std::size_t STORE_MAX_PATH_BYTES = 4096;

// The longest codec name a row holds (bytes): [A-Za-z0-9_.-] only.
inline constexpr std::size_t STORE_MAX_CODEC_BYTES = 31;

// The longest tag (artist, title, album) a row holds (bytes), and the
// largest track number.
inline constexpr std::size_t STORE_MAX_TAG_BYTES = 255;
inline constexpr int STORE_MAX_TRACK = 99999;

// The longest reason a row holds (bytes): put keeps its first this many.
inline constexpr std::size_t STORE_MAX_REASON_BYTES = 65536;

// The largest channel count and sample rate (Hz) a row holds: put stores a
// larger one, or one below 0, as unknown (0).
inline constexpr int STORE_MAX_CHANNELS = 1024;
inline constexpr int STORE_MAX_SAMPLE_RATE = 10000000;

// How each engine stores a row's status.
inline constexpr int STORED_DONE = 0;
inline constexpr int STORED_FAILED = 2;

// Whether codec is a name a row may hold: at most STORE_MAX_CODEC_BYTES of
// [A-Za-z0-9_.-] (empty for unknown).
bool stored_codec_ok(std::string_view codec);

// Whether tag is one a row may hold: at most STORE_MAX_TAG_BYTES of valid
// UTF-8 without control characters (C0, DEL, C1); empty for none.
bool stored_tag_ok(std::string_view tag);

// Whether path is one a row may hold: 1 to STORE_MAX_PATH_BYTES bytes, no NUL.
bool stored_path_ok(std::string_view path);

// Whether put may store row: its path and its codec name are ones a row may
// hold.  Everything else of a row is stored, bounded as below.
bool row_storable(const StoredFile& row);

// Why put refuses a row that is not row_storable, for its message.
inline constexpr const char ROW_REFUSED[] =
    "a path is empty, holds a NUL or is longer than 4096 bytes, or a codec name is not one a row holds";

// The facts put stores for facts: a duration, decodable end or bit rate
// below -1 as -1 (unknown), channels, a sample rate or a track out of
// 0..STORE_MAX_CHANNELS, 0..STORE_MAX_SAMPLE_RATE or 0..STORE_MAX_TRACK as
// 0 (unknown), a tag that is not stored_tag_ok as none; the codec as it is
// (row_storable has checked it).
AudioFacts stored_facts(const AudioFacts& facts);

// The reason put stores: its first STORE_MAX_REASON_BYTES bytes.
std::string_view stored_reason(const std::string& reason);

// The values of one row as an engine reads them, before they are a
// StoredFile: wide enough for anything a database column may hold.
struct ReadValues {
    std::string_view path;
    std::int64_t status = STORED_DONE;
    bool has_words = false;  // the row holds a fingerprint (its length is the engine's to check)
    std::int64_t duration_ms = -1;
    std::string_view codec;
    std::int64_t bit_rate = -1;
    std::int64_t channels = 0;
    std::int64_t sample_rate = 0;
    std::int64_t missing = 0;  // 0 or 1
    std::int64_t decodable_ms = -1;
    std::string_view artist, title, album;
    std::int64_t track = 0;
};

// What is wrong with a row read, said as the end of "row N is damaged or
// not fpbatch's (...)"; empty when the row holds only what put writes: a
// path stored_path_ok, a status of done or failed, a fingerprint where it
// is done, facts in the bounds of stored_facts with a codec
// stored_codec_ok and tags stored_tag_ok, and a missing mark of 0 or 1.
std::string read_row_fault(const ReadValues& row);

// What fpbatch learns of audio files besides their fingerprints, which the
// worker does not report: the analysis family (44100 Hz or 48000 Hz) and the
// facts of the stream as stored (duration, codec, bit rate, channels, rate).
// A child fpbatch opens each file through the worker's decoder plugin and
// prints them, so that a plugin that crashes or hangs costs only these, not
// the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

// The hidden command: "fpbatch --rates PLUGIN BATCH" prints one line per
// record: the sample rate the plugin reports for its file (0 when it cannot
// open it), then what the plugin's "fpStreamFacts" says of it (see
// probe_line).
inline constexpr const char RATES_COMMAND[] = "--rates";
int rates_main(const char* plugin, const char* batch);

// 44100 for the rates of the 44100 Hz family (11025, 22050, 44100), 48000
// for those of the 48000 Hz family (8000 to 48000 in steps the worker
// analyses), 0 for any other.
int rate_family_of(std::int32_t rate);

// What the child found of one file.
struct ProbedFile {
    int rate_family = 0;  // 0 when unknown
    AudioFacts facts;     // unknown where the plugin does not say
};

// The child's line for a file and back: "RATE DURATION_MS BIT_RATE
// SAMPLE_RATE CHANNELS CODEC", with "-" for an unknown codec.  The codec is
// kept to STORE_MAX_CODEC_BYTES of [A-Za-z0-9_.-]; a line that does not
// read so gives an unknown file.
std::string probe_line(std::int32_t rate, const AudioFacts& facts);
ProbedFile parse_probe_line(const std::string& line);

// The families and facts of the files, found with the plugin beside the
// worker; unknown for a file the plugin cannot open (or all of them, when
// fpbatch cannot start itself or there is no plugin).
std::vector<ProbedFile> probe_files(const std::string& worker, const std::vector<std::string>& paths);

// The analysis family of audio files (44100 Hz or 48000 Hz), which the
// worker does not report: a child fpbatch opens each file through the
// worker's decoder plugin and prints its rate, so that a plugin that crashes
// or hangs costs only the family, not the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hidden command: "fpbatch --rates PLUGIN BATCH" prints, one a line,
// the sample rate the plugin reports for each record's file (0 when it
// cannot open it).
inline constexpr const char RATES_COMMAND[] = "--rates";
int rates_main(const char* plugin, const char* batch);

// 44100 for the rates of the 44100 Hz family (11025, 22050, 44100), 48000
// for those of the 48000 Hz family (8000 to 48000 in steps the worker
// analyses), 0 for any other.
int rate_family_of(std::int32_t rate);

// The families of the files, found with the plugin beside the worker; 0
// for a file whose rate could not be found (or all of them, when fpbatch
// cannot start itself or there is no plugin).
std::vector<int> probe_rate_families(const std::string& worker, const std::vector<std::string>& paths);

// Which of a group's copies to keep: an order of the stored files, best
// first.  A file that was gone at its folder's last index comes after every
// file that was there, and a damaged one (facts_damaged: cut short of what
// its header claims) after every whole one; then the rules asked for (PreferRule), in the order
// given; then lossless before lossy before an unknown codec, the higher bit
// rate, the higher sample rate, the longer duration (each unknown last),
// and the file stored first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/stored_prints.h"

enum class CodecKind { lossless, lossy, unknown };

// What a codec's short name (as the decoder plugins give it: "flac",
// "pcm_s16le", "mp3") says of the audio.
CodecKind codec_kind(const std::string& codec);

// A rule that goes before the default order.
struct PreferRule {
    enum Kind { beneath, lossy, smaller } kind = beneath;
    std::string folder;  // beneath: files beneath this folder first
};

// Whether a stored path lies beneath a folder (the caller's idea of paths).
using BeneathFolder = std::function<bool(const std::string& path, const std::string& folder)>;

// rank[slot]: the slot's place in the order (0 best), a different value for
// every slot.
std::vector<std::uint32_t> copy_ranks(const StoredPrints& prints, const std::vector<PreferRule>& rules,
                                      const BeneathFolder& beneath);

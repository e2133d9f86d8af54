// Bit error rate between two fingerprints, directly and at the best small
// offset, so that two files holding the same recording (perhaps with a
// little more or less silence at the start) can be recognised.
#pragma once

#include <cstdint>
#include <string>

#include "outcome.h"

// Largest shift tried by best_alignment, in sub-fingerprints.
inline constexpr int MAX_OFFSET = 32;

struct BitErrors {
    int offset = 0;               // b is compared shifted by this many words
    std::uint64_t differing = 0;  // bits that differ
    std::uint64_t compared = 0;   // bits compared (32 per overlapping word pair)
};

// Rate of differing bits, 0.0 to 1.0 (0 when nothing was compared).
double error_rate(const BitErrors& e);

// Compares a[i] with b[i + offset] wherever both exist.
BitErrors bit_errors_at(const Fingerprint& a, const Fingerprint& b, int offset);

// The offset in -max_offset..max_offset with the lowest error rate; among
// equal rates, the one nearest 0 (and the positive one on a tie).
BitErrors best_alignment(const Fingerprint& a, const Fingerprint& b, int max_offset = MAX_OFFSET);

// A few words on what a rate means: "same recording", "possibly the same
// recording", "different recordings".
const char* rate_verdict(double rate);

// An argument of 'compare': either "BATCH:INDEX" (a record of a batch file;
// INDEX counts from 0) or the path of an audio file.
struct CompareSource {
    bool is_record = false;
    std::string path;    // the audio file, or the batch file
    std::size_t index = 0;
};

// Parses an argument.  A path that exists as it is counts as an audio file;
// otherwise "X:N" with X an existing file and N decimal names a record.
CompareSource parse_compare_source(const std::string& arg);

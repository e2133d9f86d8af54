// fpscan's output: the sub-fingerprint streams of the files it was given,
// in one binary stream on standard output (docs/scan-format.md).
//
//   "FPSCAN01"                      8 bytes, once
//   then per file, in the order given, records of
//   tag    4 bytes (ASCII)
//   size   u32, bytes of the payload that follows
//   payload:
//     "FILE"  u32 index of the file among fpscan's operands (from 0),
//             then the path as given (no terminating NUL)
//     "FMT "  i32 rate, i32 channels (as the plugin delivers them),
//             i32 family (44100 or 48000), i32 analysis rate (4900 or 4800),
//             i32 frame length L, i32 hop H (analysis samples),
//             i32 weak bits per word (SCAN_WEAK_BITS)
//     "WORD"  n pairs of u32: the word, then its mask of weak bits
//             (size 8 * n; any number of these records, in stream order)
//     "END "  i32 status (ScanStatus), i64 frames analysed, i64 their
//             length in ms, i64 words, i32 of them the worker's own
//
// Every number is little-endian.  FILE opens a file's records and END
// closes them; FMT comes before any WORD, and only when the file could be
// decoded.  A file whose END is missing was cut short (the scanner died).
#pragma once

#include <cstdint>

inline constexpr char SCAN_MAGIC[8] = {'F', 'P', 'S', 'C', 'A', 'N', '0', '1'};
inline constexpr char SCAN_TAG_FILE[4] = {'F', 'I', 'L', 'E'};
inline constexpr char SCAN_TAG_FORMAT[4] = {'F', 'M', 'T', ' '};
inline constexpr char SCAN_TAG_WORDS[4] = {'W', 'O', 'R', 'D'};
inline constexpr char SCAN_TAG_END[4] = {'E', 'N', 'D', ' '};
inline constexpr std::uint32_t SCAN_FORMAT_SIZE = 7 * 4;
inline constexpr std::uint32_t SCAN_END_SIZE = 4 + 8 + 8 + 8 + 4;

// The status of END.
enum ScanStatus : std::int32_t {
    SCAN_DONE = 0,            // the whole file (or its first --length seconds)
    SCAN_NOT_A_FILE = 1,      // no such file, or not a regular file
    SCAN_CANNOT_OPEN = 2,     // the plugin cannot decode it
    SCAN_BAD_FORMAT = 3,      // a rate or channel count the analysis does not take
    SCAN_READ_FAILED = 4,     // decoding failed part way: the words up to there
    SCAN_NO_MEMORY = 5,
};

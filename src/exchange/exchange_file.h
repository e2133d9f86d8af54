// The exchange file: one line of text carrying one audio file's
// sub-fingerprints from the analysis to the worker loop, as lowercase
// hexadecimal values separated by "%2C".
#pragma once

#include <cstdint>
#include <cstdio>

// Writes exactly n values: the first n of the count words, or all of them
// followed by zeros up to n.
void write_exchange_line(std::FILE* file, const std::uint32_t* words, std::int32_t count,
                         std::int32_t n);

// Reads the first line of the file and parses up to n values into values
// (items without hexadecimal digits leave their value unchanged).  Returns
// false when no line can be read.
bool read_exchange_line(std::FILE* file, std::uint32_t* values, std::int32_t n);

// The exchange file beside the worker is named after the worker's process
// id in decimal followed by this.
inline constexpr const char EXCHANGE_FILE_SUFFIX[] = "_fp.tmp";

// Longest line the reader accepts, without its terminating NUL.
inline constexpr int EXCHANGE_LINE_MAX = 4095;

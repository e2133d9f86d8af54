// The exchange file: one line of text carrying one audio file's
// sub-fingerprints from the analysis to the worker loop, as lowercase
// hexadecimal values separated by "%2C".
//
// Why a file, and why text, when both ends run in one process: the line is
// the defined hand-over between the analysis and the worker loop, not an
// implementation detail.  extract_fingerprint writes into an open stream and
// knows nothing of jobs; batch_worker parses the line back into the job with
// the reader's rules below (a short line leaves the missing values zero, an
// item without digits leaves its value unchanged), and those rules decide
// the results the host receives.  Handing the words over in memory would
// keep the values of a well-formed line but lose that interface.  The file
// is the worker's own (temp_path: named after its process id, beside the
// executable); main stages the rewritten batch file in it and
// deletes it at the end of the run, and fpbatch removes one that a killed
// worker left behind.
#pragma once

#include <cstddef>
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

// When that name is taken, the worker settles for the first free one of
// "<pid>_<k>_fp.tmp", k = 1 .. EXCHANGE_ALTERNATIVE_NAMES.
inline constexpr unsigned EXCHANGE_ALTERNATIVE_NAMES = 99;

// Writes the file name (without folder) of a worker's exchange file into
// out: choice 0 is "<pid>_fp.tmp", choice k >= 1 the k-th alternative.
// Returns the length, or -1 when it does not fit.
int exchange_file_name(char* out, std::size_t size, std::uint32_t pid, unsigned choice);

// Longest line the reader accepts, without its terminating NUL.
inline constexpr int EXCHANGE_LINE_MAX = 4095;

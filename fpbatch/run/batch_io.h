// The batch files of a run: writing one for each batch, and reading back
// what its worker wrote into one result per file.  A worker's file is read
// with a bound, and only when it is a plain regular file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run/batch_records.h"

// Values fpbatch puts into every record it hands to a worker.  A completed
// worker run writes every record's values (zeros for records it did not
// touch), so values still holding this mark mean the file was not rewritten.
inline constexpr std::uint32_t VALUE_MARK = 0xFFFFFFFFu;

// Results of finished files not yet handed to on_ready, by input index.
using WaitingResults = std::map<std::size_t, FileResult>;

struct PendingBatch {
    std::vector<std::size_t> files;       // indices into the entries
    std::vector<unsigned char> written;   // the file as fpbatch wrote it
    std::string path;                     // in the temporary folder
};

// The generic reason for a record the worker failed; the diagnosis replaces
// it with the particular one where it can.
inline constexpr char UNDIAGNOSED_FAILURE[] = "the file could not be decoded or fingerprinted";

// The bytes of a batch file for the entries (see build_records).
std::vector<unsigned char> batch_file_bytes(const std::vector<BatchEntry>& entries, std::uint32_t fill);

// Reads at most limit + 1 bytes of the file, so that whatever a worker left
// in its place (a link to a device, say) cannot make fpbatch read without
// end; only a plain regular file is read at all.
std::vector<unsigned char> read_file_bounded(const std::string& path, std::size_t limit, bool& ok);

// Writes data as the whole file.
bool write_whole_file(const std::string& path, const std::vector<unsigned char>& data);

// Every non-skipped file of the batch fails with the reason; skipped files
// are reported as skipped, since they would not have been touched anyway.
void fail_batch(const PendingBatch& batch, const std::vector<BatchEntry>& entries,
                const std::string& reason, WaitingResults& results);

// Reads a batch file back after its worker exited normally, elapsed_ms after
// it started.
void collect_batch(const PendingBatch& batch, const std::vector<BatchEntry>& entries, std::uint64_t elapsed_ms,
                   WaitingResults& results);

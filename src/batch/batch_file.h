// The batch file: a 4-byte little-endian record count followed by that many
// 2728-byte records.  The worker reads the path and status of each record
// and writes values and status; every other byte belongs to the host and is
// written back exactly as it was read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fingerprint/values_per_record.h"
#include "platform/files.h"

inline constexpr int MAX_RECORDS = 50;

inline constexpr std::int32_t STATUS_DONE = 0;    // values hold the result
inline constexpr std::int32_t STATUS_FAILED = 2;  // the audio could not be fingerprinted
// Statuses 1 and 3 are set by the host: the record is passed over.  Any
// other value asks for the record to be processed.
bool status_is_passed_over(std::int32_t status);

inline constexpr std::size_t BATCH_RECORD_SIZE = 2728;
inline constexpr std::size_t BATCH_VALUES_OFFSET = 1256;
inline constexpr std::size_t BATCH_PATH_OFFSET = 2288;
inline constexpr std::size_t BATCH_PATH_SIZE = 260;
inline constexpr std::size_t BATCH_STATUS_OFFSET = 2548;

// One record exactly as it lies in the file; fields are reached through the
// accessors below, which read and write little-endian.
struct BatchRecord {
    unsigned char bytes[BATCH_RECORD_SIZE];
};
static_assert(sizeof(BatchRecord) == BATCH_RECORD_SIZE);

std::int32_t record_status(const BatchRecord& record);
void set_record_status(BatchRecord& record, std::int32_t status);
std::uint32_t record_value(const BatchRecord& record, int index);
void set_record_value(BatchRecord& record, int index, std::uint32_t value);
// The 260-byte path field, not necessarily NUL-terminated.
const char* record_path_field(const BatchRecord& record);
// Writes path into the field (NUL-padded); false when it does not fit in
// 259 characters.
bool set_record_path(BatchRecord& record, const char* path);

// A loaded batch file.  records is owned by the caller of load_batch_file and
// released with release_batch.
struct Batch {
    std::uint32_t count = 0;
    BatchRecord* records = nullptr;
};

enum class LoadResult {
    loaded,        // count records read (count is within 1..MAX_RECORDS)
    not_opened,    // not a regular file (missing, a directory, device or pipe), or unreadable
    too_short,     // fewer than 4 bytes
    bad_count,     // count is 0 or above MAX_RECORDS; nothing allocated
    truncated,     // fewer complete records than count announces
    no_memory,     // the record array could not be allocated
};

// facts, when not null, receives what the file read is (for
// save_batch_file's read_from).
LoadResult load_batch_file(const char* path, Batch& batch, FileFacts* facts = nullptr);
void release_batch(Batch& batch);

// Serialises count and records (4 + count * 2728 bytes) into out, which must
// hold batch_file_size(count) bytes.
std::size_t batch_file_size(std::uint32_t count);
void serialise_batch(const Batch& batch, unsigned char* out);

// Writes the batch's content to the file at path (links followed), or
// makes that file when nothing is there.  An existing file is replaced in
// one rename, so that a process that dies midway leaves either the old or
// the new file, and the new file gets the old one's mode and owner.  It is
// staged in `stage`, when given (a file of the caller's own, which a process
// that dies may leave behind) and on the batch file's volume, or else in a
// new file beside the batch file that has no name, or is marked for
// deletion, until the rename.  A file with further hard links, or one that
// cannot be replaced keeping its owner (or at all, in a folder that is not
// writable), is written in place instead, and written back as it was if
// that fails.  When a replacement could be made but not written (a full
// disk), the file stays as it was.  read_from, when given, is what
// load_batch_file said of the file the batch came from: when path (links
// followed) now names another file, because the name was given meanwhile to
// a link or to another file, that file is not written.  Returns false when
// nothing was written.
bool save_batch_file(const char* path, const Batch& batch, OwnFile* stage = nullptr,
                     const FileFacts* read_from = nullptr);

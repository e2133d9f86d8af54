/*
 * Converts between the entries fpbatch is asked to run and the fixed-size records of a batch file.
 * On the way out, check_batch_entries has to pass first, because build_records tests neither the
 * number of entries nor the length of a path. On the way back, a record is read into a path, its
 * values and an Outcome. Nothing is kept between calls, and problems are handed back as text for a
 * person to read.
 */
#include "run/batch_records.h"

#include <cstring>

Outcome outcome_of_status(std::int32_t status)
{
    if (status == STATUS_DONE) return Outcome::done;
    if (status == STATUS_FAILED) return Outcome::failed;
    if (status_is_passed_over(status)) return Outcome::skipped;
    return Outcome::pending;
}

Fingerprint record_fingerprint(const BatchRecord& record)
{
    Fingerprint values;
    for (int i = 0; i < VALUES_PER_RECORD; ++i) values[static_cast<std::size_t>(i)] = record_value(record, i);
    return values;
}

std::string record_path(const BatchRecord& record)
{
    const char* field = record_path_field(record);
    // The search is bounded by the field's size because a path that fills the field has no NUL,
    // and strlen would then read past its end.
    const void* nul = std::memchr(field, '\0', BATCH_PATH_SIZE);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field)
                          : BATCH_PATH_SIZE;
    return std::string(field, len);
}

bool check_batch_entries(const std::vector<BatchEntry>& entries, std::string& error)
{
    if (entries.empty()) {
        error = "no audio files given; name at least one";
        return false;
    }
    if (entries.size() > static_cast<std::size_t>(MAX_RECORDS)) {
        error = std::to_string(entries.size()) + " files given, but a batch file holds at most " +
                std::to_string(MAX_RECORDS) +
                "; split them over several batch files, or let 'fpbatch run' do it";
        return false;
    }
    for (const BatchEntry& e : entries) {
        if (e.path.empty()) {
            error = "an empty file name was given";
            return false;
        }
        // One byte stays reserved for the NUL: with a 260-byte field, a path of 259 bytes passes
        // and one of 260 is refused. Bytes count here, not characters.
        if (e.path.size() >= BATCH_PATH_SIZE) {
            error = "the path '" + e.path + "' has " + std::to_string(e.path.size()) +
                    " bytes, but a batch record holds at most " +
                    std::to_string(BATCH_PATH_SIZE - 1) +
                    "; use a shorter (for example relative) path";
            return false;
        }
    }
    return true;
}

std::vector<BatchRecord> build_records(const std::vector<BatchEntry>& entries, std::uint32_t fill)
{
    std::vector<BatchRecord> records(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        BatchRecord& r = records[i];
        // Has to come before the setters, which it would otherwise undo.
        std::memset(r.bytes, 0, sizeof r.bytes);
        set_record_path(r, entries[i].path.c_str());
        set_record_status(r, entries[i].skip ? STATUS_SKIP : STATUS_UNPROCESSED);
        for (int v = 0; v < VALUES_PER_RECORD; ++v) set_record_value(r, v, fill);
    }
    return records;
}

const char* load_problem(LoadResult r)
{
    switch (r) {
    case LoadResult::loaded: return nullptr;
    case LoadResult::not_opened: return "cannot be opened";
    case LoadResult::too_short: return "is too short to be a batch file";
    case LoadResult::bad_count: return "is not a batch file (its record count is 0 or above 50)";
    case LoadResult::truncated: return "is not a batch file (it holds fewer records than it announces)";
    case LoadResult::no_memory: return "is too large to load";
    }
    // Reached only by a value that is none of the enumerators; leaving out a default lets
    // compilers warn when a new LoadResult has no case.
    return "cannot be read";
}

#include "batch/batch_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

std::uint32_t get_u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

bool write_all(std::FILE* f, const unsigned char* data, std::size_t size)
{
    return std::fwrite(data, 1, size, f) == size;
}

// Writes the file's content (count, then the records) to an open stream.
bool write_batch(std::FILE* f, const Batch& batch)
{
    unsigned char count[4];
    put_u32(count, batch.count);
    return write_all(f, count, sizeof count) &&
           write_all(f, batch.records[0].bytes, batch.count * BATCH_RECORD_SIZE);
}

bool write_batch_to(const char* path, const Batch& batch)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = write_batch(f, batch);
    return std::fclose(f) == 0 && ok;
}

} // namespace

bool status_is_passed_over(std::int32_t status)
{
    return status == 1 || status == 3;
}

std::int32_t record_status(const BatchRecord& record)
{
    return static_cast<std::int32_t>(get_u32(record.bytes + BATCH_STATUS_OFFSET));
}

void set_record_status(BatchRecord& record, std::int32_t status)
{
    put_u32(record.bytes + BATCH_STATUS_OFFSET, static_cast<std::uint32_t>(status));
}

std::uint32_t record_value(const BatchRecord& record, int index)
{
    return get_u32(record.bytes + BATCH_VALUES_OFFSET + 4 * static_cast<std::size_t>(index));
}

void set_record_value(BatchRecord& record, int index, std::uint32_t value)
{
    put_u32(record.bytes + BATCH_VALUES_OFFSET + 4 * static_cast<std::size_t>(index), value);
}

const char* record_path_field(const BatchRecord& record)
{
    return reinterpret_cast<const char*>(record.bytes + BATCH_PATH_OFFSET);
}

bool set_record_path(BatchRecord& record, const char* path)
{
    std::size_t len = std::strlen(path);
    if (len >= BATCH_PATH_SIZE) return false;
    unsigned char* field = record.bytes + BATCH_PATH_OFFSET;
    std::memset(field, 0, BATCH_PATH_SIZE);
    std::memcpy(field, path, len);
    return true;
}

LoadResult load_batch_file(const char* path, Batch& batch)
{
    batch = Batch{};
    // Opening or reading a pipe or a device can block for ever, and no time
    // budget runs yet: only a regular file is read.
    if (!is_regular_file(path)) return LoadResult::not_opened;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return LoadResult::not_opened;

    unsigned char head[4];
    if (std::fread(head, 1, sizeof head, f) != sizeof head) {
        std::fclose(f);
        return LoadResult::too_short;
    }
    // The count is checked before anything is allocated for it.
    std::uint32_t count = get_u32(head);
    if (count < 1 || count > MAX_RECORDS) {
        std::fclose(f);
        return LoadResult::bad_count;
    }
    auto* records = new (std::nothrow) BatchRecord[count];
    if (!records) {
        std::fclose(f);
        return LoadResult::no_memory;
    }
    std::size_t got = std::fread(records, BATCH_RECORD_SIZE, count, f);
    std::fclose(f);
    if (got != count) {
        delete[] records;
        return LoadResult::truncated;
    }
    batch.count = count;
    batch.records = records;
    return LoadResult::loaded;
}

void release_batch(Batch& batch)
{
    delete[] batch.records;
    batch = Batch{};
}

std::size_t batch_file_size(std::uint32_t count)
{
    return 4 + static_cast<std::size_t>(count) * BATCH_RECORD_SIZE;
}

void serialise_batch(const Batch& batch, unsigned char* out)
{
    put_u32(out, batch.count);
    if (batch.count) std::memcpy(out + 4, batch.records, batch.count * BATCH_RECORD_SIZE);
}

bool save_batch_file(const char* path, const Batch& batch, const char* scratch)
{
    // A batch path that is a link, a device or missing is written in place.
    if (!is_plain_regular_file(path)) return write_batch_to(path, batch);

    // The scratch file, when the caller has one on the batch file's volume:
    // whatever a process that dies midway leaves there is its own.
    if (scratch && scratch[0]) {
        if (write_batch_to(scratch, batch) && move_file_replacing(scratch, path)) return true;
        delete_file(scratch);
    }
    const std::size_t size = batch_file_size(batch.count);
    if (auto* bytes = new (std::nothrow) unsigned char[size]) {
        serialise_batch(batch, bytes);
        const bool replaced = replace_file_atomically(path, bytes, size);
        delete[] bytes;
        if (replaced) return true;
    }
    return write_batch_to(path, batch);
}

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

LoadResult load_batch_file(const char* path, Batch& batch, FileFacts* read_facts)
{
    batch = Batch{};
    // No time budget runs yet: only a regular file is read, opened so that
    // neither opening nor reading it can block, and no more of it than its
    // size says is there (kernel files report 0).
    FileFacts facts;
    std::FILE* f = open_regular_file(path, &facts);
    if (!f) return LoadResult::not_opened;

    unsigned char head[4];
    if (facts.size < sizeof head || std::fread(head, 1, sizeof head, f) != sizeof head) {
        std::fclose(f);
        return LoadResult::too_short;
    }
    // The count is checked before anything is allocated for it.
    std::uint32_t count = get_u32(head);
    if (count < 1 || count > MAX_RECORDS) {
        std::fclose(f);
        return LoadResult::bad_count;
    }
    if (facts.size < batch_file_size(count)) {
        std::fclose(f);
        return LoadResult::truncated;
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
    if (read_facts) *read_facts = facts;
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

bool save_batch_file(const char* path, const Batch& batch, OwnFile* stage, const FileFacts* read_from)
{
    // A link is followed once, here: the file it names is what gets
    // replaced, and the link stays.
    char real[PLATFORM_MAX_PATH];
    if (!absolute_path(path, real, sizeof real)) return false;
    FileFacts facts;
    const FileKind kind = file_facts(real, &facts);
    if (kind == FileKind::other) return false;
    if (kind == FileKind::regular && read_from && (facts.volume != read_from->volume || facts.id != read_from->id))
        return false;

    const std::size_t size = batch_file_size(batch.count);
    auto* bytes = new (std::nothrow) unsigned char[size];
    if (!bytes) return false;
    serialise_batch(batch, bytes);
    bool saved;
    if (kind == FileKind::missing) {
        saved = create_file(real, bytes, size);
    } else {
        // Every name of a file with hard links must see the new content,
        // which a rename would give to one name only.
        const ReplaceOutcome outcome =
            facts.links > 1 ? ReplaceOutcome::not_possible : replace_file(real, facts, bytes, size, stage);
        saved = outcome == ReplaceOutcome::replaced;
        if (outcome == ReplaceOutcome::not_possible) saved = rewrite_file_in_place(real, facts, bytes, size);
    }
    delete[] bytes;
    return saved;
}

/*
 * Connects audio files on disk and rows of the fingerprint store with the in-memory lookup index.
 * Paths are normalised before they serve as names, and size and time are read to tell whether a
 * file changed. load_library copies the finished rows into parallel vectors, and slot_of_row and
 * offset_ms turn row ids and lookup offsets into slots and milliseconds.
 */
#include "library.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "arguments.h"
#include "paths.h"

std::unique_ptr<FingerprintStore> open_command_store(const std::string& command, const std::string& location,
                                                     StoreAccess access)
{
    std::string error;
    std::unique_ptr<FingerprintStore> store = open_store(location, access, error);
    if (!store) error_message(command, error);
    return store;
}

std::string stored_path(const std::string& path)
{
    std::error_code ec;
    // Normalising works on the text alone, so the file need not exist and links are not resolved:
    // in /music, "a/../b.wav" becomes /music/b.wav.
    std::filesystem::path p = std::filesystem::absolute(to_fs_path(path), ec);
    if (ec) return path;
    return from_fs_path(p.lexically_normal());
}

bool file_identity(const std::string& path, FileIdentity& out)
{
    std::error_code ec;
    const std::filesystem::path p = to_fs_path(path);
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return false;
    auto time = std::filesystem::last_write_time(p, ec);
    if (ec) return false;
    // Both fields are set only after every query succeeded, so a failure leaves out untouched.
    out.size = static_cast<std::int64_t>(size);
    out.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::file_clock::to_sys(time).time_since_epoch())
                       .count();
    return true;
}

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool load_library(FingerprintStore& store, LoadedLibrary& library, std::string& error)
{
    library = LoadedLibrary{};
    bool too_many = false;
    bool ok = store.each(
        [&](const StoredFile& row) {
            if (row.status != Outcome::done) return true;
            // Tested before adding, because index_build packs the slot into the 24 bits between
            // the word and the position.
            if (library.ids.size() >= static_cast<std::size_t>(MAX_INDEX_SLOTS)) {
                too_many = true;
                return false;
            }
            // An uninformative print still takes a slot; skipping it here would shift ids, paths
            // and families against the index.
            std::uint32_t slot = index_add(library.index, row.words);
            if (!library.index.indexed[slot]) ++library.uninformative;
            library.ids.push_back(row.id);
            library.paths.push_back(row.path);
            library.families.push_back(row.rate_family);
            return true;
        },
        error);
    if (ok && too_many) {
        error = "the store holds more than " + std::to_string(MAX_INDEX_SLOTS) + " fingerprints, more than a lookup can take";
        ok = false;
    }
    if (ok) index_build(library.index);
    return ok;
}

bool slot_of_row(const LoadedLibrary& library, std::int64_t id, std::uint32_t& slot)
{
    // Rows come in id order.
    auto it = std::lower_bound(library.ids.begin(), library.ids.end(), id);
    // lower_bound gives the first id not below the wanted one: with ids 3, 7, 9, asking for 8
    // lands on 9 and must fail.
    if (it == library.ids.end() || *it != id) return false;
    slot = static_cast<std::uint32_t>(it - library.ids.begin());
    return true;
}

long offset_ms(int offset, int rate_family)
{
    // One sub-fingerprint per hop: 56 samples at 4800 Hz for the 48000 Hz
    // family, 57 at 4900 Hz for the 44100 Hz family.
    const double hop_ms = rate_family == 48000 ? 56.0 * 1000.0 / 4800.0 : SUB_FINGERPRINT_MS;
    return std::lround(offset * hop_ms);
}

bool parse_row_reference(const std::string& arg, std::int64_t& id)
{
    long n = 0;
    if (arg.size() < 2 || arg[0] != '@' || !parse_number(arg.substr(1), 1, 999999999, n)) return false;
    id = n;
    return true;
}

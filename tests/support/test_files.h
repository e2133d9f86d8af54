// Small file helpers for tests: whole-file reads and writes, fresh folders,
// and paths of the build's programs as the running platform spells them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/worker_files.h"  // WORKER_FILE, PLUGIN_FOLDER, PLUGIN_FILE

namespace test_files {

using Bytes = std::vector<unsigned char>;

// Everything from the stream's position to its end.
inline Bytes read_stream(std::FILE* f)
{
    Bytes bytes;
    unsigned char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// The whole file; empty when it cannot be read.
inline Bytes read_file(const std::filesystem::path& p)
{
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    if (!f) return Bytes();
    Bytes bytes = read_stream(f);
    std::fclose(f);
    return bytes;
}

// The whole file as text (bytes unchanged).
inline std::string read_text(const std::filesystem::path& p)
{
    const Bytes bytes = read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

// Creates or truncates the file and writes data into it; false on failure.
inline bool write_file(const std::filesystem::path& p, const Bytes& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    return static_cast<bool>(out);
}

// A path baked in at build time.  Windows builds run under wine, where the
// build tree's Unix paths live on drive Z:.
inline std::filesystem::path build_path(const char* p)
{
#ifdef _WIN32
    if (p[0] == '/') return std::filesystem::path(std::string("Z:") + p).make_preferred();
#endif
    return std::filesystem::path(p);
}

// A new, empty folder under the system's temporary folder, removed by the
// destructor.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag)
    {
        std::random_device rd;
        for (;;) {
            path = std::filesystem::temp_directory_path() /
                   ("fpw-" + tag + "-" + std::to_string(rd()));
            if (std::filesystem::create_directory(path)) break;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A new, empty read-write stream on a file of its own that disappears once
// the stream is closed; null on failure.  (std::tmpfile of the Windows C
// runtime picks names in the drive's root that collide between test
// programs running at the same time.)
inline std::FILE* temp_stream()
{
    static std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("fpw-stream-" + std::to_string(rd()) + std::to_string(rd()));
        if (std::filesystem::exists(p)) continue;
#ifdef _WIN32
        // "D": deleted when the stream is closed.
        if (std::FILE* f = std::fopen(p.string().c_str(), "w+bD")) return f;
#else
        if (std::FILE* f = std::fopen(p.string().c_str(), "w+b")) {
            std::remove(p.string().c_str());
            return f;
        }
#endif
    }
    return nullptr;
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One record of a batch file under construction: host bytes filled with a
// seeded pattern, values with garbage, the given path and status.
inline BatchRecord make_record(const std::string& path, std::int32_t status, std::uint32_t seed)
{
    BatchRecord r;
    std::mt19937 gen(seed);
    for (auto& b : r.bytes) b = static_cast<unsigned char>(gen());
    set_record_path(r, path.c_str());
    set_record_status(r, status);
    return r;
}

// The bytes of a batch file holding these records, under the given count.
inline Bytes batch_bytes(const std::vector<BatchRecord>& records, std::uint32_t count)
{
    Bytes out(4 + records.size() * BATCH_RECORD_SIZE);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(count >> (8 * i));
    for (std::size_t i = 0; i < records.size(); ++i)
        std::copy(std::begin(records[i].bytes), std::end(records[i].bytes),
                  out.begin() + 4 + static_cast<std::ptrdiff_t>(i * BATCH_RECORD_SIZE));
    return out;
}

inline Bytes batch_bytes(const std::vector<BatchRecord>& records)
{
    return batch_bytes(records, static_cast<std::uint32_t>(records.size()));
}

// Record i of the bytes of a batch file.
inline BatchRecord record_at(const Bytes& file, std::size_t i)
{
    BatchRecord r;
    std::copy_n(file.begin() + 4 + static_cast<std::ptrdiff_t>(i * BATCH_RECORD_SIZE),
                BATCH_RECORD_SIZE, r.bytes);
    return r;
}

// The values of record i of the bytes of a batch file.
inline std::vector<std::uint32_t> record_words(const Bytes& file, std::size_t i)
{
    const BatchRecord r = record_at(file, i);
    std::vector<std::uint32_t> w;
    for (int v = 0; v < VALUES_PER_RECORD; ++v) w.push_back(record_value(r, v));
    return w;
}

// True when two records agree in every byte the host owns.
inline bool host_bytes_equal(const BatchRecord& a, const BatchRecord& b)
{
    for (std::size_t i = 0; i < BATCH_RECORD_SIZE; ++i) {
        bool worker_owned = (i >= BATCH_VALUES_OFFSET && i < BATCH_VALUES_OFFSET + 1024) ||
                            (i >= BATCH_STATUS_OFFSET && i < BATCH_STATUS_OFFSET + 4);
        if (!worker_owned && a.bytes[i] != b.bytes[i]) return false;
    }
    return true;
}

} // namespace test_files

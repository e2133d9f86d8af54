// Reading fpscan's output (scan/scan_format.h) back in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scan/scan_format.h"

// What the records of one file add up to. Members keep their defaults until the matching record is
// read.
struct ScannedFile {
    std::uint32_t index = 0;
    std::string path;
    bool has_format = false;
    std::int32_t format[7] = {};  // rate, channels, family, analysis rate, L, H, weak bits
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> weak;
    bool ended = false;
    std::int32_t status = -1;
    std::int64_t frames = 0;
    std::int64_t duration_ms = 0;
    std::int64_t word_count = 0;
    std::int32_t worker_words = 0;
};

// Little-endian: the bytes 01 02 00 00 give 513. The top byte is cast before its shift because a
// value of 128 or more would overflow int.
inline std::uint32_t scan_u32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t scan_u64(const unsigned char* p)
{
    return scan_u32(p) | (static_cast<std::uint64_t>(scan_u32(p + 4)) << 32);
}

// The files of an output; false when it is not well formed.
inline bool parse_scan_output(const std::vector<unsigned char>& d, std::vector<ScannedFile>& files)
{
    files.clear();
    if (d.size() < 8 || std::memcmp(d.data(), SCAN_MAGIC, 8) != 0) return false;
    std::size_t i = 8;
    // Each record is a 4-byte tag, a 4-byte payload length n and n payload bytes. The length is
    // compared with the bytes left, by subtraction, so a huge n cannot wrap the check.
    while (i < d.size()) {
        if (d.size() - i < 8) return false;
        const unsigned char* tag = d.data() + i;
        const std::uint32_t n = scan_u32(d.data() + i + 4);
        if (d.size() - i - 8 < n) return false;
        const unsigned char* p = d.data() + i + 8;
        i += 8 + n;
        if (std::memcmp(tag, SCAN_TAG_FILE, 4) == 0) {
            if (n < 4) return false;
            ScannedFile f;
            f.index = scan_u32(p);
            f.path.assign(reinterpret_cast<const char*>(p + 4), n - 4);
            files.push_back(f);
            continue;
        }
        // Other records belong to the latest file, so one that comes before any file record or
        // after that file's end record is rejected.
        if (files.empty() || files.back().ended) return false;
        ScannedFile& f = files.back();
        if (std::memcmp(tag, SCAN_TAG_FORMAT, 4) == 0 && n == SCAN_FORMAT_SIZE) {
            f.has_format = true;
            for (int k = 0; k < 7; ++k) f.format[k] = static_cast<std::int32_t>(scan_u32(p + 4 * k));
        } else if (std::memcmp(tag, SCAN_TAG_WORDS, 4) == 0 && n % 8 == 0 && f.has_format) {
            // Each 8 bytes are a word and then its weak bits, so n = 24 adds three of each and
            // both vectors stay equally long.
            for (std::uint32_t k = 0; k < n; k += 8) {
                f.words.push_back(scan_u32(p + k));
                f.weak.push_back(scan_u32(p + k + 4));
            }
        } else if (std::memcmp(tag, SCAN_TAG_END, 4) == 0 && n == SCAN_END_SIZE) {
            f.ended = true;
            f.status = static_cast<std::int32_t>(scan_u32(p));
            f.frames = static_cast<std::int64_t>(scan_u64(p + 4));
            f.duration_ms = static_cast<std::int64_t>(scan_u64(p + 12));
            f.word_count = static_cast<std::int64_t>(scan_u64(p + 20));
            f.worker_words = static_cast<std::int32_t>(scan_u32(p + 28));
        } else {
            return false;
        }
    }
    // A file without an end record is still accepted, and its ended flag stays false.
    return true;
}

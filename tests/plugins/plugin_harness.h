// Loading a decoder plugin and decoding whole files through its SynReader,
// plus the scratch paths of the plugin tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/frame_skipper.h"
#include "decoder/syn_reader.h"
#include "platform/platform.h"
#include "support/test_files.h"

struct LoadedPlugin {
    void* library = nullptr;
    SynReader* table = nullptr;
    FrameSkipper* skipper = nullptr;  // null when the plugin has none
};

// Loads the plugin at path and fetches its table; check table for null.
inline LoadedPlugin plugin_load(const char* path)
{
    LoadedPlugin p;
    p.library = library_load(path);
    if (!p.library) return p;
    void* symbol = library_symbol(p.library, SYN_READER_EXPORT);
    if (symbol) p.table = reinterpret_cast<GetSynReaderFunction>(symbol)();
    if (void* skipper = library_symbol(p.library, FRAME_SKIPPER_EXPORT))
        p.skipper = reinterpret_cast<GetFrameSkipperFunction>(skipper)();
    return p;
}

inline void plugin_unload(LoadedPlugin* p)
{
    if (p->library) library_unload(p->library);
    *p = LoadedPlugin{};
}

struct Decoded {
    std::int32_t open_result = -1;
    std::int32_t rate = 0, channels = 0, bits = 0;
    std::vector<std::int16_t> pcm;  // interleaved
    bool read_failed = false;       // a read returned a negative value
    bool split_sample = false;      // a read returned an odd byte count
    std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(pcm.size()) / channels : 0; }
};

// Opens path, reads until the end (or max_frames frames) asking for
// read_size bytes each time, and closes.  close is called even when open
// fails, as the worker does.
inline Decoded decode_file(const SynReader* r, const std::string& path,
                           std::int32_t read_size = 1 << 20, std::int64_t max_frames = -1)
{
    Decoded d;
    d.open_result = r->open(path.c_str(), 35000);
    if (d.open_result >= 0) {
        d.rate = -7;
        d.channels = -7;
        d.bits = -7;
        r->get_format(&d.rate, &d.channels, &d.bits);
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(read_size));
        for (;;) {
            if (max_frames >= 0 && d.channels > 0 &&
                static_cast<std::int64_t>(bytes.size()) >= max_frames * d.channels * 2)
                break;
            std::int32_t n = r->read(buffer.data(), read_size);
            if (n < 0) {
                d.read_failed = true;
                break;
            }
            if (n == 0) break;
            if (n % 2 != 0) d.split_sample = true;
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        }
        d.pcm.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < d.pcm.size(); ++i)
            d.pcm[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (max_frames >= 0 && d.channels > 0 && d.frames() > max_frames)
            d.pcm.resize(static_cast<std::size_t>(max_frames * d.channels));
    }
    r->close();
    return d;
}

// What a read of `before` frames, a pass over up to `wanted` frames in
// calls of at most `piece` frames, and reads to the end gave.
struct Skipped {
    std::int32_t open_result = -1;
    std::int32_t channels = 0;
    std::vector<std::int16_t> before, after;  // interleaved
    std::int64_t passed = 0;                  // frames the skips passed over
    bool skip_failed = false;                 // a skip returned a negative value
    bool skip_overran = false;                // a skip passed over more than asked
    bool read_failed = false;
};

// Opens path, reads its first `before` frames (fewer at its end), passes
// over `wanted` frames until a skip passes over nothing or fails, reads the
// rest up to the end, and closes.
inline Skipped skip_file(const SynReader* r, const FrameSkipper* k, const std::string& path,
                         std::int64_t before, std::int64_t wanted, std::int32_t piece)
{
    Skipped s;
    s.open_result = r->open(path.c_str(), 35000);
    if (s.open_result >= 0) {
        std::int32_t rate = 0, bits = 0;
        r->get_format(&rate, &s.channels, &bits);
        const std::int32_t frame = 2 * (s.channels > 0 ? s.channels : 1);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frame) * 4096);
        auto read_into = [&](std::vector<std::int16_t>* out, std::int64_t frames) {
            while (frames != 0) {
                std::int64_t want = static_cast<std::int64_t>(buffer.size());
                if (frames > 0 && frames * frame < want) want = frames * frame;
                const std::int32_t n = r->read(buffer.data(), static_cast<std::int32_t>(want));
                if (n < 0) s.read_failed = true;
                if (n <= 0) return;
                for (std::int32_t i = 0; i + 1 < n; i += 2)
                    out->push_back(static_cast<std::int16_t>(buffer[i] | (buffer[i + 1] << 8)));
                if (frames > 0) frames -= n / frame;
            }
        };
        read_into(&s.before, before);
        while (!s.read_failed && s.passed < wanted) {
            const std::int64_t left = wanted - s.passed;
            const std::int32_t ask = static_cast<std::int32_t>(left < piece ? left : piece);
            const std::int32_t got = k->skip(ask);
            if (got < 0) s.skip_failed = true;
            if (got > ask) s.skip_overran = true;
            if (got <= 0 || got > ask) break;
            s.passed += got;
        }
        if (!s.read_failed && !s.skip_failed) read_into(&s.after, -1);
    }
    r->close();
    return s;
}

// A path in the tests' scratch folder, unique to the running test.
inline std::string scratch_path(const std::string& suffix)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return std::string(FPW_TEST_DIR) + "/" + name + "_" + suffix;
}

using test_files::read_file;
using test_files::write_file;

// The FFmpeg plugin's PCM does not depend on the processor features FFmpeg
// finds: every fixture of the format table (make_fixtures.sh), decoded by
// the plugin's own source built into this program on the plugin's FFmpeg,
// gives the same bytes with this processor's features as with those of
// processors from SSE2 (what every x86-64 processor has, and the Windows
// build's floor) to AVX-512, and the same words with none (FFmpeg's C code).  av_force_cpu_flags, set before each open,
// reaches the decoders here because this program holds the only copy of
// FFmpeg; the shipped plugin keeps its own copy and takes no such setting.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "common/plugin_exports.h"
#include "exchange/exchange_file.h"
#include "fingerprint/extract.h"
#include "fingerprint/values_per_record.h"
#include "decoder/frames_read.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

struct Pcm {
    bool opened = false;
    std::int32_t rate = 0, channels = 0;
    std::vector<std::int16_t> samples;
};

Pcm decode(const std::string& path)
{
    Pcm p;
    if (plugin_open(path.c_str(), 35000) < 0) {
        plugin_close();
        return p;
    }
    p.opened = plugin_format(&p.rate, &p.channels);
    std::vector<std::int16_t> buffer(1 << 16);
    for (;;) {
        const std::int32_t got = plugin_read(buffer.data(), static_cast<std::int32_t>(buffer.size() * 2));
        if (got <= 0) break;
        p.samples.insert(p.samples.end(), buffer.begin(), buffer.begin() + got / 2);
    }
    plugin_close();
    return p;
}

// The worker's words for the PCM (empty when too short).
std::vector<std::uint32_t> words(const Pcm& p)
{
    if (p.channels <= 0 || static_cast<std::int64_t>(p.samples.size()) < FRAMES_PER_256_VALUES * p.channels)
        return {};
    std::FILE* f = test_files::temp_stream();
    if (!f) return {};
    extract_fingerprint(p.samples.data(), FRAMES_PER_256_VALUES, p.channels, p.rate, VALUES_PER_RECORD, f);
    std::rewind(f);
    std::vector<std::uint32_t> w(VALUES_PER_RECORD, 0);
    const bool read = read_exchange_line(f, w.data(), VALUES_PER_RECORD);
    std::fclose(f);
    return read ? w : std::vector<std::uint32_t>{};
}

int differing_bits(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    if (a.size() != b.size()) return -1;
    int bits = 0;
    for (std::size_t i = 0; i < a.size(); ++i) bits += std::popcount(a[i] ^ b[i]);
    return bits;
}

TEST(DecoderCpuFlags, EveryFixtureDecodesToTheSamePcmWithAnyProcessorFeatures)
{
    std::vector<std::string> files;
    {
        std::ifstream in(fs::path(FPW_FORMAT_FIXTURES) / "formats.txt");
        std::string file, kind;
        while (in >> file >> kind) files.push_back(file);
    }
    ASSERT_GE(files.size(), 20u) << "fixtures missing: " << FPW_FORMAT_FIXTURES;

    // What FFmpeg would find on processors of several generations.
    struct Flags {
        const char* name;
        int flags;
        bool simd;
    };
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
    const int sse42 = sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42;
    const int avx = sse42 | AV_CPU_FLAG_AVX;
    const int avx2 = avx | AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI1 | AV_CPU_FLAG_BMI2;
    const Flags variants[] = {
        {"SSE2 and below", sse2, true},
        {"SSE2 marked slow (early x86-64)", sse2 | AV_CPU_FLAG_SSE2SLOW | AV_CPU_FLAG_3DNOW, true},
        {"up to SSE4.2 (Nehalem)", sse42, true},
        {"up to AVX (Sandy Bridge)", avx, true},
        {"up to AVX2 and FMA3 (Haswell)", avx2, true},
        {"with AVX-512", avx2 | AV_CPU_FLAG_AVX512, true},
        {"no SIMD", 0, false},
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string path = (fs::path(FPW_FORMAT_FIXTURES) / file).string();
        av_force_cpu_flags(-1);
        const Pcm own = decode(path);
        ASSERT_TRUE(own.opened);
        ASSERT_FALSE(own.samples.empty());
        const std::vector<std::uint32_t> own_words = words(own);
        for (const Flags& v : variants) {
            av_force_cpu_flags(v.flags);
            const Pcm other = decode(path);
            av_force_cpu_flags(-1);
            EXPECT_EQ(other.rate, own.rate) << v.name;
            EXPECT_EQ(other.channels, own.channels) << v.name;
            EXPECT_EQ(other.samples.size(), own.samples.size()) << v.name;
            std::size_t differing = 0;
            for (std::size_t i = 0; i < own.samples.size() && i < other.samples.size(); ++i)
                differing += own.samples[i] != other.samples[i];
            const int bits = differing_bits(own_words, words(other));
            // AAC's C code (the MDCT) rounds otherwise than its SSE code; no
            // processor the builds run on lacks SSE2, so it never runs there.
            // The words still must not change.
            const bool aac = file.rfind("aac", 0) == 0;
            if (v.simd || !aac)
                EXPECT_EQ(differing, 0u) << v.name << ": " << differing << " of " << own.samples.size()
                                         << " samples differ from the processor's own features (words: "
                                         << bits << " bits)";
            EXPECT_EQ(bits, 0) << v.name;
            if (differing != 0)
                std::printf("%-18s %-34s %zu of %zu samples differ, words %d bits\n", file.c_str(), v.name,
                            differing, own.samples.size(), bits);
        }
    }
}

} // namespace

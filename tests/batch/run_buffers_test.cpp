// The buffers a run works in: made once for the run and reused from file to
// file, they give every file exactly the words a run of that file alone
// gives, and a run allocates for its first files, not for every file.
//
// This program replaces the global allocation functions to count (and, on
// request, refuse) what the worker's code allocates.  The decoder is a table
// in this program that makes the test signal on the fly, so nothing but the
// worker's own code allocates while a run is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_file.h"
#include "batch/batch_runner.h"
#include "decoder/decode.h"
#include "exchange/temp_path.h"
#include "fingerprint/analysis.h"
#include "fingerprint/analysis_buffers.h"
#include "fingerprint/extract.h"
#include "fingerprint/fingerprint_test_util.h"
#include "support/test_files.h"
#include "support/test_signal.h"

// --- Counting allocation ----------------------------------------------------

// The replacements below hand out malloc'ed blocks and free them with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<long> allocations{0};
// Non-throwing allocations of at least this many bytes fail (as when memory
// runs out); 0: none fail.
std::atomic<std::size_t> refuse_from{0};

void* allocate(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size > 0 ? size : 1);
}

void* allocate_nothrow(std::size_t size) noexcept
{
    const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit) return nullptr;
    return allocate(size);
}

// Aligned blocks: the malloc'ed block's address is kept just before the
// aligned address handed out.
void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept
{
    const auto a = static_cast<std::size_t>(align);
    void* raw = allocate(size + a + sizeof(void*));
    if (raw == nullptr) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    start = (start + a - 1) / a * a;
    reinterpret_cast<void**>(start)[-1] = raw;
    return reinterpret_cast<void*>(start);
}

void release_aligned(void* p) noexcept
{
    if (p != nullptr) std::free(static_cast<void**>(p)[-1]);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

void* operator new(std::size_t size, std::align_val_t a)
{
    if (void* p = allocate_aligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    if (void* p = allocate_aligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
    return limit != 0 && size >= limit ? nullptr : allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t& t) noexcept
{
    return operator new(size, a, t);
}
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release_aligned(p); }

// --- A decoder table that makes the test signal -----------------------------
//
// The path names the stream: "rate=R,ch=C,seed=S,level=V,frames=F,open=N"
// (every key optional; defaults 44100 Hz stereo, seed 1, level 12000, the
// 294246 frames the worker reads, open returning 0).  Reads deliver at most
// 40000 bytes, so a file takes many.  (Little-endian samples: x86 only.)

namespace {

// The streams' samples, made on the first open of each path and kept for
// the program's life, so that opening a stream again allocates nothing.
struct Stream {
    char path[96];
    std::vector<std::int16_t> pcm;
};
std::vector<Stream> streams;
const Stream* current = nullptr;
std::int32_t current_rate = 0, current_channels = 0;
std::size_t position = 0;  // bytes delivered

long long setting(const char* path, const char* key, long long fallback)
{
    const std::size_t length = std::strlen(key);
    for (const char* p = path; *p; ++p) {
        if ((p == path || p[-1] == ',') && std::strncmp(p, key, length) == 0 && p[length] == '=')
            return std::strtoll(p + length + 1, nullptr, 10);
    }
    return fallback;
}

std::int32_t PLATFORM_CDECL stream_open(const char* path, std::int32_t)
{
    TestSignal s;
    s.rate = static_cast<std::int32_t>(setting(path, "rate", 44100));
    s.channels = static_cast<std::int32_t>(setting(path, "ch", 2));
    s.seed = static_cast<std::uint32_t>(setting(path, "seed", 1));
    s.level = static_cast<std::int32_t>(setting(path, "level", 12000));
    current_rate = s.rate;
    current_channels = s.channels;
    position = 0;
    current = nullptr;
    for (const Stream& known : streams)
        if (std::strcmp(known.path, path) == 0) current = &known;
    if (current == nullptr) {
        Stream made;
        std::snprintf(made.path, sizeof made.path, "%s", path);
        const auto frames = static_cast<std::int32_t>(setting(path, "frames", 294246));
        made.pcm.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(s.channels));
        test_signal_fill(s, 0, frames, made.pcm.data());
        streams.push_back(std::move(made));
        current = &streams.back();
    }
    return static_cast<std::int32_t>(setting(path, "open", 0));
}

std::int32_t PLATFORM_CDECL stream_read(void* dest, std::int32_t wanted)
{
    const std::size_t total = current->pcm.size() * sizeof(std::int16_t);
    std::size_t n = total - position;
    if (n > static_cast<std::size_t>(wanted)) n = static_cast<std::size_t>(wanted);
    if (n > 40000) n = 40000;
    std::memcpy(dest, reinterpret_cast<const unsigned char*>(current->pcm.data()) + position, n);
    position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t PLATFORM_CDECL stream_format(std::int32_t* rate, std::int32_t* channels, std::int32_t* bits)
{
    *rate = current_rate;
    *channels = current_channels;
    *bits = 16;
    return 0;
}

std::int32_t PLATFORM_CDECL stream_close()
{
    return 0;
}

SynReader signal_table{stream_open, stream_read, stream_format, stream_close};

// A run's files: channel counts from 1 to 6 at every family of rates, a
// large file followed by small ones, a silent file after loud ones, and
// failures in between (a stream one frame short, after which the PCM buffer
// holds a partial file; an unsupported rate; a file that does not open; a
// record passed over).
struct File {
    const char* path;
    std::int32_t status;  // before the run
    std::int32_t expected;  // after it
};
const File RUN[] = {
    {"rate=44100,ch=2,seed=1", 5, STATUS_DONE},
    {"rate=8000,ch=6,seed=2", 5, STATUS_DONE},
    {"rate=22050,ch=1,seed=3", 5, STATUS_DONE},
    {"rate=48000,ch=2,seed=4,frames=294245", 5, STATUS_FAILED},
    {"rate=48000,ch=1,seed=5", 5, STATUS_DONE},  // 232 words, then zeros
    {"rate=96000,ch=2,seed=6", 5, STATUS_FAILED},
    {"rate=11025,ch=2,seed=7,open=-4", 5, STATUS_FAILED},
    {"rate=32000,ch=1,seed=8,level=0", 5, STATUS_DONE},  // silence
    {"rate=16000,ch=3,seed=9", 1, 1},
    {"rate=12000,ch=2,seed=10", 5, STATUS_DONE},
    {"rate=24000,ch=5,seed=11", 5, STATUS_DONE},
    {"rate=11025,ch=1,seed=12", 5, STATUS_DONE},
    {"rate=16000,ch=2,seed=13", 5, STATUS_DONE},
    {"rate=44100,ch=1,seed=14", 5, STATUS_DONE},
};
constexpr std::size_t RUN_FILES = sizeof RUN / sizeof RUN[0];

std::vector<JobRecord> jobs_of(const File* files, std::size_t count, int repeats = 1)
{
    std::vector<JobRecord> jobs(count * static_cast<std::size_t>(repeats));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        JobRecord& job = jobs[i];
        std::memset(&job, 0, sizeof job);
        std::snprintf(job.path, sizeof job.path, "%s", files[i % count].path);
        job.status = files[i % count].status;
    }
    return jobs;
}

// Allocations made while f runs.
template <class F>
long allocations_during(F f)
{
    const long before = allocations.load();
    f();
    return allocations.load() - before;
}

class RunBuffersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        exchange_file_remove();
        std::snprintf(temp_path, sizeof temp_path, "%s", (dir.path / "exchange.tmp").string().c_str());
        // Made now, so that no run below counts the exchange file's making.
        ASSERT_NE(exchange_file_handle(), nullptr);
        syn_reader = &signal_table;
    }

    void TearDown() override
    {
        refuse_from = 0;
        syn_reader = nullptr;
        exchange_file_remove();
    }

    // Each file in a run of its own.
    std::vector<JobRecord> separate_runs(const File* files, std::size_t count)
    {
        std::vector<JobRecord> jobs = jobs_of(files, count);
        for (JobRecord& job : jobs) process_jobs(VALUES_PER_RECORD, &job, 1);
        return jobs;
    }

    test_files::TempDir dir{"run-buffers"};
};

void expect_same_jobs(const std::vector<JobRecord>& run, const std::vector<JobRecord>& alone)
{
    ASSERT_EQ(run.size(), alone.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        SCOPED_TRACE(run[i].path);
        EXPECT_EQ(run[i].status, alone[i].status);
        EXPECT_EQ(std::memcmp(run[i].values, alone[i].values, sizeof run[i].values), 0);
    }
}

} // namespace

TEST_F(RunBuffersTest, EveryFileOfARunGetsTheWordsOfARunOfItsOwn)
{
    const std::vector<JobRecord> alone = separate_runs(RUN, RUN_FILES);
    for (std::size_t i = 0; i < RUN_FILES; ++i) {
        SCOPED_TRACE(RUN[i].path);
        ASSERT_EQ(alone[i].status, RUN[i].expected);
        const bool silent = std::strstr(RUN[i].path, "level=0") != nullptr;
        int nonzero = 0;
        for (std::uint32_t v : alone[i].values) nonzero += v != 0;
        if (RUN[i].expected != STATUS_DONE || silent) EXPECT_EQ(nonzero, 0);
        else EXPECT_GT(nonzero, 200);
    }

    // The whole list in one run, then again in the other order: every file
    // after a different one, a small file after a large one and after a
    // failed one.
    std::vector<JobRecord> run = jobs_of(RUN, RUN_FILES);
    process_jobs(VALUES_PER_RECORD, run.data(), static_cast<std::int32_t>(run.size()));
    expect_same_jobs(run, alone);

    std::vector<File> reversed(RUN, RUN + RUN_FILES);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<JobRecord> backwards = jobs_of(reversed.data(), reversed.size());
    process_jobs(VALUES_PER_RECORD, backwards.data(), static_cast<std::int32_t>(backwards.size()));
    expect_same_jobs(backwards, separate_runs(reversed.data(), reversed.size()));
}

TEST_F(RunBuffersTest, ARunAllocatesForItsFirstFilesNotForEveryFile)
{
    // The same files three times over need no buffer larger than the files
    // once: the longer run allocates exactly as often as the shorter one,
    // and fewer times than it has files.  (A first run makes the streams.)
    std::vector<JobRecord> once = jobs_of(RUN, RUN_FILES);
    std::vector<JobRecord> three_times = jobs_of(RUN, RUN_FILES, 3);
    process_jobs(VALUES_PER_RECORD, once.data(), static_cast<std::int32_t>(once.size()));
    once = jobs_of(RUN, RUN_FILES);
    const long for_once = allocations_during(
        [&] { process_jobs(VALUES_PER_RECORD, once.data(), static_cast<std::int32_t>(once.size())); });
    const long for_three_times = allocations_during([&] {
        process_jobs(VALUES_PER_RECORD, three_times.data(), static_cast<std::int32_t>(three_times.size()));
    });
    EXPECT_GT(for_once, 0);
    EXPECT_LT(for_once, static_cast<long>(RUN_FILES));
    EXPECT_EQ(for_three_times, for_once);

    // Buffers that have held the largest file allocate nothing more, for any
    // file, failing or not.
    DecodeBuffers buffers;
    std::vector<JobRecord> jobs = jobs_of(RUN, RUN_FILES);
    for (JobRecord& job : jobs) decode_and_fingerprint(VALUES_PER_RECORD, &job, &buffers);
    const std::int16_t* pcm = buffers.pcm;
    const long again = allocations_during([&] {
        for (JobRecord& job : jobs) decode_and_fingerprint(VALUES_PER_RECORD, &job, &buffers);
    });
    EXPECT_EQ(again, 0);
    EXPECT_EQ(buffers.pcm, pcm);
    EXPECT_EQ(buffers.pcm_capacity, 294246 * 6);

    decode_buffers_release(&buffers);
    EXPECT_EQ(buffers.pcm, nullptr);
    EXPECT_EQ(buffers.analysis.workspace, nullptr);
    EXPECT_EQ(buffers.analysis.signal, nullptr);
    EXPECT_EQ(buffers.analysis.words, nullptr);
    EXPECT_EQ(buffers.analysis.resample.storage, nullptr);
}

TEST_F(RunBuffersTest, AFileWhoseBufferCannotGrowFailsAndTheRunGoesOn)
{
    // A stereo file's PCM fits, a six-channel file's does not.
    const File files[] = {
        {"rate=44100,ch=2,seed=21", 5, STATUS_DONE},
        {"rate=8000,ch=6,seed=22", 5, STATUS_FAILED},
        {"rate=22050,ch=1,seed=23", 5, STATUS_DONE},
        {"rate=48000,ch=6,seed=24", 5, STATUS_FAILED},
        {"rate=48000,ch=2,seed=25", 5, STATUS_DONE},
    };
    const std::size_t count = sizeof files / sizeof files[0];
    const std::vector<JobRecord> alone = separate_runs(files, count);

    refuse_from = 2 << 20;
    std::vector<JobRecord> run = jobs_of(files, count);
    process_jobs(VALUES_PER_RECORD, run.data(), static_cast<std::int32_t>(count));
    refuse_from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(files[i].path);
        EXPECT_EQ(run[i].status, files[i].expected);
        if (files[i].expected == STATUS_DONE) {
            EXPECT_EQ(alone[i].status, STATUS_DONE);
            EXPECT_EQ(std::memcmp(run[i].values, alone[i].values, sizeof run[i].values), 0);
        }
    }
}

TEST_F(RunBuffersTest, AShortSignalAfterALongOneSeesNoneOfIt)
{
    // Straight through the analysis, with frame counts the worker never
    // reads: a signal far shorter than the one before it gives fewer words
    // than asked for, and the buffers hold the long one's samples.  Between
    // files every buffer the caller can reach is overwritten with rubbish.
    struct Case {
        std::int32_t rate, channels, frames;
    } cases[] = {
        {44100, 2, fp_test::STANDARD_FRAMES},
        {44100, 2, 60000},  // about 70 words
        {8000, 1, fp_test::STANDARD_FRAMES},
        {8000, 1, 9000},
        {48000, 2, fp_test::STANDARD_FRAMES},
        {22050, 2, 30000},
        {16000, 1, 1500},  // too short for one frame
        {44100, 1, fp_test::STANDARD_FRAMES},
    };
    AnalysisBuffers buffers;
    std::uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.frames
                                        << " frames");
        const TestSignal s{c.rate, c.channels, ++seed, 12000};
        const std::vector<std::int16_t> pcm = fp_test::make_pcm(s, c.frames);

        std::vector<std::uint32_t> fresh(256, 0xdeadbeef);
        std::vector<std::uint32_t> kept(256, 0xdeadbeef);
        const std::int32_t K = compute_subfingerprints(pcm.data(), c.frames, c.channels, c.rate, fresh.data(), 256);
        ASSERT_GE(K, 0);
        ASSERT_EQ(compute_subfingerprints(pcm.data(), c.frames, c.channels, c.rate, kept.data(), 256, nullptr,
                                          best_lane_isa(), &buffers),
                  K);
        EXPECT_EQ(kept, fresh);

        const std::string line = fp_test::capture([&](std::FILE* f) {
            extract_fingerprint(pcm.data(), c.frames, c.channels, c.rate, 256, f);
        });
        const std::string kept_line = fp_test::capture([&](std::FILE* f) {
            extract_fingerprint(pcm.data(), c.frames, c.channels, c.rate, 256, f, &buffers);
        });
        EXPECT_EQ(kept_line, line);
        const std::vector<std::uint32_t> values = fp_test::parse_line(line);
        ASSERT_EQ(values.size(), 256u);
        for (std::int32_t i = K; i < 256; ++i) ASSERT_EQ(values[i], 0u) << "word " << i;

        if (buffers.signal) std::memset(buffers.signal, 0x5a, sizeof(std::int16_t) * buffers.signal_capacity);
        if (buffers.words) std::memset(buffers.words, 0x5a, sizeof(std::uint32_t) * buffers.words_capacity);
        if (buffers.resample.storage)
            std::memset(buffers.resample.storage, 0x5a, sizeof(double) * buffers.resample.capacity);
    }
    analysis_buffers_release(&buffers);
}

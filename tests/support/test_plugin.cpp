// A scripted decoder plugin for tests.  What it does is chosen by the file
// name it is asked to open: a comma-separated list of key=value settings,
// for example "rate=22050,ch=1,chunk=4096,seed=7".  The directory part of the
// path is ignored, so tests can use any folder.
//
//   rate=N        sample rate reported (default 44100)
//   ch=N          channel count reported (default 2)
//   frames=N      frames in the stream (default 294246)
//   seed=N        seed of the deterministic test signal (default 1)
//   level=N       level of the test signal (default 12000)
//   silence=1     all samples zero
//   chunk=N       at most N bytes per read (default: all that is asked)
//   open=N        open returns N (default 0)
//   fail_after=N  read fails (-1) once N bytes have been delivered
//   zero_after=N  read delivers 0 bytes once N bytes have been delivered
//   keep_format=1 get_format leaves its arguments untouched
//   hang=WHERE    never returns from open, read, skip or close
//   exit=N        open ends the whole process with exit code N
//   thread=1      open starts a thread of the plugin's own that runs for
//                 ever (and so outlives the plugin when it is unloaded)
//   chdir=1       open makes the directory part of the path the process's
//                 working folder
//   delay=N       open takes N milliseconds
//   skip_chunk=N  a skip passes over at most N frames
//   skip_result=N a skip returns N without passing over anything
//
// Unless built with TEST_PLUGIN_NO_SKIPPER, the plugin also has the frame
// skipper (decoder/frame_skipper.h): a skip moves through the same stream
// as reads, whole frames at a time, and stops, fails or delivers nothing
// where a read would (frames, fail_after, zero_after).
//
// Its "fpStreamFacts" reports the stream as given: rate, channels, a duration
// of `frames`, 16-bit PCM's bit rate and the codec "test", in the first
// layout of the structure only, as a plugin built before the structure grew.
//
// The plugin counts its calls; tests in the same process read the counts
// through the export "test_plugin_stats".
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "decoder/frame_skipper.h"
#include "decoder/stream_facts.h"
#include "decoder/syn_reader.h"
#include "support/test_plugin_stats.h"
#include "support/test_signal.h"

namespace {

struct Settings {
    TestSignal signal;
    long long frames = 294246;
    bool silence = false;
    long long chunk = 0;
    int open_result = 0;
    long long fail_after = -1;
    long long zero_after = -1;
    bool keep_format = false;
    bool thread = false;
    bool chdir = false;
    char hang[16] = "";
    int exit_code = -1;
    long long delay_ms = 0;
    long long skip_chunk = 0;
    bool skip_result_set = false;
    long long skip_result = 0;
};

Settings settings;
long long position = 0;  // bytes delivered so far
TestPluginStats stats;

[[noreturn]] void hang_forever()
{
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Runs in the plugin's code for ever, waking every millisecond.
volatile long spins = 0;
void spin_forever()
{
    for (;;) {
        spins = spins + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The folder part of path, or empty.
std::string folder_of(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return std::string(path, name);
}

void parse(const char* path)
{
    settings = Settings{};
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;

    char buf[612];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    for (char* item = std::strtok(buf, ","); item; item = std::strtok(nullptr, ",")) {
        char* eq = std::strchr(item, '=');
        if (!eq) continue;
        *eq = '\0';
        const char* key = item;
        const char* value = eq + 1;
        long long v = std::strtoll(value, nullptr, 10);
        if (!std::strcmp(key, "rate")) settings.signal.rate = static_cast<int>(v);
        else if (!std::strcmp(key, "ch")) settings.signal.channels = static_cast<int>(v);
        else if (!std::strcmp(key, "frames")) settings.frames = v;
        else if (!std::strcmp(key, "seed")) settings.signal.seed = static_cast<std::uint32_t>(v);
        else if (!std::strcmp(key, "level")) settings.signal.level = static_cast<int>(v);
        else if (!std::strcmp(key, "silence")) settings.silence = v != 0;
        else if (!std::strcmp(key, "chunk")) settings.chunk = v;
        else if (!std::strcmp(key, "open")) settings.open_result = static_cast<int>(v);
        else if (!std::strcmp(key, "fail_after")) settings.fail_after = v;
        else if (!std::strcmp(key, "zero_after")) settings.zero_after = v;
        else if (!std::strcmp(key, "keep_format")) settings.keep_format = v != 0;
        else if (!std::strcmp(key, "thread")) settings.thread = v != 0;
        else if (!std::strcmp(key, "chdir")) settings.chdir = v != 0;
        else if (!std::strcmp(key, "hang")) std::strncpy(settings.hang, value, sizeof settings.hang - 1);
        else if (!std::strcmp(key, "exit")) settings.exit_code = static_cast<int>(v);
        else if (!std::strcmp(key, "delay")) settings.delay_ms = v;
        else if (!std::strcmp(key, "skip_chunk")) settings.skip_chunk = v;
        else if (!std::strcmp(key, "skip_result")) {
            settings.skip_result_set = true;
            settings.skip_result = v;
        }
    }
}

std::int32_t PLATFORM_CDECL plugin_open(const char* path, std::int32_t arg)
{
    ++stats.opens;
    stats.last_open_arg = arg;
    std::strncpy(stats.last_path, path, sizeof stats.last_path - 1);
    parse(path);
    position = 0;
    if (settings.thread) std::thread(spin_forever).detach();
    if (settings.chdir) {
        std::error_code ec;
        std::filesystem::current_path(folder_of(path), ec);
    }
    if (!std::strcmp(settings.hang, "open")) hang_forever();
    if (settings.exit_code >= 0) std::_Exit(settings.exit_code);
    if (settings.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings.delay_ms));
    return settings.open_result;
}

std::int32_t PLATFORM_CDECL plugin_read(void* dest, std::int32_t wanted)
{
    ++stats.reads;
    if (!std::strcmp(settings.hang, "read")) hang_forever();
    if (settings.fail_after >= 0 && position >= settings.fail_after) return -1;
    if (settings.zero_after >= 0 && position >= settings.zero_after) return 0;

    const int channels = settings.signal.channels > 0 ? settings.signal.channels : 1;
    const long long total = settings.frames * channels * 2;
    long long n = wanted;
    if (settings.chunk > 0 && n > settings.chunk) n = settings.chunk;
    if (n > total - position) n = total - position;
    if (settings.fail_after >= 0 && n > settings.fail_after - position) n = settings.fail_after - position;
    if (settings.zero_after >= 0 && n > settings.zero_after - position) n = settings.zero_after - position;
    n &= ~1LL;  // whole samples only
    if (n <= 0) return 0;

    auto* out = static_cast<std::int16_t*>(dest);
    const long long first = position / 2;
    for (long long i = 0; i < n / 2; ++i) {
        long long sample = first + i;
        out[i] = settings.silence ? 0
                                  : test_signal_sample(settings.signal, sample / channels,
                                                       static_cast<int>(sample % channels));
    }
    position += n;
    stats.bytes += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t PLATFORM_CDECL plugin_skip(std::int32_t frames)
{
    ++stats.skips;
    if (!std::strcmp(settings.hang, "skip")) hang_forever();
    if (settings.skip_result_set) return static_cast<std::int32_t>(settings.skip_result);
    if (frames < 0) return -1;
    if (settings.fail_after >= 0 && position >= settings.fail_after) return -1;
    if (settings.zero_after >= 0 && position >= settings.zero_after) return 0;

    const int channels = settings.signal.channels > 0 ? settings.signal.channels : 1;
    const long long frame_bytes = 2LL * channels;
    long long end = settings.frames * frame_bytes;
    if (settings.fail_after >= 0 && end > settings.fail_after) end = settings.fail_after;
    if (settings.zero_after >= 0 && end > settings.zero_after) end = settings.zero_after;
    long long n = frames;
    if (settings.skip_chunk > 0 && n > settings.skip_chunk) n = settings.skip_chunk;
    if (n > (end - position) / frame_bytes) n = (end - position) / frame_bytes;
    if (n <= 0) return 0;
    position += n * frame_bytes;
    stats.skipped_frames += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t PLATFORM_CDECL plugin_get_format(std::int32_t* rate, std::int32_t* channels,
                                              std::int32_t* bits)
{
    ++stats.formats;
    if (settings.keep_format) return 0;
    *rate = settings.signal.rate;
    *channels = settings.signal.channels;
    *bits = 16;
    return 0;
}

std::int32_t PLATFORM_CDECL plugin_close()
{
    ++stats.closes;
    if (!std::strcmp(settings.hang, "close")) hang_forever();
    return 0;
}

[[maybe_unused]] SynReader table = {plugin_open, plugin_read, plugin_get_format, plugin_close};
[[maybe_unused]] FrameSkipper skipper = {plugin_skip};

} // namespace

#if !defined(TEST_PLUGIN_NO_EXPORT)
PLATFORM_EXPORT std::int32_t PLATFORM_CDECL fpStreamFacts(StreamFacts* facts)
{
    if (!facts || facts->size != STREAM_FACTS_BASE_SIZE || settings.signal.rate <= 0) return -1;
    std::memset(facts, 0, STREAM_FACTS_BASE_SIZE);
    facts->size = STREAM_FACTS_BASE_SIZE;
    facts->sample_rate = settings.signal.rate;
    facts->channels = settings.signal.channels;
    facts->duration_ms = settings.frames * 1000 / settings.signal.rate;
    facts->bit_rate = static_cast<std::int64_t>(settings.signal.rate) * settings.signal.channels * 16;
    std::strncpy(facts->codec, "test", sizeof facts->codec - 1);
    return 0;
}

PLATFORM_EXPORT SynReader* PLATFORM_CDECL winampGetSynReader()
{
#if defined(TEST_PLUGIN_NULL_TABLE)
    return nullptr;
#else
    return &table;
#endif
}
#endif

#if !defined(TEST_PLUGIN_NO_EXPORT) && !defined(TEST_PLUGIN_NO_SKIPPER)
PLATFORM_EXPORT FrameSkipper* PLATFORM_CDECL fpwGetFrameSkipper()
{
    return &skipper;
}
#endif

PLATFORM_EXPORT TestPluginStats* PLATFORM_CDECL test_plugin_stats()
{
    return &stats;
}

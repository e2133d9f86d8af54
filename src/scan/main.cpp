// fpscan [--length SECONDS] [--] FILE...: the sub-fingerprint stream of
// each file, through the decoder plugin in Plugin/ beside the executable,
// as binary records on standard output (scan/scan_format.h).  Exit code 0
// when every file's records were written (how each file went is in its
// END record), 1 when standard output failed, 2 for a wrong command line,
// 3 when the decoder plugin cannot be loaded.  Creates no file.
#include <cstdio>
#include <cstring>

#include "batch/batch_runner.h"
#include "decoder/syn_reader.h"
#include "platform/platform.h"
#include "scan/scan_file.h"
#include "scan/scan_format.h"

namespace {

const char USAGE[] = "usage: fpscan [--length SECONDS] [--] FILE...\n";

// SECONDS: digits with up to three decimals, as milliseconds; false for
// anything else or more than a year.
bool parse_seconds(const char* text, long long* ms)
{
    long long whole = 0;
    int digits = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) {
        whole = whole * 10 + (*c - '0');
        if (whole > 366LL * 86400) return false;
    }
    long long part = 0;
    int decimals = 0;
    if (*c == '.') {
        for (++c; *c >= '0' && *c <= '9' && decimals < 3; ++c, ++decimals) part = part * 10 + (*c - '0');
        for (int i = decimals; i < 3; ++i) part *= 10;
    }
    if (*c != '\0' || digits + decimals == 0) return false;
    *ms = whole * 1000 + part;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long long limit_ms = -1;
    int first = 1;
    for (; first < argc; ++first) {
        const char* a = argv[first];
        if (std::strcmp(a, "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(a, "--length") == 0 && first + 1 < argc) {
            if (!parse_seconds(argv[++first], &limit_ms)) {
                std::fputs(USAGE, stderr);
                return 2;
            }
            continue;
        }
        if (a[0] == '-' && a[1] != '\0') {
            std::fputs(USAGE, stderr);
            return 2;
        }
        break;
    }
    if (first >= argc) {
        std::fputs(USAGE, stderr);
        return 2;
    }

    char plugin_path[PLATFORM_MAX_PATH + 512];
    void* library = nullptr;
    if (build_plugin_path(plugin_path, sizeof plugin_path) && file_exists(plugin_path))
        library = library_load(plugin_path);
    SynReader* reader = nullptr;
    if (library)
        if (auto get = reinterpret_cast<GetSynReaderFunction>(library_symbol(library, SYN_READER_EXPORT)))
            reader = get();
    if (reader == nullptr) {
        std::fprintf(stderr, "fpscan: cannot load the decoder plugin %s\n", plugin_path);
        return 3;
    }

    standard_output_binary();
    bool written = std::fwrite(SCAN_MAGIC, 1, sizeof SCAN_MAGIC, stdout) == sizeof SCAN_MAGIC;
    for (int i = first; written && i < argc; ++i)
        written = scan_file(*reader, argv[i], static_cast<std::uint32_t>(i - first), limit_ms, stdout);
    written = std::fflush(stdout) == 0 && written;
    // The plugin stays loaded: a thread of its own still running when its
    // code goes would end the process (see unload_plugin).
    return written ? 0 : 1;
}

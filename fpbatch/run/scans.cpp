/*
 * Starts one child per path, up to the job limit, and polls the running ones from a single loop.
 * run_scans keeps each live child in a Slot, reads its output file back once it has ended, and has
 * read_scan_output turn the bytes into a ScanResult. Children end in any order, so results are
 * parked by input index until the earlier ones have been delivered. A path that cannot be started
 * or whose output cannot be parsed still gets a result, with a reason, and the run goes on.
 */
#include "run/scans.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/paths.h"
#include "run/temp_folders.h"
#include "scan/scan_format.h"

namespace {

// Little-endian whatever the host: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The top byte is
// widened first because shifting a value of 128 or more by 24 would overflow int.
std::uint32_t get32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int64_t get64(const unsigned char* p)
{
    return static_cast<std::int64_t>(get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32));
}

const char* status_reason(std::int32_t status)
{
    switch (status) {
    case SCAN_NOT_A_FILE: return "no such file, or not a regular file";
    case SCAN_CANNOT_OPEN: return "not decodable: the decoder plugin cannot open it";
    case SCAN_BAD_FORMAT: return "a sample rate or channel count the analysis cannot use";
    case SCAN_READ_FAILED: return "decoding failed part way through the file";
    case SCAN_NO_MEMORY: return "out of memory";
    default: return "unknown status from fpscan";
    }
}

// Enters the list only once its child has started, so each slot has exactly one child to release
// and one output file to delete.
struct Slot {
    ChildProcess* child = nullptr;
    std::size_t index = 0;
    std::string out;
    std::uint64_t started_ms = 0;
};

// A file that cannot be opened gives no bytes, which read_scan_output reports as no result.
std::vector<unsigned char> read_all(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

std::uint64_t size_of(const std::string& path)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

} // namespace

std::string default_scanner_path()
{
    char self[PLATFORM_MAX_PATH];
    if (!own_executable_path(self, sizeof self)) return std::string();
    return folder_of(self) + SCANNER_FILE;
}

double frame_ms(const ScanResult& r)
{
    return r.analysis_rate > 0 ? 1000.0 * r.hop / r.analysis_rate : 0.0;
}

// Walks records of a 4-byte tag, a 4-byte size and a payload. A file record must come before the
// format, and the format before the words; records that fit no branch are skipped by their size.
ScanResult read_scan_output(const std::string& path, const std::vector<unsigned char>& d)
{
    ScanResult r;
    r.path = path;
    r.reason = "fpscan wrote no result";
    if (d.size() < 8 || std::memcmp(d.data(), SCAN_MAGIC, 8) != 0) return r;
    bool opened = false, ended = false, format = false;
    std::int32_t status = -1;
    for (std::size_t i = 8; i < d.size();) {
        // Checked before the size is read, and it keeps the subtraction below from wrapping. A
        // record cut short leaves the loop without an end record, so the result fails.
        if (d.size() - i < 8) break;
        const unsigned char* tag = d.data() + i;
        const std::uint32_t n = get32(d.data() + i + 4);
        if (d.size() - i - 8 < n) break;
        const unsigned char* p = d.data() + i + 8;
        i += 8 + n;
        if (std::memcmp(tag, SCAN_TAG_FILE, 4) == 0 && !opened) {
            opened = true;
        } else if (opened && std::memcmp(tag, SCAN_TAG_FORMAT, 4) == 0 && n == SCAN_FORMAT_SIZE) {
            format = true;
            r.rate = static_cast<std::int32_t>(get32(p));
            r.channels = static_cast<std::int32_t>(get32(p + 4));
            r.family = static_cast<std::int32_t>(get32(p + 8));
            r.analysis_rate = static_cast<std::int32_t>(get32(p + 12));
            r.frame_length = static_cast<std::int32_t>(get32(p + 16));
            r.hop = static_cast<std::int32_t>(get32(p + 20));
            r.weak_bits = static_cast<std::int32_t>(get32(p + 24));
        } else if (format && std::memcmp(tag, SCAN_TAG_WORDS, 4) == 0 && n % 8 == 0) {
            for (std::uint32_t k = 0; k < n; k += 8) {
                r.words.push_back(get32(p + k));
                r.weak.push_back(get32(p + k + 4));
            }
        } else if (opened && std::memcmp(tag, SCAN_TAG_END, 4) == 0 && n == SCAN_END_SIZE) {
            ended = true;
            status = static_cast<std::int32_t>(get32(p));
            r.duration_ms = get64(p + 12);
            r.worker_words = static_cast<std::int32_t>(get32(p + 28));
            // The end record carries its own word count; a mismatch means words were lost, so the
            // output counts as cut short.
            if (get64(p + 20) != static_cast<std::int64_t>(r.words.size())) ended = false;
            break;
        }
    }
    if (!ended) {
        r.reason = "fpscan's output ends early";
        return r;
    }
    r.ok = status == SCAN_DONE;
    r.reason = r.ok ? std::string() : status_reason(status);
    return r;
}

ScanEnd run_scans(const std::vector<std::string>& paths, const ScanSettings& settings,
                  const std::function<bool(std::size_t, const ScanResult&)>& on_ready)
{
    TempFolder temp;
    if (!temp_folder_make(temp)) return ScanEnd::no_temp;
    // Seconds with three decimals: 12005 ms gives "12" and "1005" without its first digit, so
    // "12.005". Adding 1000 keeps the leading zeros.
    const std::string length = settings.length_ms < 0
                                   ? std::string()
                                   : std::to_string(settings.length_ms / 1000) + "." +
                                         std::to_string(1000 + settings.length_ms % 1000).substr(1);
    std::map<std::size_t, ScanResult> waiting;
    std::vector<Slot> slots;
    std::size_t next_start = 0, next_ready = 0;
    bool stop = false;
    // With zero jobs nothing would ever start and the loop below would never end.
    const unsigned jobs = settings.jobs ? settings.jobs : 1;

    auto finish = [&](std::size_t i, ScanResult r) { waiting[i] = std::move(r); };
    while (!stop && next_ready < paths.size()) {
        while (slots.size() < jobs && next_start < paths.size()) {
            const std::size_t i = next_start++;
            std::string system_path, problem;
            // A failure here or at the start takes no slot, so the loop goes straight on to the
            // next path.
            if (!system_form(paths[i], system_path, problem)) {
                ScanResult r;
                r.path = paths[i];
                r.reason = problem;
                finish(i, r);
                continue;
            }
            Slot s;
            s.index = i;
            s.out = join_path(temp.path, std::to_string(i) + ".scan");
            std::vector<const char*> argv = {settings.scanner.c_str()};
            if (!length.empty()) {
                argv.push_back("--length");
                argv.push_back(length.c_str());
            }
            argv.push_back("--");
            argv.push_back(system_path.c_str());
            argv.push_back(nullptr);
            // Taken before the start, so that launching the child counts against its budget.
            s.started_ms = monotonic_ms();
            s.child = child_start(argv.data(), s.out.c_str());
            if (!s.child) {
                ScanResult r;
                r.path = paths[i];
                r.reason = "fpscan could not be started";
                finish(i, r);
                continue;
            }
            slots.push_back(s);
        }
        for (std::size_t k = 0; k < slots.size();) {
            Slot& s = slots[k];
            ChildOutcome o = child_poll(s.child);
            bool overran = false;
            if (o.end == ChildEnd::running) {
                const std::uint64_t elapsed = monotonic_ms() - s.started_ms;
                // The budget grows as the output does: 80000 bytes are 10000 words, so 10000 +
                // 30000 ms. An output file that cannot be measured counts as empty and leaves just
                // the grace time.
                const std::uint64_t budget = settings.timeout_ms
                                                 ? settings.timeout_ms
                                                 : SCAN_GRACE_MS + size_of(s.out) / 8 * SCAN_MS_PER_WORD;
                if (elapsed <= budget) {
                    ++k;
                    continue;
                }
                child_kill(s.child);
                o = child_wait(s.child);
                overran = true;
            }
            child_release(s.child);
            ScanResult r = read_scan_output(paths[s.index], read_all(s.out));
            delete_file(s.out.c_str());
            // Whatever a stopped scanner wrote is dropped, even if it parsed. The branches after
            // this one leave a complete, successful result alone, however the child ended.
            if (overran) {
                r = ScanResult{};
                r.path = paths[s.index];
                r.reason = "fpscan was stopped: it ran over its time budget";
            } else if (!r.ok && o.end == ChildEnd::signalled) {
                r.reason = "fpscan crashed (signal " + std::to_string(o.code) + "): the decoder plugin fails on this file";
            } else if (!r.ok && o.end == ChildEnd::exited && o.code != 0 && r.reason == "fpscan wrote no result") {
                r.reason = o.code == 3 ? "fpscan cannot load its decoder plugin (Plugin/ beside it)"
                                       : "fpscan failed (exit code " + std::to_string(o.code) + ")";
            } else if (!r.ok && o.end != ChildEnd::exited) {
                r.reason = "fpscan ended abnormally";
            }
            finish(s.index, std::move(r));
            // k stays put, as the next slot moves into its place; s must not be used after this.
            slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(k));
        }
        // Delivers the unbroken run of results from next_ready on: if file 2 ends first, it waits
        // for 0 and 1. A result that on_ready refuses still counts as delivered.
        while (!stop && next_ready < paths.size()) {
            auto it = waiting.find(next_ready);
            if (it == waiting.end()) break;
            if (!on_ready(next_ready, it->second)) stop = true;
            waiting.erase(it);
            ++next_ready;
        }
        if (interrupt_requested()) stop = true;
        if (!stop && next_ready < paths.size() && !slots.empty()) sleep_ms(5);
    }
    // Slots are left only after a stop. Each child is killed and waited for before its output and
    // then the folder are removed.
    for (Slot& s : slots) {
        child_kill(s.child);
        child_wait(s.child);
        child_release(s.child);
        delete_file(s.out.c_str());
    }
    temp_folder_remove(temp);
    // A stop that comes with the last result still counts as completed, since nothing was left
    // undelivered.
    return stop && next_ready < paths.size() ? ScanEnd::interrupted : ScanEnd::completed;
}

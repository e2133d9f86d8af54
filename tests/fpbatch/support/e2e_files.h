// What the fpbatch end-to-end tests share: making test WAV files, running
// fpbatch as a child process and splitting what it printed into lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/process.h"
#include "support/test_files.h"
#include "support/test_signal.h"

// A 16-bit stereo WAV file at 44100 Hz: `lead` frames of the test signal
// with seed lead_seed, then `frames` frames of the test signal with seed.
inline void write_signal_wav(const std::filesystem::path& path, std::uint32_t seed, std::int64_t frames,
                             std::uint32_t lead_seed = 0, std::int64_t lead = 0)
{
    const std::uint32_t data_bytes = static_cast<std::uint32_t>((frames + lead) * 4);
    test_files::Bytes out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF"), u32(36 + data_bytes), tag("WAVE");
    tag("fmt "), u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    tag("data"), u32(data_bytes);
    std::vector<std::int16_t> pcm;
    auto append = [&](std::uint32_t s, std::int64_t n) {
        TestSignal sig;
        sig.seed = s;
        const std::size_t at = pcm.size();
        pcm.resize(at + static_cast<std::size_t>(n * 2));
        test_signal_fill(sig, 0, n, pcm.data() + at);
    };
    append(lead_seed, lead);
    append(seed, frames);
    for (std::int16_t s : pcm) u16(static_cast<std::uint16_t>(s));
    test_files::write_file(path, out);
}

// The text with the CR of each CR LF line end (Windows' text output) taken
// out.
inline std::string without_cr(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// The lines of text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// fpbatch's exit codes.
enum Exit { OK = 0, SOME_FAILED = 1, USAGE = 2, IO = 3, NO_MATCH = 4, INTERRUPTED = 130 };

// How one run of fpbatch ended: its exit code (-100 - the signal when it
// was killed), its standard output and, where the run kept it apart, its
// standard error.
struct Output {
    int code = -1;
    std::string text;    // standard output
    std::string errors;  // standard error (runs that keep it: Library::run_with_errors)

    std::vector<std::string> lines() const { return lines_of(text); }
};

// Starts fpbatch with args, its standard output going into the file out
// and, where err is named, its standard error into err.
inline ChildProcess* start_fpbatch(const std::vector<std::string>& args, const std::filesystem::path& out,
                                   const std::filesystem::path& err = {})
{
    const std::string exe = test_files::build_path(FPBATCH_EXE).string();
    std::vector<const char*> argv{exe.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const std::string err_path = err.string();
    return child_start(argv.data(), out.string().c_str(), err.empty() ? nullptr : err_path.c_str());
}

// Waits for child, releases it and reads what it wrote into out (and err).
inline Output collect_fpbatch(ChildProcess* child, const std::filesystem::path& out,
                              const std::filesystem::path& err = {})
{
    Output o;
    const ChildOutcome end = child_wait(child);
    child_release(child);
    o.code = end.end == ChildEnd::exited ? end.code : -100 - end.code;
    const test_files::Bytes b = test_files::read_file(out);
    o.text.assign(b.begin(), b.end());
    if (!err.empty()) {
        const test_files::Bytes e = test_files::read_file(err);
        o.errors.assign(e.begin(), e.end());
    }
    return o;
}

// The text of a file fpbatch wrote, or a note of its size when it has more
// than limit bytes, so that a run that printed far too much does not take
// the test's memory too.
inline std::string read_text_at_most(const std::filesystem::path& p, std::uintmax_t limit = 1 << 20)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (!ec && size > limit) return "<" + std::to_string(size) + " bytes>";
    return test_files::read_text(p);
}

#ifndef _WIN32
// How a shell script ended, and the most memory a process it ran held.
struct ShellRun {
    int code = -1;         // its exit code; -1 when it did not exit normally
    long peak_kib = -1;    // peak resident memory of the largest process in its tree
    long parent_kib = -1;  // this process's own peak when the shell was started

    // True when no process the script ran held more than kib.  The shell
    // starts out with this process's memory (it is made from it before it
    // runs /bin/sh), so a peak up to this process's own says only that.
    bool held_at_most(long kib) const { return peak_kib >= 0 && peak_kib <= std::max(parent_kib, kib); }
};

// Runs script with /bin/sh and waits for it.  The peak covers every process
// the script started and waited for (the kernel keeps it for the tree).
inline ShellRun run_shell_measured(const std::string& script)
{
    ShellRun r;
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    r.parent_kib = self.ru_maxrss;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return r;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.peak_kib = usage.ru_maxrss;
    return r;
}
#endif

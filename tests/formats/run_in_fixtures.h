// Running one build's program in the format fixtures' folder, as the
// format tables do: there the fixtures' names are relative, so batch files
// and outputs hold the same bytes on every build.  The Windows build runs
// under wine, a native one under qemu-x86_64 with a given processor where
// asked (FPW_WINE_PROGRAM and FPW_QEMU_PROGRAM, where the test is given
// them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

// Runs program with args in FPW_FORMAT_FIXTURES, under wine when wine is
// set, under qemu as qemu_cpu when it is not empty; its standard output
// into out unless out is empty.  The exit code as run_program gives it.
inline int run_in_fixtures(bool wine, const std::string& qemu_cpu, const std::filesystem::path& program,
                           const std::vector<std::string>& args, const std::filesystem::path& out,
                           std::uint32_t timeout_ms)
{
    std::vector<std::string> line = {"/bin/sh", "-c"};
    if (out.empty()) line.insert(line.end(), {"cd \"$1\" && shift && exec \"$@\"", "sh", FPW_FORMAT_FIXTURES});
    else
        line.insert(line.end(), {"cd \"$1\" && o=\"$2\" && shift 2 && exec \"$@\" > \"$o\"", "sh",
                                 FPW_FORMAT_FIXTURES, out.string()});
#ifdef FPW_WINE_PROGRAM
    if (wine) line.push_back(FPW_WINE_PROGRAM);
#else
    (void)wine;
#endif
#ifdef FPW_QEMU_PROGRAM
    if (!qemu_cpu.empty()) line.insert(line.end(), {FPW_QEMU_PROGRAM, "-cpu", qemu_cpu});
#else
    (void)qemu_cpu;
#endif
    line.push_back(program.string());
    line.insert(line.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& a : line) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_program(argv.data(), timeout_ms, nullptr);
}

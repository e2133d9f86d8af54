// Runs a program of the build machine (ffmpeg, sox, lame, ...) from a test,
// on every build.  Native builds run it directly.  Windows builds run under
// wine, which starts a Linux program but does not wait for it and hands it
// Windows paths it cannot open: there the arguments that are Windows paths
// are turned into the Linux paths wine maps them to, and the program runs
// through /bin/sh, which leaves its exit code in a file that is waited for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#endif

namespace host_tool {

#ifdef _WIN32
// The Linux path of a Windows path under wine; the argument itself when it
// is none (or when not under wine).
inline std::string unix_path(const std::string& arg)
{
    const bool drive = arg.size() >= 3 && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
    if (!drive) return arg;
    using Convert = char* (*)(const WCHAR*);
    static const Convert convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) return arg;
    const int n = MultiByteToWideChar(CP_ACP, 0, arg.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, arg.c_str(), -1, wide.data(), n);
    char* unix_name = convert(wide.c_str());
    if (!unix_name) return arg;
    std::string result = unix_name;
    HeapFree(GetProcessHeap(), 0, unix_name);
    return result;
}

inline std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}
#endif

// Runs args[0] with the rest as its arguments; returns its exit code (-1
// when it could not be started or did not end within timeout_ms).
inline int run(const std::vector<std::string>& args, std::uint32_t timeout_ms = 120000)
{
#ifndef _WIN32
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_program(argv.data(), timeout_ms, nullptr);
#else
    namespace fs = std::filesystem;
    std::random_device rd;
    const fs::path status = fs::temp_directory_path() / ("fpw-host-tool-" + std::to_string(rd()));
    std::string script;
    for (const std::string& a : args) script += shell_quote(unix_path(a)) + " ";
    script += "</dev/null; echo $? >" + shell_quote(unix_path(status.string()) + ".tmp") + " && mv " +
              shell_quote(unix_path(status.string()) + ".tmp") + " " +
              shell_quote(unix_path(status.string()));
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    // The result says nothing here: wine loses track of a Linux child at
    // once.  The status file tells when it has ended, and how.
    run_program(argv, timeout_ms, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::error_code ec;
    while (!fs::exists(status, ec)) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int code = -1;
    std::ifstream(status) >> code;
    fs::remove(status, ec);
    return code;
#endif
}

} // namespace host_tool

// Builds a Windows command line from an argument vector, quoting each
// argument so that the child's C runtime splits it back unchanged.  Used by
// process_win32.cpp only.
#pragma once

#include <cstring>
#include <string>

inline std::string win32_command_line(const char* const* argv)
{
    std::string cmd;
    for (const char* const* a = argv; *a; ++a) {
        if (a != argv) cmd += ' ';
        const char* arg = *a;
        if (*arg && std::strpbrk(arg, " \t\"") == nullptr) {
            cmd += arg;
            continue;
        }
        cmd += '"';
        std::size_t backslashes = 0;
        for (const char* p = arg; *p; ++p) {
            if (*p == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            if (*p == '"') cmd.append(backslashes * 2 + 1, '\\');
            else cmd.append(backslashes, '\\');
            backslashes = 0;
            cmd += *p;
        }
        cmd.append(backslashes * 2, '\\');
        cmd += '"';
    }
    return cmd;
}

// Win32 implementation of the host-side file and text services.
#include "platform/host.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Answers questions about files, processes, paths and the console through Win32 calls, and
// converts text between UTF-8, UTF-16 and the ANSI code page. Every conversion passes through
// UTF-16, and both basic converters return an empty string for a failure as well as for empty
// input, so a caller that must tell the two apart checks its input too. The file functions call
// the A variants and so take paths in the ANSI code page, which is what utf8_to_system and
// short_system_path produce. Timestamps from file_clock_now and from file attributes share the
// FILETIME scale, so remove_own_leftover can compare them.
std::wstring to_wide(const std::string& s, UINT code_page)
{
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, s.data(),
                                static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, s.data(),
                        static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string from_wide(const std::wstring& w)
{
    if (w.empty()) return std::string();
    // With an output size of 0 the call only measures. The length is passed explicitly, so no
    // terminator is counted: one "é" gives n = 2 bytes.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Exact conversion to the ANSI code page: false when some character has no
// equivalent there (no best-fit look-alikes).
bool wide_to_ansi(const std::wstring& w, std::string& out)
{
    // A caller may use out only after true: a failed round trip at the end leaves the converted
    // text in it.
    out.clear();
    if (w.empty()) return true;
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, &lossy);
    // The system sets lossy when it had to put its default character in place of one the code page
    // lacks.
    if (n <= 0 || lossy) return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n,
                        nullptr, &lossy);
    // The round trip must give the same characters back.
    return !lossy && to_wide(out, CP_ACP) == w;
}

} // namespace

PathKind path_kind(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
                   ? PathKind::missing
                   : PathKind::inaccessible;
    }
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return PathKind::folder;
    if (attr & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
    // Access 0 asks for neither reading nor writing, which is enough for GetFileType, and full
    // sharing keeps this brief handle from blocking other programs.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PathKind::inaccessible;
    // A name can open and still be a console, pipe or other device, so the type of the opened
    // handle decides, not the attributes alone.
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    return disk ? PathKind::regular : PathKind::other;
}

// Finds the problem by really opening the file for reading; an empty result means that it opened.
// The answer holds for that moment only.
std::string open_problem(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return std::string();
    }
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    default: return "cannot be opened";
    }
}

// The existence test and the creation are one step in the system, so of two callers racing for a
// name just one gets true. The new file stays behind, empty.
bool create_new_file(const char* path)
{
    // CREATE_NEW fails on anything already there, links included.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool file_stamp(const char* path, std::uint64_t& stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    // The stamp is good for comparing, not for reading as a time, since the size is mixed into its
    // upper bits: a size of 3 flips bits 40 and 41.
    stamp = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    stamp ^= static_cast<std::uint64_t>(data.nFileSizeLow) << 40;
    return true;
}

namespace {

std::uint64_t file_time_value(const FILETIME& t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// FAT keeps modification times to two seconds (in units of 100 ns).
constexpr std::uint64_t FILE_TIME_SLACK = 2 * 10000000u;

} // namespace

std::uint64_t file_clock_now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return file_time_value(now);
}

bool remove_own_leftover(const char* path, std::uint64_t not_before)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    // The attributes are those of a link itself, not of its target, so a link is refused here.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return false;
    // The slack is added to the file's time, not taken from not_before, which could wrap below
    // zero. With not_before at 5 s, a file stamped 4 s passes (6 >= 5) and one stamped 2 s is kept
    // (4 < 5).
    if (file_time_value(data.ftLastWriteTime) + FILE_TIME_SLACK < not_before) return false;
    return DeleteFileA(path) != 0;
}

bool process_alive(std::uint32_t pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // Being denied access shows that a process with this id exists, so it counts as alive.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle becomes signalled when the process ends. A wait of 0 ms only polls, so a
    // timeout means it still runs.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

bool is_own_folder(const char* path)
{
    // The temporary folder of Windows is the user's own.
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool resolve_links(const char* path, std::string& out)
{
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path, sizeof buf, buf, nullptr);
    // On success n excludes the terminator; when the buffer is too small n is the size needed,
    // which the second test catches.
    if (n == 0 || n >= sizeof buf) return false;
    out.assign(buf, n);
    return true;
}

bool unicode_command_line(std::string& line)
{
    const wchar_t* w = GetCommandLineW();
    if (!w) return false;
    line = from_wide(w);
    return true;
}

unsigned system_code_page()
{
    return GetACP();
}

bool utf8_to_system(const std::string& utf8, std::string& out)
{
    std::wstring w = to_wide(utf8, CP_UTF8);
    // An empty result from non-empty input means malformed UTF-8. Empty input is valid and gives
    // an empty out.
    if (w.empty() && !utf8.empty()) return false;
    return wide_to_ansi(w, out);
}

bool short_system_path(const std::string& utf8, std::string& out)
{
    std::wstring w = to_wide(utf8, CP_UTF8);
    if (w.empty()) return false;
    // This call returns the size with the terminator, the next one the length without it: for a
    // path of 8 characters 9, then 8, and the resize drops the extra unit.
    DWORD n = GetShortPathNameW(w.c_str(), nullptr, 0);
    if (n == 0) return false;
    std::wstring s(n, L'\0');
    n = GetShortPathNameW(w.c_str(), s.data(), n);
    if (n == 0 || n >= s.size()) return false;
    s.resize(n);
    return wide_to_ansi(s, out);
}

std::string system_to_utf8(const std::string& path)
{
    return from_wide(to_wide(path, CP_ACP));
}

namespace {
// Doubles as the mark that console_accepts_utf8 has already run; 0 means nothing is saved.
UINT saved_output_code_page = 0;
void restore_output_code_page()
{
    SetConsoleOutputCP(saved_output_code_page);
}
} // namespace

void console_accepts_utf8()
{
    // The code page belongs to the console, not to this process: put the old
    // one back at exit.
    DWORD mode;
    // GetConsoleMode fails for a file or pipe, so one stream still on the console is enough to go
    // on.
    bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                   GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    if (!console || saved_output_code_page) return;
    saved_output_code_page = GetConsoleOutputCP();
    // The exit handler is registered only after a real change, so a console already on UTF-8 is
    // left alone.
    if (saved_output_code_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit(restore_output_code_page);
}

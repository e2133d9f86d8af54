// Temporary folders on Windows.  The temporary folder (TMP, TEMP) is the
// user's own under the profile, which other users cannot write, so owner
// and mode are not looked at; links (reparse points) are never followed.
// The marker is locked with LockFileEx on one byte far beyond its text, so
// that the lock (which Windows enforces on reads) never keeps anyone from
// reading the text.
#define _CRT_RAND_S
#include "run/temp_folders.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MARKER_SIZE = sizeof TEMP_FOLDER_MARKER_TEXT - 1;
constexpr DWORD LOCK_OFFSET = 0x7FFFFFF0u;
constexpr int MAX_DEPTH = 8;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool lock_marker(HANDLE h)
{
    OVERLAPPED at{};
    at.Offset = LOCK_OFFSET;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool delete_file(const std::string& path)
{
    if (DeleteFileA(path.c_str())) return true;
    // A read-only file (a copied worker may be one) is still ours to remove.
    DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_READONLY)) return false;
    SetFileAttributesA(path.c_str(), attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileA(path.c_str()) != 0;
}

// Removes everything in folder but the entry called keep: a reparse point
// (a link or junction) is removed itself, never entered.
bool remove_contents(const std::string& folder, const char* keep, int depth)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    std::vector<WIN32_FIND_DATAA> entries;
    do {
        if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
        if (keep && _stricmp(data.cFileName, keep) == 0) continue;
        entries.push_back(data);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    bool ok = true;
    for (const WIN32_FIND_DATAA& e : entries) {
        const std::string path = folder + "\\" + e.cFileName;
        const bool is_dir = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (!(is_dir ? RemoveDirectoryA(path.c_str()) != 0 : delete_file(path))) ok = false;
        } else if (is_dir) {
            if (depth >= MAX_DEPTH || !remove_contents(path, nullptr, depth + 1) || !RemoveDirectoryA(path.c_str()))
                ok = false;
        } else if (!delete_file(path)) {
            ok = false;
        }
    }
    return ok;
}

// Empties and removes folder, whose marker is open as marker: the marker
// goes last, once closed (Windows keeps a folder with an open file).
bool remove_folder(const std::string& folder, HANDLE marker)
{
    bool ok = remove_contents(folder, TEMP_FOLDER_MARKER, 0);
    CloseHandle(marker);
    if (!delete_file(folder + "\\" + TEMP_FOLDER_MARKER)) ok = false;
    return RemoveDirectoryA(folder.c_str()) && ok;
}

bool is_real_folder(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether the marker open as h is one a run made: a plain file with one
// name holding exactly the marker's text.
bool is_genuine_marker(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        info.nNumberOfLinks != 1 || info.nFileSizeHigh != 0 || info.nFileSizeLow != MARKER_SIZE)
        return false;
    char text[MARKER_SIZE + 1];
    DWORD got = 0;
    if (!ReadFile(h, text, sizeof text, &got, nullptr)) return false;
    return got == MARKER_SIZE && std::memcmp(text, TEMP_FOLDER_MARKER_TEXT, MARKER_SIZE) == 0;
}

std::string temp_base()
{
    char base[MAX_PATH + 1];
    DWORD len = GetTempPathA(sizeof base, base);
    if (len == 0 || len > MAX_PATH) return "";
    while (len > 1 && (base[len - 1] == '\\' || base[len - 1] == '/')) --len;
    return std::string(base, len);
}

}  // namespace

bool temp_folder_make(TempFolder& folder)
{
    const std::string base = temp_base();
    if (base.empty()) return false;
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = base + "\\" + temp_folder_prefix(GetCurrentProcessId());
        for (int i = 0; i < 6; ++i) {
            unsigned r = 0;
            if (rand_s(&r) != 0) return false;
            path += ALPHABET[r % (sizeof ALPHABET - 1)];
        }
        if (path.size() >= MAX_PATH - 20) return false;
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        HANDLE h = CreateFileA((path + "\\" + TEMP_FOLDER_MARKER).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD written = 0;
        // Locked before it says what it is (see the header).
        if (h == INVALID_HANDLE_VALUE || !lock_marker(h) ||
            !WriteFile(h, TEMP_FOLDER_MARKER_TEXT, MARKER_SIZE, &written, nullptr) || written != MARKER_SIZE) {
            if (h != INVALID_HANDLE_VALUE) remove_folder(path, h);
            else RemoveDirectoryA(path.c_str());
            return false;
        }
        folder.path = path;
        folder.lock = reinterpret_cast<std::intptr_t>(h);
        return true;
    }
    return false;
}

bool temp_folder_remove(TempFolder& folder)
{
    if (folder.lock == -1) return true;
    HANDLE h = reinterpret_cast<HANDLE>(folder.lock);
    folder.lock = -1;
    // Windows keeps the marker's name while it is open, so the folder under
    // this name is still the one this run made.
    if (!is_real_folder(folder.path.c_str())) {
        CloseHandle(h);
        return false;
    }
    return remove_folder(folder.path, h);
}

int remove_stale_temp_folders(const TempFolder& mine)
{
    const std::size_t sep = mine.path.find_last_of("\\/");
    if (sep == std::string::npos) return 0;
    const std::string parent = mine.path.substr(0, sep), own = mine.path.substr(sep + 1);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((parent + "\\fpbatch-*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::string> names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            is_temp_folder_name(data.cFileName) && own != data.cFileName)
            names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string folder = parent + "\\" + name;
        if (!is_real_folder(folder.c_str())) continue;
        HANDLE h = CreateFileA((folder + "\\" + TEMP_FOLDER_MARKER).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        // Held by a run that is still going.
        if (!is_genuine_marker(h) || !lock_marker(h)) {
            CloseHandle(h);
            continue;
        }
        if (remove_folder(folder, h)) ++removed;
    }
    return removed;
}

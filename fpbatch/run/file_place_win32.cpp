/*
 * Finds what is at a path and on which volume, through the wide Win32 calls: attributes give the
 * kind, an open handle gives the volume. A Place starts as unknown, so a step that fails without
 * proving the path missing can simply return it.
 */
#include "run/file_place.h"

#include <windows.h>

#include "run/paths.h"

Place look_at_place(const std::string& path)
{
    Place p;
    const std::wstring wide = to_fs_path(path).wstring();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) p.kind = PlaceKind::missing;
        return p;
    }
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too; no access is asked for.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return p;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return p;
    p.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PlaceKind::folder : PlaceKind::file;
    p.device = info.dwVolumeSerialNumber;
    return p;
}

bool folder_can_be_listed(const std::string& path)
{
    std::wstring pattern = to_fs_path(path).wstring();
    // "C:\Music" becomes "C:\Music\*", while "C:\" must not get a second separator.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    // An empty drive root has no "." entry to match, so file-not-found here still means that the
    // folder was searched.
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    FindClose(h);
    return true;
}

// The file actions on Windows, through the wide API (names in UTF-8).
#include "run/file_actions.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "run/file_identity.h"
#include "run/paths.h"

namespace {

std::string error_text(DWORD e) { return std::system_category().message(static_cast<int>(e)); }

std::wstring wide(const std::string& path) { return to_fs_path(path).wstring(); }

bool make_folders_for(const std::string& path, std::string& why)
{
    const std::string folder = folder_of(path);
    if (folder.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(to_fs_path(folder), ec);
    if (ec) why = "its folder '" + folder + "' cannot be made: " + ec.message();
    return !ec;
}

// The volume and file number of the file at path; false when it cannot be
// opened.
bool file_number(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    // Asks for attributes only and shares everything, so that a file another program has open can
    // usually still be looked at. FILE_FLAG_BACKUP_SEMANTICS lets the call open folders as well.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The result is stored first so that the handle is closed whether or not the query worked.
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok != 0;
}

} // namespace

bool move_without_replacing(const std::string& from, const std::string& to, std::string& why)
{
    if (!make_folders_for(to, why)) return false;
    // Without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    DWORD e = GetLastError();
    // MoveFileExW gives this error for another volume because MOVEFILE_COPY_ALLOWED is not passed;
    // the copy is made here instead, where it can be compared before the original goes.
    if (e == ERROR_NOT_SAME_DEVICE) {
        // Across volumes: copied (CopyFileW keeps the modification time and
        // fails where something is at `to`), compared, then removed.
        if (!CopyFileW(wide(from).c_str(), wide(to).c_str(), TRUE)) {
            // Replaces the move's error by the copy's and falls through to the messages below, so
            // a file found at to is reported the same way on both routes.
            e = GetLastError();
        } else if (!same_content(from, to)) {
            // CopyFileW was told to fail on an existing file, so the one deleted here is the copy
            // just made.
            DeleteFileW(wide(to).c_str());
            return why = "the copy at '" + to + "' differs from it", false;
        } else if (!DeleteFileW(wide(from).c_str())) {
            // The message is built before the copy is deleted, as that call may change the last
            // error.
            why = "copied to '" + to + "', but cannot be removed: " + error_text(GetLastError());
            DeleteFileW(wide(to).c_str());
            return false;
        } else {
            return true;
        }
    }
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return why = "'" + to + "' is there already", false;
    return why = "cannot be moved to '" + to + "': " + error_text(e), false;
}

bool link_over(const std::string& kept, const std::string& copy, std::string& why)
{
    BY_HANDLE_FILE_INFORMATION k{}, c{};
    if (!file_number(kept, k)) return why = "the kept copy cannot be looked at: " + error_text(GetLastError()), false;
    if (!file_number(copy, c)) return why = "it cannot be looked at: " + error_text(GetLastError()), false;
    // Compared before the file numbers, which tell files apart only within one volume.
    if (k.dwVolumeSerialNumber != c.dwVolumeSerialNumber)
        return why = "on another volume than the kept copy (a hard link cannot cross it)", false;
    if (k.nFileIndexHigh == c.nFileIndexHigh && k.nFileIndexLow == c.nFileIndexLow)
        return why = "already a hard link of the kept copy", false;
    const std::string folder = folder_of(copy);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp =
            folder + ".fpbatch-link-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        // Fails when the name is taken, so a file left under it is not touched and the next number
        // is tried.
        if (!CreateHardLinkW(wide(temp).c_str(), wide(kept).c_str(), nullptr)) {
            const DWORD e = GetLastError();
            if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) continue;
            if (e == ERROR_NOT_SAME_DEVICE)
                return why = "on another volume than the kept copy (a hard link cannot cross it)", false;
            return why = "no hard link can be made beside it: " + error_text(e), false;
        }
        // The one place that may replace a file: copy is meant to give way, and until this call
        // succeeds it is still the old file.
        if (MoveFileExW(wide(temp).c_str(), wide(copy).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        why = "the link cannot take its name: " + error_text(GetLastError());
        // Without this the extra link would stay beside copy.
        DeleteFileW(wide(temp).c_str());
        return false;
    }
    return why = "no free name for the link beside it", false;
}

bool move_to_trash(const std::string& path, std::string& where, std::string& why)
{
    where.clear();
    // SHFileOperationW takes a list ended by two NULs, and a full path for
    // the Recycle Bin (FOF_ALLOWUNDO) to keep the file.
    std::wstring from = wide(path);
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    // op holds only a pointer into from, so from must stay alive and unchanged until the call
    // returns.
    op.pFrom = from.c_str();
    // Besides allowing undo, the flags suppress questions, error boxes and the progress window, so
    // the call does not wait for someone to answer.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int r = SHFileOperationW(&op);
    // The call can return 0 although an operation was aborted, so both are tested. where stays
    // empty on success, since the call does not tell the file's new name.
    if (r == 0 && !op.fAnyOperationsAborted) return true;
    // Given as a bare number because SHFileOperationW has return codes of its own, for which
    // error_text could give an unrelated message.
    return why = "the Recycle Bin did not take it (error " + std::to_string(r) + ")", false;
}

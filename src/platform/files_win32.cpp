// Win32 implementation of files.h.
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include "platform/platform.h"
#include "platform/regular_file.h"

struct OwnFile {
    std::FILE* stream = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;  // owned by the stream
    std::uint64_t volume = 0;
    bool named = false;
    char path[PLATFORM_MAX_PATH] = "";
};

namespace {

bool write_all(HANDLE h, const void* data, std::size_t size, std::size_t* written)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD chunk = size - done > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size - done), n = 0;
        if (!WriteFile(h, p + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
    if (written) *written = done;
    return done == size;
}

std::size_t read_all(HANDLE h, void* data, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        DWORD chunk = size - done > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size - done), n = 0;
        if (!ReadFile(h, p + done, chunk, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

bool seek_to(HANDLE h, std::uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

bool facts_of(HANDLE h, FileFacts* facts)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    facts->volume = info.dwVolumeSerialNumber;
    facts->id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts->links = info.nNumberOfLinks;
    return true;
}

bool same_file(HANDLE h, const FileFacts& facts)
{
    FileFacts now;
    return facts_of(h, &now) && now.volume == facts.volume && now.id == facts.id;
}

bool set_delete_on_close(HANDLE h, bool on)
{
    FILE_DISPOSITION_INFO dispose;
    dispose.DeleteFile = on ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Renames the file open as h (with DELETE access) over target.
bool rename_handle_over(HANDLE h, const char* target)
{
    wchar_t wide[PLATFORM_MAX_PATH], full[PLATFORM_MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, target, -1, wide, PLATFORM_MAX_PATH)) return false;
    DWORD len = GetFullPathNameW(wide, PLATFORM_MAX_PATH, full, nullptr);
    if (len == 0 || len >= PLATFORM_MAX_PATH) return false;
    // FILE_RENAME_INFO ends in the name; allocate room for all of it.
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + len * sizeof(wchar_t);
    auto* rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, bytes));
    if (!rename) return false;
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = len * sizeof(wchar_t);
    std::memcpy(rename->FileName, full, len * sizeof(wchar_t));
    const bool ok = SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
    std::free(rename);
    return ok;
}

enum class Security { taken, kept_default, owner_differs };

// Gives the new file, open as h (with READ_CONTROL and WRITE_DAC), the
// access list of the file at path, fixed as it is there (inherited entries
// included), so that who may read and write the batch file stays as it was.
// The owner cannot be given without privileges: when the two differ, the
// file must not be replaced.  Where the volume keeps no access lists, the
// new file keeps its own.
Security take_security_of(const char* path, HANDLE h)
{
    PSID target_owner = nullptr, own_owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR target_sd = nullptr, own_sd = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &target_owner, nullptr, &dacl, nullptr, &target_sd) != ERROR_SUCCESS)
        return Security::kept_default;
    Security result = Security::kept_default;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &own_owner, nullptr, nullptr, nullptr,
                        &own_sd) == ERROR_SUCCESS &&
        target_owner && own_owner && !EqualSid(target_owner, own_owner)) {
        result = Security::owner_differs;
    } else if (dacl && SetSecurityInfo(h, SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, dacl, nullptr) == ERROR_SUCCESS) {
        result = Security::taken;
    }
    if (own_sd) LocalFree(own_sd);
    LocalFree(target_sd);
    return result;
}

bool is_permission_error(DWORD e)
{
    return e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT || e == ERROR_SHARING_VIOLATION;
}

ReplaceOutcome replace_through_new_file(const char* path, const void* data, std::size_t size)
{
    char sibling[PLATFORM_MAX_PATH + 48];
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned k = 0; h == INVALID_HANDLE_VALUE && k < 16; ++k) {
        int n = std::snprintf(sibling, sizeof sibling, "%s.%lu.%u.new", path, GetCurrentProcessId(), k);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof sibling) return ReplaceOutcome::not_possible;
        // CREATE_NEW: never an existing file or a link.
        h = CreateFileA(sibling, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return is_permission_error(GetLastError()) ? ReplaceOutcome::not_possible : ReplaceOutcome::failed;
    // Marked for deletion while being written: if the process dies, the
    // system removes it with the last handle.
    bool ok = set_delete_on_close(h, true);
    if (ok && take_security_of(path, h) == Security::owner_differs) {
        CloseHandle(h);
        return ReplaceOutcome::not_possible;
    }
    ok = ok && write_all(h, data, size, nullptr);
    ReplaceOutcome outcome = ok ? ReplaceOutcome::replaced : ReplaceOutcome::failed;
    if (ok && !(set_delete_on_close(h, false) && rename_handle_over(h, path))) {
        // Gone with the handle, whatever happened to the rename.
        set_delete_on_close(h, true);
        outcome = is_permission_error(GetLastError()) ? ReplaceOutcome::not_possible : ReplaceOutcome::failed;
    }
    CloseHandle(h);
    return outcome;
}

} // namespace

// --- Files the program makes itself ----------------------------------------

OwnFile* own_file_create(const char* path, CreateOutcome* outcome)
{
    *outcome = CreateOutcome::failed;
    if (std::strlen(path) >= PLATFORM_MAX_PATH) return nullptr;
    // CREATE_NEW never opens what is there.  No FILE_SHARE_DELETE: while
    // the handle is open, nobody else can rename or delete the file, so its
    // name stays this file's.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) *outcome = CreateOutcome::name_taken;
        return nullptr;
    }
    FileFacts facts;
    auto* file = new (std::nothrow) OwnFile;
    int fd = -1;
    std::FILE* stream = nullptr;
    if (file && GetFileType(h) == FILE_TYPE_DISK && facts_of(h, &facts))
        fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd >= 0) stream = _fdopen(fd, "w+b");
    if (!stream) {
        set_delete_on_close(h, true);
        if (fd >= 0) _close(fd);
        else CloseHandle(h);
        delete file;
        return nullptr;
    }
    // Unbuffered: a failing write shows at once, and no bytes wait in a
    // buffer to land after a truncation.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    file->stream = stream;
    file->handle = h;
    file->volume = facts.volume;
    file->named = true;
    std::strcpy(file->path, path);
    *outcome = CreateOutcome::created;
    return file;
}

std::FILE* own_file_stream(OwnFile* file)
{
    return file->stream;
}

std::FILE* own_file_reader(OwnFile* file)
{
    int fd = _dup(_fileno(file->stream));
    if (fd < 0) return nullptr;
    std::FILE* stream = nullptr;
    if (_lseeki64(fd, 0, SEEK_SET) != 0 || !(stream = _fdopen(fd, "rb"))) _close(fd);
    return stream;
}

bool own_file_truncate(OwnFile* file)
{
    std::fflush(file->stream);
    if (_chsize(_fileno(file->stream), 0) != 0) return false;
    std::rewind(file->stream);
    std::clearerr(file->stream);
    return true;
}

bool own_file_flush(OwnFile* file)
{
    return std::fflush(file->stream) == 0 && !std::ferror(file->stream);
}

void own_file_unlink(OwnFile* file)
{
    // The name is still this file's (see own_file_create): it goes when
    // the handle is closed, or when the process ends.
    if (file->named) set_delete_on_close(file->handle, true);
    file->named = false;
}

void own_file_close(OwnFile* file)
{
    std::fclose(file->stream);
    delete file;
}

// --- The batch file --------------------------------------------------------

bool absolute_path(const char* path, char* out, std::size_t size)
{
    if (size == 0 || path[0] == '\0') return false;
    DWORD n = GetFullPathNameA(path, static_cast<DWORD>(size), out, nullptr);
    if (n == 0 || n >= size) return false;
    // A symbolic link (a reparse point): the path of the file it finally
    // names.  Nothing else is opened here.
    const DWORD attr = GetFileAttributesA(out);
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (attr & FILE_ATTRIBUTE_DEVICE))
        return true;
    HANDLE h = CreateFileA(out, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    char final_path[PLATFORM_MAX_PATH + 8];
    DWORD m = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (m == 0 || m >= sizeof final_path) return true;
    // "\\?\C:\..." or "\\?\UNC\server\...": the plain form, as the
    // narrow file functions take it.
    const char* plain = final_path;
    char unc[PLATFORM_MAX_PATH + 8];
    if (std::strncmp(final_path, "\\\\?\\UNC\\", 8) == 0) {
        std::snprintf(unc, sizeof unc, "\\\\%s", final_path + 8);
        plain = unc;
    } else if (std::strncmp(final_path, "\\\\?\\", 4) == 0) {
        plain = final_path + 4;
    }
    if (std::strlen(plain) >= size) return true;
    std::strcpy(out, plain);
    return true;
}

std::FILE* open_regular_file(const char* path, FileFacts* facts)
{
    if (!regular_file_size(path, nullptr)) return nullptr;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Device names such as CON or NUL carry no attributes of their own: ask
    // the open handle what it is.
    FileFacts f;
    int fd = -1;
    if (GetFileType(h) == FILE_TYPE_DISK && facts_of(h, &f)) fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        _close(fd);
        return nullptr;
    }
    if (facts) *facts = f;
    return stream;
}

FileKind file_facts(const char* path, FileFacts* facts)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FileKind::missing : FileKind::other;
    }
    if (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return FileKind::other;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FileKind::other;
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && facts_of(h, facts);
    CloseHandle(h);
    return regular ? FileKind::regular : FileKind::other;
}

bool create_file(const char* path, const void* data, std::size_t size)
{
    HANDLE h = CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = write_all(h, data, size, nullptr);
    if (!ok) set_delete_on_close(h, true);
    return CloseHandle(h) != 0 && ok;
}

ReplaceOutcome replace_file(const char* path, const FileFacts& facts, const void* data, std::size_t size,
                            OwnFile* stage)
{
    // The batch file must still be the file that was read.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ReplaceOutcome::not_possible;
    const bool same = same_file(h, facts);
    CloseHandle(h);
    if (!same) return ReplaceOutcome::not_possible;

    if (stage && stage->named && stage->volume == facts.volume) {
        if (!own_file_truncate(stage) || std::fwrite(data, 1, size, stage->stream) != size ||
            !own_file_flush(stage))
            return ReplaceOutcome::failed;
        if (take_security_of(path, stage->handle) == Security::owner_differs) return ReplaceOutcome::not_possible;
        if (rename_handle_over(stage->handle, path)) {
            stage->named = false;
            return ReplaceOutcome::replaced;
        }
    }
    return replace_through_new_file(path, data, size);
}

bool rewrite_file_in_place(const char* path, const FileFacts& facts, const void* data, std::size_t size)
{
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FileFacts now;
    auto* old = new (std::nothrow) unsigned char[size > 0 ? size : 1];
    if (!old || GetFileType(h) != FILE_TYPE_DISK || !facts_of(h, &now) || now.volume != facts.volume ||
        now.id != facts.id) {
        delete[] old;
        CloseHandle(h);
        return false;
    }
    // What is there now, to be put back if the new content cannot be
    // written whole.
    const std::size_t old_size = read_all(h, old, size);
    std::size_t written = 0;
    bool ok = seek_to(h, 0) && write_all(h, data, size, &written);
    if (ok) {
        // Bytes beyond the new content go; if they cannot, the content is
        // complete anyway.
        if (now.size > size && seek_to(h, size)) SetEndOfFile(h);
    } else if (seek_to(h, 0)) {
        write_all(h, old, written < old_size ? written : old_size, nullptr);
        if (now.size < written && seek_to(h, now.size)) SetEndOfFile(h);
    }
    delete[] old;
    return CloseHandle(h) != 0 && ok;
}

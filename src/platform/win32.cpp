// Win32 implementation of the platform layer.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>
#include <shlwapi.h>

bool own_executable_path(char* buf, std::size_t size)
{
    if (size == 0) return false;
    DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
    // A result equal to the buffer size means the path was cut.
    return n != 0 && n < size;
}

std::uint32_t current_process_id()
{
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

bool delete_file(const char* path)
{
    return DeleteFileA(path) != 0;
}

bool file_exists(const char* path)
{
    return PathFileExistsA(path) != 0;
}

bool is_plain_regular_file(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) return false;
    return (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                    FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool move_file_replacing(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool replace_file_atomically(const char* path, const void* data, std::size_t size)
{
    char sibling[PLATFORM_MAX_PATH + 32];
    int n = std::snprintf(sibling, sizeof sibling, "%s.%lu.new", path, GetCurrentProcessId());
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof sibling) return false;
    // The full path of the target, as the rename by handle wants it.
    wchar_t target[PLATFORM_MAX_PATH];
    wchar_t wide[PLATFORM_MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, PLATFORM_MAX_PATH)) return false;
    DWORD len = GetFullPathNameW(wide, PLATFORM_MAX_PATH, target, nullptr);
    if (len == 0 || len >= PLATFORM_MAX_PATH) return false;

    HANDLE h = CreateFileA(sibling, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Marked for deletion while being written: if the process dies, the
    // system removes it with the last handle.
    FILE_DISPOSITION_INFO dispose = {TRUE};
    bool ok = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t left = size; ok && left > 0;) {
        DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left), written = 0;
        ok = WriteFile(h, p, chunk, &written, nullptr) && written == chunk;
        p += written;
        left -= written;
    }
    if (ok) {
        dispose.DeleteFile = FALSE;
        ok = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
    if (ok) {
        // FILE_RENAME_INFO ends in the name; allocate room for all of it.
        const std::size_t bytes = sizeof(FILE_RENAME_INFO) + len * sizeof(wchar_t);
        auto* rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, bytes));
        ok = rename != nullptr;
        if (ok) {
            rename->ReplaceIfExists = TRUE;
            rename->RootDirectory = nullptr;
            rename->FileNameLength = len * sizeof(wchar_t);
            std::memcpy(rename->FileName, target, len * sizeof(wchar_t));
            ok = SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
            std::free(rename);
        }
        if (!ok) {
            // Gone with the handle, whatever happened to the rename.
            dispose.DeleteFile = TRUE;
            SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
        }
    }
    CloseHandle(h);
    return ok;
}

// --- Threads -------------------------------------------------------------

struct PlatformThread {
    HANDLE handle;
    ThreadRoutine routine;
    void* arg;
};

namespace {

DWORD WINAPI thread_trampoline(LPVOID p)
{
    auto* t = static_cast<PlatformThread*>(p);
    return static_cast<DWORD>(t->routine(t->arg));
}

} // namespace

PlatformThread* thread_start(ThreadRoutine routine, void* arg)
{
    auto* t = new (std::nothrow) PlatformThread;
    if (!t) return nullptr;
    t->routine = routine;
    t->arg = arg;
    t->handle = CreateThread(nullptr, 0, thread_trampoline, t, 0, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    return t;
}

WaitResult thread_wait(PlatformThread* t, std::uint32_t timeout_ms)
{
    switch (WaitForSingleObject(t->handle, timeout_ms)) {
    case WAIT_OBJECT_0: return WaitResult::finished;
    case WAIT_TIMEOUT: return WaitResult::timed_out;
    default: return WaitResult::failed;
    }
}

void thread_stop(PlatformThread* t)
{
    TerminateThread(t->handle, 1);
    CloseHandle(t->handle);
    t->handle = nullptr;
}

void thread_close(PlatformThread* t)
{
    if (t->handle) CloseHandle(t->handle);
    delete t;
}

void keep_freed_memory()
{
    // The Windows heap keeps freed blocks of these sizes by itself.
}

void exit_now(int code)
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) Sleep(INFINITE);
}

// --- Shared libraries ----------------------------------------------------

void* library_load(const char* path)
{
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* library_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void library_unload(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

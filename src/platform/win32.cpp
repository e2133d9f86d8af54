// Win32 implementation of the platform layer.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <io.h>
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

// True for folders as well as files.
bool file_exists(const char* path)
{
    return PathFileExistsA(path) != 0;
}

// Looks at the link itself, so symbolic links and junctions are refused, whereas regular_file_size
// follows them.
bool is_plain_regular_file(const char* path)
{
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) return false;
    return (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                    FILE_ATTRIBUTE_DEVICE)) == 0;
}

// --- Threads -------------------------------------------------------------

struct PlatformThread {
    HANDLE handle;
    ThreadRoutine routine;
    void* arg;
};

namespace {

// Reads routine and arg from the PlatformThread, which must therefore outlive the thread's start.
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
    // The thread may run before CreateThread returns, so routine and arg are set first.
    t->handle = CreateThread(nullptr, 0, thread_trampoline, t, 0, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    return t;
}

// A timeout of 0xFFFFFFFF waits without end. After thread_stop the handle is null and the result
// is failed.
WaitResult thread_wait(PlatformThread* t, std::uint32_t timeout_ms)
{
    switch (WaitForSingleObject(t->handle, timeout_ms)) {
    case WAIT_OBJECT_0: return WaitResult::finished;
    case WAIT_TIMEOUT: return WaitResult::timed_out;
    default: return WaitResult::failed;
    }
}

// The thread gets no chance to clean up: destructors do not run and locks it holds stay held. The
// null handle keeps thread_close, still needed to free t, from closing it twice.
void thread_stop(PlatformThread* t)
{
    TerminateThread(t->handle, 1);
    CloseHandle(t->handle);
    t->handle = nullptr;
}

// Does not stop the thread; wait for it or stop it first.
void thread_close(PlatformThread* t)
{
    if (t->handle) CloseHandle(t->handle);
    delete t;
}

void standard_output_binary()
{
    // In text mode each byte 0A would go out as 0D 0A and corrupt binary output.
    _setmode(_fileno(stdout), _O_BINARY);
}

void keep_freed_memory()
{
    // The Windows heap keeps freed blocks of these sizes by itself.
}

void file_size_limit_fails_writes()
{
    // Windows has no such limit.
}

// Skips exit handlers and the flushing of stdio buffers, so flush beforehand whatever must be
// kept.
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

// Pointers from library_symbol must not be used once the last reference is gone.
void library_unload(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

// The operating system as the rest of the program sees it: a handful of free
// functions with one Win32 implementation (win32.cpp) and one POSIX
// implementation (posix.cpp).  No other code includes system headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of a path buffer, terminating NUL included: MAX_PATH on Windows,
// PATH_MAX on POSIX.
#ifdef _WIN32
inline constexpr std::size_t PLATFORM_MAX_PATH = 260;
inline constexpr char PLATFORM_PATH_SEPARATOR = '\\';
#define PLATFORM_CDECL __cdecl
#define PLATFORM_EXPORT extern "C" __declspec(dllexport)
#else
inline constexpr std::size_t PLATFORM_MAX_PATH = 4096;
inline constexpr char PLATFORM_PATH_SEPARATOR = '/';
#define PLATFORM_CDECL
#define PLATFORM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Full path of the running executable into buf (NUL-terminated).  Returns
// false when the path is unavailable or does not fit in size bytes.
bool own_executable_path(char* buf, std::size_t size);

// Id of the running process.
std::uint32_t current_process_id();

// Deletes a file; false when it did not exist or could not be deleted.
bool delete_file(const char* path);

// True when something (file or directory) exists at path.
bool file_exists(const char* path);

// True when path names a regular file itself, not a link, directory, device
// or pipe.
bool is_plain_regular_file(const char* path);

// True when path names a regular file, links followed: not a directory,
// device or pipe, so that opening and reading it cannot block
// (regular_file_size of platform/regular_file.h, without the size).
bool is_regular_file(const char* path);

// --- Threads -------------------------------------------------------------

struct PlatformThread;
using ThreadRoutine = int (*)(void* arg);

// Starts routine(arg) on a new thread with the default stack size.  Returns
// null when the thread could not be started.
PlatformThread* thread_start(ThreadRoutine routine, void* arg);

enum class WaitResult { finished, timed_out, failed };

// Waits at most timeout_ms milliseconds for the thread to finish.
WaitResult thread_wait(PlatformThread* thread, std::uint32_t timeout_ms);

// Stops a thread that did not finish in time, wherever it is.  It may hold
// runtime locks (heap, streams) afterwards, so the caller must do no more
// than delete files and end the process with exit_now.
void thread_stop(PlatformThread* thread);

// Releases a finished thread's handle.
void thread_close(PlatformThread* thread);

// Asks the C library's allocator to keep freed memory for reuse instead of
// returning it to the system: every file of a batch allocates and frees the
// same few megabyte-sized buffers, which would otherwise be faulted in anew
// for each file.  Where the allocator offers no such setting, does nothing.
void keep_freed_memory();

// Makes a write beyond the process's file-size limit (`ulimit -f`) fail as
// on a full disk, instead of ending the process (POSIX SIGXFSZ), so that the
// failure can be handled.  Elsewhere does nothing.
void file_size_limit_fails_writes();

// Makes standard output carry bytes as they are written (Windows would
// turn every 0x0a into 0x0d 0x0a); elsewhere does nothing.
void standard_output_binary();

// Ends the process at once with the given code: no destructors, no
// atexit handlers, no stream flushing, no locks taken.
[[noreturn]] void exit_now(int code);

// --- Shared libraries ----------------------------------------------------

// Loads a shared library by path; null on failure.
void* library_load(const char* path);

// Address of an exported function; null when absent.
void* library_symbol(void* library, const char* name);

// Unloads a library loaded by library_load.
void library_unload(void* library);

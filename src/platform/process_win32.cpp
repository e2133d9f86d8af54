// Win32 implementation of child processes, interrupts, terminals and
// temporary folders.
#include "platform/process.h"
#include "platform/win32_command_line.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Owns the process handle from child_start until child_release. While it stays open, Windows keeps
// the exit code readable and does not give the id to another process.
struct ChildProcess {
    HANDLE process = nullptr;
    DWORD id = 0;
};

namespace {

// Opens a file that a child can use. Without bInheritHandle, the handle number passed to the child
// would mean nothing there. Failure is INVALID_HANDLE_VALUE, not null.
HANDLE open_inheritable(const char* path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = TRUE;
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Call only once a wait has shown that the process ended: a running one would report STILL_ACTIVE
// (259) as if it were its exit code.
ChildOutcome exit_outcome(HANDLE process)
{
    ChildOutcome o;
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        o.end = ChildEnd::lost;
        return o;
    }
    o.end = ChildEnd::exited;
    // Codes above the int range turn negative: a child ended by an access violation, 0xC0000005,
    // gives -1073741819.
    o.code = static_cast<int>(code);
    return o;
}

} // namespace

// A null path leaves the child on this process's own stream. The caller owns the result and passes
// it to child_release; null means that no child is left running.
ChildProcess* child_start(const char* const* argv, const char* stdout_path, const char* stderr_path)
{
    std::string cmd = win32_command_line(argv);

    // Reading NUL gives end of file at once, so the child never waits for input or takes the
    // parent's.
    HANDLE in = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = stdout_path ? open_inheritable(stdout_path, GENERIC_WRITE, CREATE_ALWAYS)
                             : GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = stderr_path ? open_inheritable(stderr_path, GENERIC_WRITE, CREATE_ALWAYS)
                             : GetStdHandle(STD_ERROR_HANDLE);
    // Only handles opened here are closed; those from GetStdHandle stay in use by this process.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (stdout_path && out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (stderr_path && err != INVALID_HANDLE_VALUE) CloseHandle(err);
        return nullptr;
    }

    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    // argv[0] names the executable directly, so no search path is used. The command line repeats
    // it because the child expects its own name as the first argument. TRUE lets the inheritable
    // handles through.
    BOOL started = CreateProcessA(argv[0], cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    // The child has its own copies by now. Closing before the test of started covers success and
    // failure alike.
    CloseHandle(in);
    if (stdout_path) CloseHandle(out);
    if (stderr_path) CloseHandle(err);
    if (!started) return nullptr;
    CloseHandle(pi.hThread);

    auto* child = new (std::nothrow) ChildProcess;
    if (!child) {
        // With no ChildProcess to return, nobody could wait for the child or stop it, so it is
        // ended here.
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hProcess);
        return nullptr;
    }
    child->process = pi.hProcess;
    child->id = pi.dwProcessId;
    return child;
}

std::uint32_t child_id(const ChildProcess* child)
{
    return child->id;
}

// Never blocks: with a timeout of 0 the wait only looks at the state. A child still running gives
// a default ChildOutcome.
ChildOutcome child_poll(ChildProcess* child)
{
    DWORD r = WaitForSingleObject(child->process, 0);
    if (r == WAIT_TIMEOUT) return ChildOutcome{};
    if (r != WAIT_OBJECT_0) return ChildOutcome{ChildEnd::lost, 0};
    return exit_outcome(child->process);
}

ChildOutcome child_wait(ChildProcess* child)
{
    if (WaitForSingleObject(child->process, INFINITE) != WAIT_OBJECT_0)
        return ChildOutcome{ChildEnd::lost, 0};
    return exit_outcome(child->process);
}

// Only requests the end, so child_wait is still needed to know the child is gone. It then reports
// exit code 1, just as if the child had returned 1 itself.
void child_kill(ChildProcess* child)
{
    TerminateProcess(child->process, 1);
}

bool child_interrupt(ChildProcess*)
{
    // Console control events go to every process of a console group.
    return false;
}

// Does not end a running child; it merely gives up the means to watch it. The pointer is invalid
// afterwards.
void child_release(ChildProcess* child)
{
    CloseHandle(child->process);
    delete child;
}

// --- Interrupts ----------------------------------------------------------

namespace {

// Atomic because the console calls the handler on another thread. Nothing resets it, so a request
// once seen stays.
std::atomic<int> interrupted{0};
std::atomic<bool> watching{false};
std::atomic<bool> handling{false};  // note_interrupt is in the console's list
std::atomic<void (*)()> action{nullptr};
std::atomic<int> acting{0};  // handlers running the action

// On a thread of its own for each event.  FALSE passes the event on to the
// next handler, in the end the default one, which ends the process.
BOOL WINAPI note_interrupt(DWORD)
{
    // Loaded once into act, so that a concurrent interrupt_action(nullptr) cannot clear it between
    // the test and the call.
    if (void (*act)() = action.load()) {
        // Another event while the first one's action is under way: the
        // default handler ends the process.
        if (acting.fetch_add(1) != 0) return FALSE;
        act();
        acting.fetch_sub(1);
    }
    // With an action but no interrupt_watch, the action runs first and the process then ends by
    // the default handler. With a watch, the event stops here and is left for interrupt_requested.
    if (!watching.load()) return FALSE;
    interrupted.store(1);
    return TRUE;
}

void handle_interrupts()
{
    // The exchange lets one caller register; a second entry in the list would run the action twice
    // for one event.
    if (!handling.exchange(true)) SetConsoleCtrlHandler(note_interrupt, TRUE);
}

} // namespace

void interrupt_watch()
{
    // Set before the handler is registered, so that even the first event finds it.
    watching.store(true);
    handle_interrupts();
}

bool interrupt_requested()
{
    return interrupted.load() != 0;
}

void interrupt_action(void (*act)())
{
    // Null removes the action but leaves the handler registered; it then passes events on unless
    // interrupt_watch was called.
    action.store(act);
    if (act) handle_interrupts();
}

// Nothing to set up: Windows has no SIGPIPE, and a write to a closed pipe simply fails.
void closed_output_fails_writes() {}

// --- Terminals -----------------------------------------------------------

namespace {

HANDLE handle_of(StdStream stream)
{
    return GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

// GetConsoleMode succeeds only for a console handle, so output redirected to a file or pipe gives
// false.
bool stream_is_terminal(StdStream stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

int terminal_columns(StdStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 0;
    // The visible window, not the wider scroll buffer. Right is inclusive: 0 to 79 makes 80
    // columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// --- Miscellaneous -------------------------------------------------------

unsigned cpu_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

void sleep_ms(std::uint32_t ms)
{
    Sleep(ms);
}

std::uint64_t monotonic_ms()
{
    return GetTickCount64();
}

// On true, buf holds the path of a folder that this call created. On false its content is of no
// use.
bool temp_folder_create(const char* prefix, char* buf, std::size_t size)
{
    char base[MAX_PATH + 1];
    DWORD len = GetTempPathA(sizeof base, base);
    if (len == 0 || len > MAX_PATH) return false;
    // The format below adds its own separator.
    if (len > 1 && (base[len - 1] == '\\' || base[len - 1] == '/')) base[--len] = '\0';
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter keeps names apart within one clock tick: multiplying by an odd number maps
        // different counts to different 32-bit values.
        unsigned tag = static_cast<unsigned>(GetTickCount()) ^ (++counter * 2654435761u);
        int n = std::snprintf(buf, size, "%s\\%s%lu_%08x", base, prefix,
                              static_cast<unsigned long>(GetCurrentProcessId()), tag);
        if (n < 0 || static_cast<std::size_t>(n) >= size) return false;
        // Creating is also the test for a free name, which leaves no gap between the two. Only a
        // name already taken is worth another attempt.
        if (CreateDirectoryA(buf, nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// Deletes the files directly inside, then the folder. A subfolder is left alone, which makes
// RemoveDirectoryA fail and the result false.
bool temp_folder_remove(const char* path)
{
    bool ok = true;
    std::string pattern = std::string(path) + "\\*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            // Also skips the entries . and .. of the listing; continue still goes through
            // FindNextFileA.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::string file = std::string(path) + "\\" + data.cFileName;
            if (!DeleteFileA(file.c_str())) ok = false;
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    return RemoveDirectoryA(path) && ok;
}

// POSIX implementation of child processes, interrupts, terminals and
// temporary folders.
#include "platform/process.h"
#include "platform/posix_io.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs child processes with fork, exec and waitpid, turns signals into a flag or an immediate end,
// and supplies terminal, clock and temporary-folder helpers. A child handle from child_start is
// reaped once by child_poll or child_wait, which keep the outcome in it for later calls;
// child_release only frees the handle, so it belongs after the reaping. For interrupts,
// interrupt_action and interrupt_watch install the same handler, note_interrupt, which decides
// from the shared atomics what to do and sets the flag that interrupt_requested reads.
struct ChildProcess {
    pid_t pid = -1;
    // Once this is set the system may give the pid to another process, so every later wait or kill
    // is skipped.
    bool reaped = false;
    ChildOutcome outcome;
};

namespace {

ChildOutcome outcome_of(int status)
{
    ChildOutcome o;
    if (WIFEXITED(status)) {
        o.end = ChildEnd::exited;
        o.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.end = ChildEnd::signalled;
        o.code = WTERMSIG(status);
    } else {
        o.end = ChildEnd::lost;
    }
    return o;
}

} // namespace

ChildProcess* child_start(const char* const* argv, const char* stdout_path, const char* stderr_path)
{
    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), so the parent reads end-of-file.
    int report[2];
    if (pipe(report) != 0) return nullptr;
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    fcntl(report[1], F_SETFD, FD_CLOEXEC);

    auto* child = new (std::nothrow) ChildProcess;
    if (!child) {
        close(report[0]);
        close(report[1]);
        return nullptr;
    }

    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        delete child;
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int err = 0;
        // The null device gives the child end-of-file at once on standard input. The copies made
        // by dup2 stay open across exec, and the first failing step skips the rest, so err keeps
        // its cause.
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0) err = errno;
        if (!err && stdout_path) {
            int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0) err = errno;
        }
        if (!err && stderr_path) {
            int out = open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 2) < 0) err = errno;
        }
        if (!err) {
            execv(argv[0], const_cast<char* const*>(argv));
            err = errno;
        }
        write_all(report[1], &err, sizeof err);
        // _exit leaves alone the stream buffers and exit handlers copied from the parent; exit
        // would flush the parent's pending output a second time.
        _exit(127);
    }

    // The parent must drop its own write end before reading, or the read would never see
    // end-of-file after a successful exec.
    close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        // A successful exec gives n = 0; a failed start gives the bytes of the child's errno.
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    child->pid = pid;
    if (n > 0) {
        // exec failed: collect the child and report failure.
        child_wait(child);
        delete child;
        return nullptr;
    }
    return child;
}

std::uint32_t child_id(const ChildProcess* child)
{
    return static_cast<std::uint32_t>(child->pid);
}

ChildOutcome child_poll(ChildProcess* child)
{
    if (child->reaped) return child->outcome;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child->pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // Zero means still running: the default outcome says so, and the handle stays open for the
    // next poll.
    if (r == 0) return ChildOutcome{};
    child->reaped = true;
    // waitpid can fail when the child was already collected elsewhere; the exit state is then
    // unknown and code stays 0.
    if (r < 0) child->outcome.end = ChildEnd::lost;
    else child->outcome = outcome_of(status);
    return child->outcome;
}

ChildOutcome child_wait(ChildProcess* child)
{
    if (child->reaped) return child->outcome;
    int status = 0;
    pid_t r;
    // The handlers are installed without SA_RESTART, so an interrupt breaks off waitpid. The loop
    // resumes it, which means that Ctrl-C does not end this wait; a caller wanting to react must
    // use child_poll.
    do {
        r = waitpid(child->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    child->reaped = true;
    if (r < 0) child->outcome.end = ChildEnd::lost;
    else child->outcome = outcome_of(status);
    return child->outcome;
}

void child_kill(ChildProcess* child)
{
    // An ended but unreaped child still holds its pid, so the signal cannot reach an unrelated
    // process.
    if (!child->reaped) kill(child->pid, SIGKILL);
}

bool child_interrupt(ChildProcess* child)
{
    return !child->reaped && kill(child->pid, SIGINT) == 0;
}

void child_release(ChildProcess* child)
{
    delete child;
}

// --- Interrupts ----------------------------------------------------------

namespace {

// Nothing sets this back to 0: one interrupt is remembered for the rest of the process.
volatile std::sig_atomic_t interrupted = 0;
std::atomic<bool> watching{false};
std::atomic<void (*)()> action{nullptr};
std::atomic<int> acting{0};  // handlers running the action
// What a signal handler touches is lock-free, so safe there.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

// Ends the process by the signal itself rather than by an exit code, so its parent sees that it
// was signalled.
void end_by(int sig)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    // Delivered once the handler returns (SA_NODEFER: at once).
    raise(sig);
}

void note_interrupt(int sig)
{
    // The handler may run between a failed call and the code that reads its errno.
    const int saved = errno;
    if (void (*act)() = action.load(); act && sig != SIGPIPE) {
        // fetch_add returns the old count: the first interrupt gets 0 and runs the action, a
        // second one arriving meanwhile gets 1 and ends the process.
        if (acting.fetch_add(1) != 0) {
            // Another interrupt while the first one's action is under way.
            end_by(sig);
            return;
        }
        act();
        acting.fetch_sub(1);
    }
    if (watching.load()) interrupted = 1;
    else end_by(sig);
    errno = saved;
}

void install(int sig, bool over_ignored)
{
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking call returns early so the flag is seen soon.
    // SA_NODEFER: a second interrupt comes in while the first one's action
    // runs.
    sa.sa_flags = SA_NODEFER;
    // A signal ignored from the start, as SIGHUP is under nohup, stays ignored unless the caller
    // overrides that.
    if (!over_ignored && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

} // namespace

void interrupt_watch()
{
    // Set before the handlers go in: a signal arriving right after install would otherwise find it
    // false and end the process.
    watching.store(true);
    // A closed output pipe counts as an interrupt too, so the caller still
    // cleans up instead of dying on SIGPIPE.  Handlers (unlike ignored
    // signals) are reset for exec'd children.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) install(sig, true);
}

void interrupt_action(void (*act)())
{
    // Stored before the handlers are installed, so the first signal already finds it. A null
    // action leaves installed handlers in place, and they then just set the flag or end the
    // process.
    action.store(act);
    if (act && !watching.load())
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig, false);
}

namespace {

// An empty body is enough: with the signal caught, the write returns EPIPE.
void note_closed_output(int) {}

} // namespace

void closed_output_fails_writes()
{
    if (watching.load()) return;  // interrupt_watch's handler covers SIGPIPE
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_closed_output;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

bool interrupt_requested()
{
    return interrupted != 0;
}

// --- Terminals -----------------------------------------------------------

namespace {

int fd_of(StdStream stream)
{
    return stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool stream_is_terminal(StdStream stream)
{
    return isatty(fd_of(stream)) == 1;
}

int terminal_columns(StdStream stream)
{
    struct winsize ws;
    if (ioctl(fd_of(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

// --- Miscellaneous -------------------------------------------------------

unsigned cpu_count()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may run on: bound to 2 of 8, it gives
    // 2. The fallback below counts all that are online.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void sleep_ms(std::uint32_t ms)
{
    timespec ts;
    ts.tv_sec = ms / 1000;
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500000000 ns. A
    // signal can cut the sleep short, as it is not resumed.
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

std::uint64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec / 1000000L);
}

bool temp_folder_create(const char* prefix, char* buf, std::size_t size)
{
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    // Trailing slashes are dropped, but a lone "/" is kept: "/var/tmp/" is used as its first 8
    // characters.
    std::size_t len = std::strlen(base);
    while (len > 1 && base[len - 1] == '/') --len;
    // mkdtemp needs the six X at the end and replaces them in place, so buf then holds the final
    // path.
    int n = std::snprintf(buf, size, "%.*s/%sXXXXXX", static_cast<int>(len), base, prefix);
    if (n < 0 || static_cast<std::size_t>(n) >= size) return false;
    return mkdtemp(buf) != nullptr;  // mode 0700
}

bool temp_folder_remove(const char* path)
{
    bool ok = true;
    if (DIR* dir = opendir(path)) {
        while (dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            char file[4096];
            int n = std::snprintf(file, sizeof file, "%s/%s", path, e->d_name);
            // A subfolder cannot be unlinked, nor can a cut-off name be used; either is noted and
            // the loop goes on, removing as much as it can.
            if (n < 0 || static_cast<std::size_t>(n) >= sizeof file || unlink(file) != 0)
                ok = false;
        }
        closedir(dir);
    }
    // rmdir comes first in the test so that it is tried even after a failure above.
    return rmdir(path) == 0 && ok;
}

/*
 * Forks a child, holds it on a pipe until the caller's setup has run, then lets it start the
 * program and polls until it is reaped. The wait that collects the exit status also fills in the
 * resource usage. The two-argument call takes the same path with an empty setup.
 */
#ifndef _WIN32

#include "support/posix_child.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::uint64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

MeasuredRun run_measured(const char* const* argv, std::uint32_t timeout_ms)
{
    return run_measured(argv, timeout_ms, ChildSetup{});
}

MeasuredRun run_measured(const char* const* argv, std::uint32_t timeout_ms, const ChildSetup& setup)
{
    MeasuredRun r;
    // The child waits on this pipe until the parent has done its part.
    int go[2];
    if (pipe(go) != 0) return r;
    // Taken before the fork, so time spent in before_start counts towards both the timeout and
    // elapsed_ms.
    const std::uint64_t start = now_ms();
    pid_t pid = fork();
    if (pid < 0) {
        close(go[0]);
        close(go[1]);
        return r;
    }
    if (pid == 0) {
        // If the child kept this write end, its read could never see end of file should the parent
        // die.
        close(go[1]);
        char byte;
        while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(go[0]);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        if (setup.file_size_limit) {
            rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    close(go[0]);
    if (setup.before_start) setup.before_start(static_cast<int>(pid));
    const char byte = 1;
    while (write(go[1], &byte, 1) < 0 && errno == EINTR) {
    }
    close(go[1]);

    int status = 0;
    rusage usage{};
    for (;;) {
        pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return r;
        // A timeout of 0 does not mean forever here. After the kill the loop goes on until wait4
        // reaps the child.
        if (!r.timed_out && now_ms() - start > timeout_ms) {
            kill(pid, SIGKILL);
            r.timed_out = true;
        }
        timespec ts{0, 2000000L};
        nanosleep(&ts, nullptr);
    }
    r.elapsed_ms = static_cast<std::uint32_t>(now_ms() - start);
    r.max_rss_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
    // The child exits with 127 when execv returns, so that code is reported as not started.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

bool make_fifo(const char* path)
{
    return mkfifo(path, 0600) == 0;
}

#endif

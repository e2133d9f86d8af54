// POSIX-only helpers for tests that need what the platform layer does not
// offer: a child's peak memory, named pipes.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <functional>

struct MeasuredRun {
    int exit_code = -1;        // exit code; -1 when it could not start or died from a signal
    int signal = 0;            // the signal that ended it, or 0
    bool timed_out = false;    // killed for overrunning the timeout
    std::uint64_t max_rss_kb = 0;  // peak resident memory of the child
    std::uint32_t elapsed_ms = 0;
};

// Runs argv[0] with the arguments argv[1..] (argv ends with null), standard
// input from the null device, output inherited; kills it after timeout_ms.
MeasuredRun run_measured(const char* const* argv, std::uint32_t timeout_ms);

// What to arrange around the start of a child run by run_measured.
struct ChildSetup {
    // Called in the parent once the child's process id is known and before
    // the program starts in it (so a test can prepare files named after it).
    std::function<void(int pid)> before_start;
    // Largest file the child may write (RLIMIT_FSIZE, as `ulimit -f` sets
    // it: a write beyond it raises SIGXFSZ, which ends a process that does
    // not ignore it); 0: none.
    std::uint64_t file_size_limit = 0;
};

MeasuredRun run_measured(const char* const* argv, std::uint32_t timeout_ms, const ChildSetup& setup);

// Creates a named pipe; false on failure.
bool make_fifo(const char* path);

#endif

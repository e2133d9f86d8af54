// Running a program to its end from a test, on the platform's child-process
// API.
#pragma once

#include <cstdint>

#include "platform/process.h"

// Runs argv[0] with the arguments argv[1..] (argv ends with null) in the
// current working directory, standard input from the null device, output
// and error inherited, and waits at most timeout_ms (0: forever).  Returns
// the exit code, -1 when the program could not be started (or its state was
// lost), -2 when it was killed for overrunning the timeout, -3 when it died
// from a signal.  elapsed_ms, when not null, receives the time the child ran.
inline int run_program(const char* const* argv, std::uint32_t timeout_ms,
                       std::uint32_t* elapsed_ms = nullptr)
{
    const std::uint64_t start = monotonic_ms();
    ChildProcess* child = child_start(argv, nullptr);
    if (!child) return -1;
    bool killed = false;
    ChildOutcome outcome = child_poll(child);
    while (outcome.end == ChildEnd::running) {
        if (timeout_ms != 0 && monotonic_ms() - start > timeout_ms) {
            child_kill(child);
            killed = true;
            outcome = child_wait(child);
            break;
        }
        sleep_ms(2);
        outcome = child_poll(child);
    }
    if (elapsed_ms) *elapsed_ms = static_cast<std::uint32_t>(monotonic_ms() - start);
    child_release(child);
    if (killed) return -2;
    switch (outcome.end) {
    case ChildEnd::exited:
        return outcome.code;
    case ChildEnd::signalled:
        return -3;
    default:
        return -1;
    }
}

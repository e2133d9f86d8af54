// Child processes, interrupts, terminals and private temporary folders, as
// the host-side tool and the end-to-end tests need them.  One POSIX
// implementation (process_posix.cpp) and one Win32 implementation
// (process_win32.cpp); the worker itself uses none of this.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Child processes -----------------------------------------------------

struct ChildProcess;

// Starts argv[0] with the arguments argv[1..] (argv ends with null) in the
// current working directory.  Standard input reads from the null device;
// standard output goes to the file stdout_path (created or truncated) when
// it is not null, else it is inherited; standard error likewise to the file
// stderr_path (another file than stdout_path).  Returns null when the
// program could not be started.
ChildProcess* child_start(const char* const* argv, const char* stdout_path, const char* stderr_path = nullptr);

// Operating-system id of the child (the pid on POSIX).
std::uint32_t child_id(const ChildProcess* child);

enum class ChildEnd {
    running,    // not ended yet (only from child_poll)
    exited,     // ended normally; code is its exit code
    signalled,  // killed by a signal (POSIX); code is the signal number
    lost,       // its state could not be determined
};

struct ChildOutcome {
    ChildEnd end = ChildEnd::running;
    int code = 0;
};

// Checks without blocking whether the child has ended.
ChildOutcome child_poll(ChildProcess* child);

// Waits until the child has ended.
ChildOutcome child_wait(ChildProcess* child);

// Kills the child outright.  It must still be reaped with child_wait.
void child_kill(ChildProcess* child);

// Asks the child to stop as Ctrl-C in its terminal would (SIGINT).  False
// where that cannot be sent to one process alone (Windows consoles).
bool child_interrupt(ChildProcess* child);

// Releases the handle of an ended child.
void child_release(ChildProcess* child);

// --- Interrupts ----------------------------------------------------------

// After this call Ctrl-C (and on POSIX also SIGTERM and SIGHUP) does not end
// the process but sets a flag that interrupt_requested reports.
void interrupt_watch();

// True once an interrupt has arrived since interrupt_watch.
bool interrupt_requested();

// Something an interrupt does at once, where it arrives: in the signal
// handler on POSIX (on whichever thread takes the signal), on the console's
// control thread on Windows.  So it may only do what is safe there (a
// server's PQcancel is).  It runs before interrupt_watch's flag is set; a
// process that watches no interrupts still ends as it would without the
// action (on POSIX by the same signal, on Windows by the console's
// default).  An interrupt that arrives while the action is still running
// (a second Ctrl-C while a server is slow to take the first) ends the
// process at once.  On POSIX an interrupt the process was started to
// ignore stays ignored until interrupt_watch.  Null: none.
void interrupt_action(void (*action)());

// A write to a pipe whose reader is gone fails (EPIPE) instead of ending the
// process by SIGPIPE, so the writer can say so and end with its own exit
// code.  A handler, not an ignored signal, so children started afterwards
// get the default back.  Nothing to do on Windows, where such a write only
// fails.
void closed_output_fails_writes();

// --- Terminals -----------------------------------------------------------

enum class StdStream { output, error };

// True when the stream is an interactive terminal (a console on Windows).
bool stream_is_terminal(StdStream stream);

// Width in columns of the terminal behind the stream; 0 when unknown.
int terminal_columns(StdStream stream);

// --- Miscellaneous -------------------------------------------------------

// Number of processors available to this process (at least 1).
unsigned cpu_count();

// Suspends the calling thread for about ms milliseconds.
void sleep_ms(std::uint32_t ms);

// Milliseconds on a monotonic clock with an arbitrary origin.
std::uint64_t monotonic_ms();

// Creates a new, private (owner-only where the system allows) folder in the
// system's temporary folder, its name starting with prefix.  Writes its path,
// without a trailing separator, into buf.  False on failure.
bool temp_folder_create(const char* prefix, char* buf, std::size_t size);

// Deletes a folder together with the plain files directly inside it.  False
// when something could not be removed.
bool temp_folder_remove(const char* path);

// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/posix_io.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

bool own_executable_path(char* buf, std::size_t size)
{
    if (size == 0) return false;
    ssize_t n = readlink("/proc/self/exe", buf, size);
    if (n <= 0 || static_cast<std::size_t>(n) >= size) return false;
    buf[n] = '\0';
    return true;
}

std::uint32_t current_process_id()
{
    return static_cast<std::uint32_t>(getpid());
}

bool delete_file(const char* path)
{
    return unlink(path) == 0;
}

bool file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

bool is_plain_regular_file(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// --- Threads -------------------------------------------------------------

struct PlatformThread {
    pthread_t id;
    ThreadRoutine routine;
    void* arg;
    sem_t finished;             // posted once the routine has returned
    std::atomic<int> done{0};
};

namespace {

// Set by the stop signal's handler once the stopped thread is parked.
std::atomic<int> parked{0};

void park_thread(int)
{
    parked.store(1);
    for (;;) pause();
}

void* thread_trampoline(void* p)
{
    auto* t = static_cast<PlatformThread*>(p);
    t->routine(t->arg);
    t->done.store(1);
    sem_post(&t->finished);
    return nullptr;
}

timespec deadline_after(std::uint32_t ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

PlatformThread* thread_start(ThreadRoutine routine, void* arg)
{
    // A stopped thread is parked in this handler for the rest of the
    // process's short life.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = park_thread;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR2, &sa, nullptr);

    auto* t = new (std::nothrow) PlatformThread;
    if (!t) return nullptr;
    t->routine = routine;
    t->arg = arg;
    sem_init(&t->finished, 0, 0);
    if (pthread_create(&t->id, nullptr, thread_trampoline, t) != 0) {
        sem_destroy(&t->finished);
        delete t;
        return nullptr;
    }
    return t;
}

WaitResult thread_wait(PlatformThread* t, std::uint32_t timeout_ms)
{
    const timespec deadline = deadline_after(timeout_ms);
    for (;;) {
        if (sem_clockwait(&t->finished, CLOCK_MONOTONIC, &deadline) == 0) {
            pthread_join(t->id, nullptr);
            return WaitResult::finished;
        }
        if (errno == ETIMEDOUT) return WaitResult::timed_out;
        if (errno != EINTR) return WaitResult::failed;
    }
}

void thread_stop(PlatformThread* t)
{
    if (pthread_kill(t->id, SIGUSR2) != 0) return;
    // Wait (bounded) until the thread is parked or has finished after all.
    for (int i = 0; i < 2000 && !parked.load() && !t->done.load(); ++i) {
        timespec ts{0, 1000000L};
        nanosleep(&ts, nullptr);
    }
}

void thread_close(PlatformThread* t)
{
    sem_destroy(&t->finished);
    delete t;
}

void standard_output_binary() {}

void keep_freed_memory()
{
#ifdef __GLIBC__
    // Blocks up to 64 MiB come from the heap, and the heap's top is returned
    // to the system only beyond 128 MiB.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void file_size_limit_fails_writes()
{
    signal(SIGXFSZ, SIG_IGN);
}

void exit_now(int code)
{
    _exit(code);
}

// --- Shared libraries ----------------------------------------------------

void* library_load(const char* path)
{
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef FPW_KEEP_LIBRARIES_MAPPED
    // Leak-checked builds keep a library mapped after library_unload: the
    // libraries a decoder depends on allocate memory in their constructors
    // and hold it in their globals, which a leak checker cannot see
    // once they are unmapped, and so reports as lost.
    flags |= RTLD_NODELETE;
#endif
    return dlopen(path, flags);
}

void* library_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void library_unload(void* library)
{
    dlclose(library);
}

// POSIX implementation of the host-side file and text services.
#include "platform/host.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

PathKind path_kind(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::inaccessible;
    if (S_ISREG(st.st_mode)) return PathKind::regular;
    if (S_ISDIR(st.st_mode)) return PathKind::folder;
    return PathKind::other;
}

std::string open_problem(const char* path)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hold us.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return std::string();
    }
    if (errno == EACCES || errno == EPERM) return "permission denied";
    if (errno == ENOENT) return "no such file";
    return std::strerror(errno);
}

bool create_new_file(const char* path)
{
    // O_EXCL also refuses a link, dangling or not.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool file_stamp(const char* path, std::uint64_t& stamp)
{
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    stamp = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    stamp ^= static_cast<std::uint64_t>(st.st_size) << 40;
    return true;
}

namespace {

constexpr std::uint64_t NS_PER_S = 1000000000u;

// File times are whole seconds on some file systems and may lag the clock
// by a tick on others.
constexpr std::uint64_t FILE_TIME_SLACK_NS = 2 * NS_PER_S;

} // namespace

std::uint64_t file_clock_now()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * NS_PER_S + static_cast<std::uint64_t>(now.tv_nsec);
}

bool remove_own_leftover(const char* path, std::uint64_t not_before)
{
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return false;
    const std::uint64_t modified =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * NS_PER_S + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    if (modified + FILE_TIME_SLACK_NS < not_before) return false;
    return unlink(path) == 0;
}

bool process_alive(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool is_own_folder(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool resolve_links(const char* path, std::string& out)
{
    char* real = realpath(path, nullptr);
    if (!real) return false;
    out = real;
    std::free(real);
    return true;
}

bool unicode_command_line(std::string&)
{
    return false;
}

unsigned system_code_page()
{
    return 0;
}

bool utf8_to_system(const std::string& utf8, std::string& out)
{
    out = utf8;
    return true;
}

bool short_system_path(const std::string&, std::string&)
{
    return false;
}

std::string system_to_utf8(const std::string& path)
{
    return path;
}

void console_accepts_utf8() {}

// POSIX implementation of files.h.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_io.h"
#include "platform/regular_file.h"

struct OwnFile {
    std::FILE* stream = nullptr;
    int fd = -1;
    dev_t dev = 0;  // the volume, for replace_file's staging
    bool named = false;  // path still belongs to this file
    char path[PLATFORM_MAX_PATH] = "";
};

namespace {

// Writes all of data at the start of the file open as fd.
bool write_all_at_start(int fd, const void* data, std::size_t size)
{
    return lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, data, size);
}

std::size_t read_all_at(int fd, void* data, std::size_t size, off_t offset)
{
    auto* p = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

FileFacts facts_of(const struct stat& st)
{
    FileFacts f;
    f.volume = static_cast<std::uint64_t>(st.st_dev);
    f.id = static_cast<std::uint64_t>(st.st_ino);
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.links = static_cast<std::uint32_t>(st.st_nlink);
    f.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    f.owner = static_cast<std::uint32_t>(st.st_uid);
    f.group = static_cast<std::uint32_t>(st.st_gid);
    return f;
}

bool same_file(const struct stat& st, const FileFacts& facts)
{
    return static_cast<std::uint64_t>(st.st_dev) == facts.volume &&
           static_cast<std::uint64_t>(st.st_ino) == facts.id;
}

// True while name is the file open as fd.
bool names_fd(const char* name, int fd)
{
    struct stat named, open;
    return lstat(name, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// Gives the new file the owner and permission bits of the file it replaces.
// False when the owner cannot be given (a process that is not privileged
// can only keep its own): the file must not be replaced then.
bool take_owner_and_mode(int fd, const FileFacts& facts)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (static_cast<std::uint32_t>(st.st_uid) != facts.owner ||
        static_cast<std::uint32_t>(st.st_gid) != facts.group) {
        if (fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0) return false;
    }
    return fchmod(fd, static_cast<mode_t>(facts.mode)) == 0;
}

bool is_permission_error(int e)
{
    return e == EACCES || e == EPERM || e == EROFS;
}

// The folder part of path (with its trailing slash), or "." for a bare name.
bool folder_of(const char* path, char* out, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    int n = slash ? std::snprintf(out, size, "%.*s", static_cast<int>(slash - path + 1), path)
                  : std::snprintf(out, size, ".");
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// Renames the new file, open as fd and named sibling, over path, unless
// sibling has been swapped for something else meanwhile.
bool rename_sibling_over(const char* sibling, int fd, const char* path)
{
    if (!names_fd(sibling, fd)) return false;
    if (rename(sibling, path) == 0) return true;
    if (names_fd(sibling, fd)) unlink(sibling);
    return false;
}

ReplaceOutcome replace_through_new_file(const char* path, const FileFacts& facts, const void* data,
                                        std::size_t size)
{
    char dir[PLATFORM_MAX_PATH];
    if (!folder_of(path, dir, sizeof dir)) return ReplaceOutcome::not_possible;
    char sibling[PLATFORM_MAX_PATH + 48];

    // Nameless while being written; named only for the moment between the
    // link and the rename.
    int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool nameless = fd >= 0;
    if (!nameless) {
        if (is_permission_error(errno)) return ReplaceOutcome::not_possible;
        // A file system without nameless files: a named sibling, made
        // exclusively, renamed over path once complete.
        for (unsigned k = 0; fd < 0 && k < 16; ++k) {
            std::snprintf(sibling, sizeof sibling, "%s.%u.%u.new", path, current_process_id(), k);
            fd = open(sibling, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return is_permission_error(errno) ? ReplaceOutcome::not_possible : ReplaceOutcome::failed;
    }
    auto give_up = [&](ReplaceOutcome outcome) {
        if (!nameless && names_fd(sibling, fd)) unlink(sibling);
        close(fd);
        return outcome;
    };
    if (!take_owner_and_mode(fd, facts)) return give_up(ReplaceOutcome::not_possible);
    if (!write_all_at_start(fd, data, size)) return give_up(ReplaceOutcome::failed);
    if (nameless) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        bool linked = false;
        for (unsigned k = 0; !linked && k < 16; ++k) {
            std::snprintf(sibling, sizeof sibling, "%s.%u.%u.new", path, current_process_id(), k);
            linked = linkat(AT_FDCWD, self, AT_FDCWD, sibling, AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST) break;
        }
        if (!linked) {
            close(fd);
            return ReplaceOutcome::failed;
        }
    }
    const bool ok = rename_sibling_over(sibling, fd, path);
    close(fd);
    return ok ? ReplaceOutcome::replaced : ReplaceOutcome::failed;
}

} // namespace

// --- Files the program makes itself ----------------------------------------

OwnFile* own_file_create(const char* path, CreateOutcome* outcome)
{
    *outcome = CreateOutcome::failed;
    if (std::strlen(path) >= PLATFORM_MAX_PATH) return nullptr;
    // O_EXCL: never an existing file, and never through a link, even one
    // that points nowhere yet.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) *outcome = CreateOutcome::name_taken;
        return nullptr;
    }
    struct stat st;
    auto* file = new (std::nothrow) OwnFile;
    std::FILE* stream = nullptr;
    if (!file || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(stream = fdopen(fd, "w+b"))) {
        delete file;
        unlink(path);
        close(fd);
        return nullptr;
    }
    // Unbuffered: a failing write shows at once, and no bytes wait in a
    // buffer to land after a truncation.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    file->stream = stream;
    file->fd = fd;
    file->dev = st.st_dev;
    file->named = true;
    std::strcpy(file->path, path);
    *outcome = CreateOutcome::created;
    return file;
}

std::FILE* own_file_stream(OwnFile* file)
{
    return file->stream;
}

std::FILE* own_file_reader(OwnFile* file)
{
    int fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE* stream = nullptr;
    if (lseek(fd, 0, SEEK_SET) != 0 || !(stream = fdopen(fd, "rb"))) close(fd);
    return stream;
}

bool own_file_truncate(OwnFile* file)
{
    std::fflush(file->stream);
    if (ftruncate(file->fd, 0) != 0) return false;
    std::rewind(file->stream);
    std::clearerr(file->stream);
    return true;
}

bool own_file_flush(OwnFile* file)
{
    return std::fflush(file->stream) == 0 && !std::ferror(file->stream);
}

void own_file_unlink(OwnFile* file)
{
    if (file->named && names_fd(file->path, file->fd)) unlink(file->path);
    file->named = false;
}

void own_file_close(OwnFile* file)
{
    std::fclose(file->stream);
    delete file;
}

// --- The batch file --------------------------------------------------------

bool absolute_path(const char* path, char* out, std::size_t size)
{
    if (size == 0 || path[0] == '\0') return false;
    int n;
    if (char* real = realpath(path, nullptr)) {
        n = std::snprintf(out, size, "%s", real);
        std::free(real);
    } else if (path[0] == '/') {
        n = std::snprintf(out, size, "%s", path);
    } else {
        char cwd[PLATFORM_MAX_PATH];
        if (!getcwd(cwd, sizeof cwd)) return false;
        n = std::snprintf(out, size, "%s/%s", cwd, path);
    }
    return n > 0 && static_cast<std::size_t>(n) < size;
}

std::FILE* open_regular_file(const char* path, FileFacts* facts)
{
    // Opening a device can act on it: look before opening.  Opening a pipe
    // without a writer, or reading some kernel files, would block: open
    // without blocking and check again what was opened.
    if (!regular_file_size(path, nullptr)) return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    std::FILE* stream = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(stream = fdopen(fd, "rb"))) {
        close(fd);
        return nullptr;
    }
    if (facts) *facts = facts_of(st);
    return stream;
}

FileKind file_facts(const char* path, FileFacts* facts)
{
    struct stat st;
    if (stat(path, &st) != 0) return errno == ENOENT ? FileKind::missing : FileKind::other;
    if (!S_ISREG(st.st_mode)) return FileKind::other;
    *facts = facts_of(st);
    return FileKind::regular;
}

bool create_file(const char* path, const void* data, std::size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, size);
    if (!ok && names_fd(path, fd)) unlink(path);
    return close(fd) == 0 && ok;
}

ReplaceOutcome replace_file(const char* path, const FileFacts& facts, const void* data, std::size_t size,
                            OwnFile* stage)
{
    // The batch file must still be the file that was read.
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, facts)) return ReplaceOutcome::not_possible;
    if (stage && stage->named && static_cast<std::uint64_t>(stage->dev) == facts.volume) {
        // The caller's own file on the same volume: written, given the
        // target's owner and mode, and renamed over it.
        if (!own_file_truncate(stage) || std::fwrite(data, 1, size, stage->stream) != size ||
            !own_file_flush(stage))
            return ReplaceOutcome::failed;
        if (!take_owner_and_mode(stage->fd, facts)) return ReplaceOutcome::not_possible;
        if (names_fd(stage->path, stage->fd) && rename(stage->path, path) == 0) {
            stage->named = false;
            return ReplaceOutcome::replaced;
        }
        // Not renamed (the batch file's folder refuses it, say): a new file
        // beside the batch file is tried next.
    }
    return replace_through_new_file(path, facts, data, size);
}

bool rewrite_file_in_place(const char* path, const FileFacts& facts, const void* data, std::size_t size)
{
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, facts)) {
        close(fd);
        return false;
    }
    // What is there now, to be put back if the new content cannot be
    // written whole.
    auto* old = new (std::nothrow) unsigned char[size > 0 ? size : 1];
    if (!old) {
        close(fd);
        return false;
    }
    const std::size_t old_size = read_all_at(fd, old, size, 0);
    bool ok = write_all_at_start(fd, data, size);
    if (ok) {
        // Bytes beyond the new content (a longer file than its count
        // announces) go; if they cannot, the content is complete anyway.
        if (static_cast<std::uint64_t>(st.st_size) > size) (void)ftruncate(fd, static_cast<off_t>(size));
    } else {
        // Bytes the failed write did not reach are the old ones already;
        // the write back cannot need more room than the file had.
        write_all_at_start(fd, old, old_size);
        (void)ftruncate(fd, st.st_size);
    }
    delete[] old;
    return close(fd) == 0 && ok;
}

// Temporary folders on POSIX systems.  Everything is done through
// descriptors of folders opened without following links (openat, fstatat,
// unlinkat): a name that another user swaps for a link or for another folder
// between two steps is never followed and never decides anything.
#include "run/temp_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MARKER_SIZE = sizeof TEMP_FOLDER_MARKER_TEXT - 1;
// Deeper than anything fpbatch makes (the private copy of the worker has its
// plugin one level down); a deeper tree is left as it is.
constexpr int MAX_DEPTH = 8;

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

// The names in a folder, but "." and "..".
bool names_in(int dir, std::vector<std::string>& names)
{
    int copy = dup(dir);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (!d) {
        close(copy);
        return false;
    }
    rewinddir(d);
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    return true;
}

// Removes everything in the folder open as dir: links and other files are
// unlinked, folders (on the same device) emptied and removed.
bool remove_contents(int dir, dev_t device, int depth)
{
    std::vector<std::string> names;
    if (!names_in(dir, names)) return false;
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = errno == ENOENT && ok;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
            continue;
        }
        if (st.st_dev != device || depth >= MAX_DEPTH) {
            ok = false;
            continue;
        }
        Fd sub(openat(dir, name.c_str(), DIR_FLAGS));
        if (sub.fd < 0 || !remove_contents(sub.fd, device, depth + 1)) ok = false;
        if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    }
    return ok;
}

// Removes the folder called name in parent, open as dir, after emptying it:
// the name is removed only while it still names that folder (and rmdir
// removes nothing but an empty folder anyway).
bool remove_folder(int parent, const std::string& name, int dir)
{
    struct stat st;
    if (fstat(dir, &st) != 0) return false;
    bool ok = remove_contents(dir, st.st_dev, 0);
    struct stat now;
    if (fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
        return false;
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// The folder part and the name of a path without a trailing separator.
void split(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Whether the marker open as fd is one a run of this user made: a plain
// file of this user with one name, holding exactly the marker's text.
bool is_genuine_marker(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        st.st_size != static_cast<off_t>(MARKER_SIZE))
        return false;
    char text[MARKER_SIZE + 1];
    std::size_t got = 0;
    while (got < sizeof text) {
        ssize_t r = pread(fd, text + got, sizeof text - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got == MARKER_SIZE && std::memcmp(text, TEMP_FOLDER_MARKER_TEXT, MARKER_SIZE) == 0;
}

}  // namespace

bool temp_folder_make(TempFolder& folder)
{
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string tmpl = base;
    while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
    tmpl += "/" + temp_folder_prefix(static_cast<std::uint32_t>(getpid())) + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return false;  // mode 0700, a name nobody had
    const std::string path = buf.data();
    std::string parent_name, name;
    split(path, parent_name, name);
    Fd parent(open(parent_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd dir(parent.fd < 0 ? -1 : openat(parent.fd, name.c_str(), DIR_FLAGS));
    int marker = -1;
    bool ok = dir.fd >= 0 && fchmod(dir.fd, 0700) == 0;
    if (ok) {
        marker = openat(dir.fd, TEMP_FOLDER_MARKER, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Locked before it says what it is, so that a marker with its text
        // is locked for as long as its run lives.
        ok = marker >= 0 && flock(marker, LOCK_EX | LOCK_NB) == 0 &&
             write_all(marker, TEMP_FOLDER_MARKER_TEXT, MARKER_SIZE);
    }
    if (!ok) {
        if (marker >= 0) close(marker);
        if (dir.fd >= 0) remove_folder(parent.fd, name, dir.fd);
        else rmdir(path.c_str());
        return false;
    }
    folder.path = path;
    folder.lock = marker;
    return true;
}

bool temp_folder_remove(TempFolder& folder)
{
    if (folder.lock < 0) return true;
    const int marker = static_cast<int>(folder.lock);
    std::string parent_name, name;
    split(folder.path, parent_name, name);
    bool ok = false;
    Fd parent(open(parent_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd dir(parent.fd < 0 ? -1 : openat(parent.fd, name.c_str(), DIR_FLAGS));
    struct stat mine, there;
    // Still this run's folder under its name: it holds this very marker.
    if (dir.fd >= 0 && fstat(marker, &mine) == 0 &&
        fstatat(dir.fd, TEMP_FOLDER_MARKER, &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        ok = remove_folder(parent.fd, name, dir.fd);
    close(marker);
    folder.lock = -1;
    return ok;
}

int remove_stale_temp_folders(const TempFolder& mine)
{
    std::string parent_name, own;
    split(mine.path, parent_name, own);
    Fd parent(open(parent_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (parent.fd < 0 || !names_in(parent.fd, names)) return 0;
    const uid_t user = geteuid();
    int removed = 0;
    for (const std::string& name : names) {
        if (name == own || !is_temp_folder_name(name)) continue;
        Fd dir(openat(parent.fd, name.c_str(), DIR_FLAGS | O_NONBLOCK));
        struct stat st;
        if (dir.fd < 0 || fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user ||
            (st.st_mode & 07777) != 0700)
            continue;
        Fd marker(openat(dir.fd, TEMP_FOLDER_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (marker.fd < 0 || !is_genuine_marker(marker.fd)) continue;
        // Held by a run that is still going (in whatever PID namespace).
        if (flock(marker.fd, LOCK_EX | LOCK_NB) != 0) continue;
        if (remove_folder(parent.fd, name, dir.fd)) ++removed;
    }
    return removed;
}

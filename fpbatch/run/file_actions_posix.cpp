// The file actions on POSIX systems.
#include "run/file_actions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "run/file_identity.h"
#include "run/paths.h"

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Makes the folders on the way to path.
bool make_folders_for(const std::string& path, std::string& why)
{
    const std::string folder = folder_of(path);
    if (folder.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) why = "its folder '" + folder + "' cannot be made: " + ec.message();
    return !ec;
}

// Copies the regular file from into a new file at to (created
// exclusively), with from's permissions and times, then compares the two.
bool copy_and_verify(const std::string& from, const std::string& to, std::string& why)
{
    // O_NOFOLLOW refuses a symbolic link at from, and fstat then asks about the opened file
    // itself, so the type checked is that of the file being read.
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return why = "cannot be opened: " + errno_text(errno), false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return why = "is not a regular file", false;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        // Kept before close, which may set errno to something else.
        const int e = errno;
        close(in);
        why = e == EEXIST ? "'" + to + "' is there already" : "'" + to + "' cannot be made: " + errno_text(e);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    char* const buf = buffer.data();
    for (;;) {
        const ssize_t n = read(in, buf, buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "reading it failed: " + errno_text(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than offered: if 40000 of 65536 go out, the next turn offers
        // the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A result of 0 counts as failure too, since done would not advance and the loop would
            // not end.
            if (w <= 0) {
                why = "writing '" + to + "' failed: " + errno_text(errno);
                ok = false;
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this one stops the reading.
        if (!ok) break;
    }
    // Set after the last write, because each write would move the modification time forward again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok && futimens(out, times) != 0) why = "the copy's time cannot be set: " + errno_text(errno), ok = false;
    // The caller removes the original once this function succeeds, so the copy's data is first
    // pushed to the disk.
    if (ok && fsync(out) != 0) why = "writing '" + to + "' failed: " + errno_text(errno), ok = false;
    // close stands first in the condition so that the descriptor is released even after an earlier
    // failure. Its own result matters, as some file systems report a failed write only here.
    if (close(out) != 0 && ok) why = "writing '" + to + "' failed: " + errno_text(errno), ok = false;
    close(in);
    if (ok && !same_content(from, to)) why = "the copy at '" + to + "' differs from it", ok = false;
    // Reached only after O_EXCL has created the file at to, so what goes is this call's own
    // incomplete copy and not a file that was there before.
    if (!ok) unlink(to.c_str());
    return ok;
}

// rename without replacing: renameat2's RENAME_NOREPLACE, or where the file
// system does not offer it, a hard link and the old name removed.  errno
// set on failure.
bool rename_no_replace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only errors that mean the flag or the call is not supported lead on to the hard link.
    // Others, such as EEXIST and EXDEV, go back in errno, by which move_without_replacing chooses
    // its next step.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
    // link fails with EEXIST when something is at to, which gives the same guarantee as
    // RENAME_NOREPLACE. Until the unlink below, the file has both names.
    if (link(from.c_str(), to.c_str()) != 0) {
        // A file system without hard links (FAT): no rename can be made
        // safe, so none is done.
        return false;
    }
    if (unlink(from.c_str()) == 0) return true;
    // The caller needs the reason the old name stayed; taking the new name away again could
    // overwrite it.
    const int e = errno;
    unlink(to.c_str());
    errno = e;
    return false;
}

// %-escapes of a trash info file's Path (a URI path: bytes other than
// unreserved ones and '/').
std::string uri_path(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("-._~/", c)) {
            out += static_cast<char>(c);
        } else {
            // Exactly enough for one escape and its NUL: a space gives %20.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::string home_trash()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over like an unset one, and HOME is held to the same
    // rule.
    if (data && data[0] == '/') return join_path(data, "Trash");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return join_path(join_path(home, ".local/share"), "Trash");
    return "";
}

} // namespace

bool move_without_replacing(const std::string& from, const std::string& to, std::string& why)
{
    if (!make_folders_for(to, why)) return false;
    if (rename_no_replace(from, to)) return true;
    // Saved at once, since building the messages may change errno.
    const int e = errno;
    if (e == EEXIST) return why = "'" + to + "' is there already", false;
    // Only a move between file systems is worth a copy; after any other error the file stays where
    // it is.
    if (e != EXDEV) return why = "cannot be moved to '" + to + "': " + errno_text(e), false;
    if (!copy_and_verify(from, to, why)) return false;
    if (unlink(from.c_str()) != 0) {
        why = "copied to '" + to + "', but cannot be removed: " + errno_text(errno);
        // Takes the finished copy away again, so that a failed move does not leave the file in two
        // places.
        unlink(to.c_str());
        return false;
    }
    return true;
}

bool link_over(const std::string& kept, const std::string& copy, std::string& why)
{
    struct stat k, c;
    if (stat(kept.c_str(), &k) != 0) return why = "the kept copy cannot be looked at: " + errno_text(errno), false;
    // lstat, so that a symbolic link at copy is refused and not replaced.
    if (lstat(copy.c_str(), &c) != 0 || !S_ISREG(c.st_mode)) return why = "is not a regular file", false;
    if (k.st_dev != c.st_dev)
        return why = "on another file system than the kept copy (a hard link cannot cross it)", false;
    // Needed for more than the message: rename does nothing and reports success when both names
    // are links to the same file, so the temporary name would stay behind.
    if (k.st_ino == c.st_ino) return why = "already a hard link of the kept copy", false;
    const std::string folder = folder_of(copy);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // folder_of keeps the trailing separator, so the name is appended directly. Being in
        // copy's own folder, the rename below stays within one file system.
        const std::string temp = folder + ".fpbatch-link-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (link(kept.c_str(), temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return why = "no hard link can be made beside it: " + errno_text(errno), false;
        }
        if (rename(temp.c_str(), copy.c_str()) == 0) return true;
        why = "the link cannot take its name: " + errno_text(errno);
        unlink(temp.c_str());
        return false;
    }
    return why = "no free name for the link beside it", false;
}

bool move_to_trash(const std::string& path, std::string& where, std::string& why)
{
    const std::string trash = home_trash();
    if (trash.empty()) return why = "there is no home folder for the trash (HOME and XDG_DATA_HOME unset)", false;
    const std::string files = join_path(trash, "files"), info = join_path(trash, "info");
    std::error_code ec;
    std::filesystem::create_directories(folder_of(trash), ec);  // the data folder, as a new account may lack it
    // The trash folder comes first in the list because mkdir makes one level only. Mode 0700 keeps
    // new folders private to the user; those already there are accepted as they are.
    for (const std::string& f : {trash, files, info})
        if (mkdir(f.c_str(), 0700) != 0 && errno != EEXIST)
            return why = "the trash '" + f + "' cannot be made: " + errno_text(errno), false;
    std::string name = path.substr(folder_of(path).size());
    // Splits at the last dot so that a number can go before the extension: a.tar.gz is tried next
    // as a.tar.2.gz. A name whose only dot is the first character has no extension, so .profile
    // becomes .profile.2.
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    char date[32];
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text = "[Trash Info]\nPath=" + uri_path(path) + "\nDeletionDate=" + date + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string unique = n == 1 ? name : stem + "." + std::to_string(n) + ext;
        const std::string info_file = join_path(info, unique + ".trashinfo"), target = join_path(files, unique);
        // The info file, made exclusively, claims the name.
        const int fd = open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return why = "the trash's '" + info_file + "' cannot be made: " + errno_text(errno), false;
        // A short write counts as failure. The result is stored before close so that the
        // descriptor is closed in either case.
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const bool closed = close(fd) == 0;
        if (!written || !closed) {
            unlink(info_file.c_str());
            return why = "the trash's '" + info_file + "' cannot be written", false;
        }
        // A file of the trash under this name without its info file.
        if (path_exists(target)) {
            // Gives up the name just claimed, or the trash would list an entry that describes some
            // other file.
            unlink(info_file.c_str());
            continue;
        }
        // Goes through the full move, so a file on another file system than the home trash is
        // copied, compared and then removed. On failure why is already set, and the info file is
        // withdrawn.
        if (!move_without_replacing(path, target, why)) {
            unlink(info_file.c_str());
            return false;
        }
        where = target;
        return true;
    }
    return why = "no free name in the trash", false;
}

/*
 * Turns paths into stable store names, takes a file's size and time, and compares two files byte
 * by byte. Paths go through to_fs_path before the standard library sees them, and the error_code
 * overloads turn a failed lookup into a return value instead of an exception. same_content relies
 * on stored_path to refuse names that are not already in stored form.
 */
#include "run/file_identity.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "run/paths.h"

namespace {

// A regular file opened for reading, never a pipe or device (which could
// keep the read waiting).
std::FILE* open_regular(const std::string& path)
{
#ifdef _WIN32
    std::error_code ec;
    if (!std::filesystem::is_regular_file(to_fs_path(path), ec)) return nullptr;
    return open_for_reading(path);
#else
    return open_regular_file(path.c_str(), nullptr);
#endif
}

} // namespace

std::string stored_path(const std::string& path)
{
    std::error_code ec;
    // Only the text is normalised: in the folder /home/me, "../you/./a.wav" becomes
    // "/home/you/a.wav", and links are not resolved.
    std::filesystem::path p = std::filesystem::absolute(to_fs_path(path), ec);
    if (ec) return path;
    return from_fs_path(p.lexically_normal());
}

std::string foreign_path_problem(const std::string& path)
{
    if (path.empty()) return "an empty path";
    if (path.find('\0') != std::string::npos) return "a path with a NUL byte in it, which no file name can hold";
#ifndef _WIN32
    // The size test comes first so that path[2] exists. "C:/" counts as a drive; "C:a" does not
    // and passes as an ordinary name.
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool network = path.compare(0, 2, "\\\\") == 0;
    if (drive || network)
        return std::string("a Windows ") + (drive ? "drive" : "network") + " path, which names no file on this system";
#endif
    return "";
}

bool file_identity(const std::string& path, FileIdentity& out)
{
    std::error_code ec;
    const std::filesystem::path p = to_fs_path(path);
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    auto size = std::filesystem::file_size(p, ec);
    if (ec) return false;
    auto time = std::filesystem::last_write_time(p, ec);
    if (ec) return false;
    // out is written only after every lookup has succeeded, so on false the caller's values are
    // untouched.
    out.size = static_cast<std::int64_t>(size);
    out.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::file_clock::to_sys(time).time_since_epoch())
                       .count();
    return true;
}

bool path_is_gone(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow a final link, so a link whose target is missing still counts
    // as there.
    const std::filesystem::file_status st = std::filesystem::symlink_status(to_fs_path(path), ec);
    if (st.type() == std::filesystem::file_type::not_found) return true;
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool same_content(const std::string& a, const std::string& b)
{
    // Only names as this system stores them: another system's name
    // ("Z:\\music\\a.flac" read on Linux, "/music/a.flac" on Windows) may
    // reach another file here, or the same file again.
    if (stored_path(a) != a || stored_path(b) != b) return false;
    std::FILE* x = open_regular(a);
    if (!x) return false;
    std::FILE* y = open_regular(b);
    if (!y) {
        std::fclose(x);
        return false;
    }
    static constexpr std::size_t BLOCK = 1 << 16;
    std::vector<unsigned char> p(BLOCK), q(BLOCK);
    bool same = true;
    for (;;) {
        const std::size_t m = std::fread(p.data(), 1, BLOCK, x), n = std::fread(q.data(), 1, BLOCK, y);
        // Unequal counts mean different lengths; with equal counts, memcmp looks only at the m
        // bytes both blocks hold.
        if (m != n || std::memcmp(p.data(), q.data(), m) != 0) {
            same = false;
            break;
        }
        // m equals n here, so a short block ends both files. fread also comes up short on an
        // error, so the match stands only when neither stream failed.
        if (m < BLOCK) {
            same = !std::ferror(x) && !std::ferror(y);
            break;
        }
    }
    std::fclose(x);
    std::fclose(y);
    return same;
}

#include "run/short_names.h"

#include <filesystem>
#include <system_error>

#include "batch/batch_file.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "run/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {

// The file's extension with its dot, when it is a short one of letters and
// digits (decoders may go by it); else "".
std::string short_extension(const std::string& path)
{
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size() || path.size() - dot > 9) return "";
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
        const char c = path[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "";
    }
    return path.substr(dot);
}

#ifdef _WIN32
// The path in the form that is not held to MAX_PATH: "\\?\C:\..." or
// "\\?\UNC\server\share\...", absolute, with backslashes.
std::wstring unlimited_path(const std::string& path, std::string& problem)
{
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(to_fs_path(path), ec);
    if (ec) {
        problem = "its absolute path cannot be found (" + ec.message() + ")";
        return L"";
    }
    std::wstring w = abs.wstring();
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;
    if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
    return L"\\\\?\\" + w;
}
#endif

// Why path is no regular file, in the words of the worker's diagnosis;
// "" for a regular file.  Only a file gets a short name: a link to nothing
// would be opened by a plugin that goes by names alone.
std::string file_problem(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) return "no such file";
    if (ec) return "cannot be looked at: " + ec.message();
    if (st.type() == std::filesystem::file_type::directory) return "not a regular file: a folder";
    if (st.type() != std::filesystem::file_type::regular) return "not a regular file: a device, pipe or socket";
    return "";
}

// Makes link lead to path; false with the reason in problem.
bool make_link(const std::string& path, const std::string& link, std::string& problem)
{
#ifdef _WIN32
    std::wstring target = unlimited_path(path, problem);
    if (target.empty()) return false;
    problem = file_problem(std::filesystem::path(target));
    if (!problem.empty()) return false;
    const std::wstring name = to_fs_path(system_to_utf8(link)).wstring();
    if (CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) return true;
    // No hard link across volumes or on FAT: a copy, never over a file.
    if (CopyFileW(target.c_str(), name.c_str(), TRUE)) return true;
    problem = "no short name could be made for it in the temporary folder (error " + std::to_string(GetLastError()) + ")";
    return false;
#else
    std::string target = path;
    if (target.empty() || target[0] != '/') {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) {
            problem = "its absolute path cannot be found (" + ec.message() + ")";
            return false;
        }
        target = join_path(cwd.string(), target);
    }
    problem = file_problem(target);
    if (!problem.empty()) return false;
    // symlink fails on an existing name: it never replaces anything.
    if (symlink(target.c_str(), link.c_str()) == 0) return true;
    problem = "no short name could be made for it in the temporary folder (" + std::string(std::strerror(errno)) + ")";
    return false;
#endif
}

} // namespace

bool needs_short_name(const std::string& path)
{
    std::string system, problem;
    return system_form(path, system, problem) && system.size() >= BATCH_PATH_SIZE;
}

bool record_name(const std::string& folder, std::size_t number, const std::string& path, std::string& out,
                 std::string& problem)
{
    if (!system_form(path, out, problem)) return false;
    if (out.size() < BATCH_PATH_SIZE) return true;
    std::string name = std::to_string(number);
    name.insert(0, 1, 'f');
    const std::string link = join_path(folder, name + short_extension(path));
    if (link.size() >= BATCH_PATH_SIZE) {
        problem = "path longer than " + std::to_string(BATCH_PATH_SIZE - 1) +
                  " bytes, and so is the temporary folder's; use a shorter temporary folder (TMPDIR, or TEMP on "
                  "Windows)";
        return false;
    }
    if (!make_link(path, link, problem)) return false;
    out = link;
    return true;
}

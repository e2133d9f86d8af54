/*
 * Converts, splits, joins and opens paths, keeping the platform differences in one place. The
 * other functions build on to_fs_path and from_fs_path wherever a path crosses into
 * std::filesystem or a wide call. system_form goes the other way, towards narrow names, and
 * name_from_list brings outside names into the form the rest expects.
 */
#include "run/paths.h"

#include "platform/host.h"
#include "platform/platform.h"

bool is_separator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string join_path(const std::string& folder, const std::string& name)
{
    if (folder.empty() || is_separator(folder.back())) return folder + name;
    return folder + PLATFORM_PATH_SEPARATOR + name;
}

std::string folder_of(const std::string& path)
{
    // The separator stays with the folder: "a/b.wav" gives "a/", and "b.wav" stops at 0 and gives
    // "".
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1])) --i;
    return path.substr(0, i);
}

bool is_windows_device_name(const std::string& path)
{
    std::size_t start = path.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    // Without this step the search for ':' below would cut the name down to "C".
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;  // "C:nul.wav"
    std::size_t end = path.find_first_of(".:", start);
    if (end == std::string::npos) end = path.size();
    while (end > start && path[end - 1] == ' ') --end;
    std::string name = path.substr(start, end - start);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
    // A name shorter than three characters cannot match either prefix and returns here, so
    // substr(3) below stays in range. "COM10" goes on, but its two digits fail the test.
    if (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0) return false;
    const std::string digit = name.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" || digit == "\xc2\xb2" ||
           digit == "\xc2\xb3";
}

std::filesystem::path to_fs_path(const std::string& path)
{
#ifdef _WIN32
    // A u8string is read as UTF-8; a plain char string would be taken in the system's narrow
    // encoding.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return std::filesystem::path(path);
#endif
}

bool path_exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(to_fs_path(path), ec);
}

std::string from_fs_path(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
#else
    return path.string();
#endif
}

std::FILE* open_for_reading(const std::string& path)
{
#ifdef _WIN32
    return _wfopen(to_fs_path(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

bool system_form(const std::string& path, std::string& out, std::string& problem)
{
    if (utf8_to_system(path, out)) return true;
    // The short name is tried second because it needs an existing path, while the conversion above
    // works on the text alone.
    if (short_system_path(path, out)) return true;
    problem = "the name has characters the worker cannot be given: it reads names in the ANSI code page (" +
              std::to_string(system_code_page()) + "), and the volume has no short (8.3) name for it; rename it";
    return false;
}

std::string system_form(const std::string& path)
{
    std::string out, problem;
    return system_form(path, out, problem) ? out : path;
}

namespace {

bool valid_utf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte sets the length: 0xC3 gives 2, and a stray continuation byte such as 0x80
        // gives 0 and is refused. The size test that follows keeps s[i + k] within the string.
        std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

} // namespace

std::string name_from_list(const std::string& name)
{
#ifdef _WIN32
    // For example, "caf\xE9" ends in a lead byte that calls for three bytes where only one is
    // left, so it is converted.
    if (!valid_utf8(name)) return system_to_utf8(name);
#else
    (void)valid_utf8;
#endif
    return name;
}

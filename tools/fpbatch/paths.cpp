/*
 * Joins and splits paths held as strings and converts them for std::filesystem and for opening
 * files. On Windows the strings are taken as UTF-8, whatever the code page; elsewhere their bytes
 * pass through.
 */
#include "paths.h"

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
    std::size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1])) --i;
    // Keeps the trailing separator, so join_path adds none: "a/b.wav" gives "a/", and a bare name
    // gives an empty folder.
    return path.substr(0, i);
}

std::filesystem::path to_fs_path(const std::string& path)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
    return std::filesystem::path(path);
#endif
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

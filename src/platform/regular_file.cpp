/*
 * Tells regular files from folders, devices and pipes, by attributes and an open handle on Windows
 * and by stat elsewhere; is_regular_file runs the same test without asking for a size.
 */
#include "platform/regular_file.h"

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>

bool regular_file_size(const char* path, std::uint64_t* size)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    // Device names such as CON or NUL carry no attributes of their own: ask
    // an open handle what it is.
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    // The length is read only for a disk file and only when wanted, so it is unset otherwise. The
    // copy below repeats both conditions, and a false result leaves *size untouched.
    bool ok = GetFileType(h) == FILE_TYPE_DISK && (!size || GetFileSizeEx(h, &length));
    CloseHandle(h);
    if (ok && size) *size = static_cast<std::uint64_t>(length.QuadPart);
    return ok;
}

#else
#include <sys/stat.h>

bool regular_file_size(const char* path, std::uint64_t* size)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
#endif

bool is_regular_file(const char* path)
{
    return regular_file_size(path, nullptr);
}

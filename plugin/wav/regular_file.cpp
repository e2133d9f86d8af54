/*
 * Both builds define the same function, and only one is compiled. The Windows one screens the path
 * by its attributes and then questions an open handle, while the other needs a single stat call
 * and opens nothing. In both, *size is written only on success.
 */
#include "wav/regular_file.h"

#ifdef _WIN32
#include <windows.h>

bool regular_file_size(const char* path, std::uint64_t* size)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    // Device names such as CON carry no attributes of their own: ask the
    // handle what it is.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    // GetFileSizeEx runs only for a disk file, and the result is kept so that the handle is closed
    // on failure too.
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &length);
    CloseHandle(h);
    if (!ok) return false;
    *size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

#else
#include <sys/stat.h>

bool regular_file_size(const char* path, std::uint64_t* size)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
#endif

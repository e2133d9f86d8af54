/*
 * Builds a malloc'd "file:" URL from a path. On Windows the bytes pass through UTF-16 on their way
 * to UTF-8 before the prefix goes on; elsewhere they are copied unchanged.
 */
#include "file_url.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

char* with_prefix(const char* name, std::size_t length)
{
    // Room for the five prefix bytes and the terminator.
    char* url = static_cast<char*>(std::malloc(length + 6));
    if (!url) return nullptr;
    std::memcpy(url, "file:", 5);
    std::memcpy(url + 5, name, length);
    url[5 + length] = '\0';
    return url;
}

} // namespace

char* file_url(const char* path)
{
#ifdef _WIN32
    // The flag makes a byte sequence invalid in the code page fail the call. A source length of -1
    // makes the count include the terminator, hence the utf8_length - 1 below.
    const int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (wide_length <= 0) return nullptr;
    wchar_t* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<std::size_t>(wide_length)));
    if (!wide) return nullptr;
    char* url = nullptr;
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide, wide_length) == wide_length) {
        const int utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        char* utf8 = utf8_length > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(utf8_length)))
                                     : nullptr;
        if (utf8 && WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, utf8_length, nullptr, nullptr) ==
                        utf8_length)
            url = with_prefix(utf8, static_cast<std::size_t>(utf8_length - 1));
        std::free(utf8);
    }
    std::free(wide);
    return url;
#else
    return with_prefix(path, std::strlen(path));
#endif
}

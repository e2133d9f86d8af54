#include "exchange/temp_path.h"

#include <cstdio>
#include <cstring>

char temp_path[PLATFORM_MAX_PATH];

bool build_temp_path()
{
    char exe[PLATFORM_MAX_PATH];
    if (!own_executable_path(exe, sizeof exe)) return false;
    // Keep the directory with its trailing separator; a path without one is
    // used whole.
    if (char* sep = std::strrchr(exe, PLATFORM_PATH_SEPARATOR)) sep[1] = '\0';
    int n = std::snprintf(temp_path, sizeof temp_path, "%s%u%s", exe, current_process_id(),
                          EXCHANGE_FILE_SUFFIX);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof temp_path) {
        temp_path[0] = '\0';
        return false;
    }
    return true;
}

#include "exchange/temp_path.h"

#include <cstdio>
#include <cstring>

char temp_path[PLATFORM_MAX_PATH];

namespace {

OwnFile* exchange = nullptr;

// Makes the exchange file under temp_path or, when that is taken, under the
// first free alternative name, which temp_path then holds.
OwnFile* make_exchange_file()
{
    CreateOutcome outcome;
    if (OwnFile* file = own_file_create(temp_path, &outcome)) return file;
    if (outcome != CreateOutcome::name_taken) return nullptr;

    // temp_path ends in "<pid>_fp.tmp": the same folder and id with a
    // number between them.
    char folder[PLATFORM_MAX_PATH];
    std::snprintf(folder, sizeof folder, "%s", temp_path);
    if (char* sep = std::strrchr(folder, PLATFORM_PATH_SEPARATOR)) sep[1] = '\0';
    else folder[0] = '\0';
    const std::size_t folder_length = std::strlen(folder);
    char name[PLATFORM_MAX_PATH];
    std::memcpy(name, folder, folder_length);
    for (unsigned k = 1; k <= EXCHANGE_ALTERNATIVE_NAMES; ++k) {
        int tail = exchange_file_name(name + folder_length, sizeof name - folder_length, current_process_id(), k);
        if (tail < 0) return nullptr;
        int n = static_cast<int>(folder_length) + tail;
        if (OwnFile* file = own_file_create(name, &outcome)) {
            std::memcpy(temp_path, name, static_cast<std::size_t>(n) + 1);
            return file;
        }
        if (outcome != CreateOutcome::name_taken) return nullptr;
    }
    return nullptr;
}

} // namespace

bool build_temp_path()
{
    char exe[PLATFORM_MAX_PATH];
    if (!own_executable_path(exe, sizeof exe)) return false;
    // Keep the directory with its trailing separator; a path without one is
    // used whole.
    if (char* sep = std::strrchr(exe, PLATFORM_PATH_SEPARATOR)) sep[1] = '\0';
    const std::size_t folder_length = std::strlen(exe);
    if (folder_length >= sizeof temp_path ||
        exchange_file_name(temp_path + folder_length, sizeof temp_path - folder_length, current_process_id(), 0) < 0) {
        temp_path[0] = '\0';
        return false;
    }
    std::memcpy(temp_path, exe, folder_length);
    return true;
}

OwnFile* exchange_file_handle()
{
    if (!exchange && temp_path[0]) exchange = make_exchange_file();
    return exchange;
}

std::FILE* exchange_file_begin()
{
    OwnFile* file = exchange_file_handle();
    if (!file || !own_file_truncate(file)) return nullptr;
    return own_file_stream(file);
}

bool exchange_file_finish()
{
    return exchange && own_file_flush(exchange);
}

std::FILE* exchange_file_reader()
{
    return exchange ? own_file_reader(exchange) : nullptr;
}

void exchange_file_remove()
{
    if (!exchange) return;
    own_file_unlink(exchange);
    own_file_close(exchange);
    exchange = nullptr;
}

void exchange_file_unlink()
{
    if (exchange) own_file_unlink(exchange);
}

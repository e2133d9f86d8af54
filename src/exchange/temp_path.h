// Path of this process's exchange file: the executable's directory followed
// by the process id and EXCHANGE_FILE_SUFFIX ("<pid>_fp.tmp").  Written once by main before any other work.
#pragma once

#include "exchange/exchange_file.h"
#include "platform/platform.h"

extern char temp_path[PLATFORM_MAX_PATH];

// Builds temp_path from the executable's path and the process id.  Returns
// false when the executable's path is unavailable or the result does not fit.
bool build_temp_path();

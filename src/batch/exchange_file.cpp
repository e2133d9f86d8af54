#include "batch/exchange_file.h"

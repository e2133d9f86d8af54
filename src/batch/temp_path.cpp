#include "batch/temp_path.h"

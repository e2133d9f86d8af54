#include "batch/batch_runner.h"

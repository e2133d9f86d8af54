// Decoding one file through the decoder plugin into the exchange file.
#pragma once

#include <cstdint>

#include "decoder/job_record.h"
#include "decoder/syn_reader.h"

// The plugin's table, set by the worker thread once the plugin is loaded.
extern SynReader* syn_reader;

// Decodes the start of job.path through syn_reader and writes its
// sub-fingerprints into the exchange file at temp_path.  Returns 0 when the
// exchange file has been written, the negative result of open when opening
// failed, and -1 on every other failure.
std::int32_t decode_and_fingerprint(std::int32_t values_per_record, JobRecord* job);

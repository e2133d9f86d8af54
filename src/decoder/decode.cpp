#include "decoder/decode.h"

SynReader* syn_reader = nullptr;

std::int32_t decode_and_fingerprint(std::int32_t, JobRecord*)
{
    return -1;
}

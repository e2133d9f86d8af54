// Number of sub-fingerprints kept per audio file: the width of the value
// arrays of batch and job records, and the number of values in an exchange
// line.
#pragma once

inline constexpr int VALUES_PER_RECORD = 256;

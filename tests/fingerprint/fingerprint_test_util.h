// Helpers shared by the analysis tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_signal.h"
#include "support/test_files.h"

namespace fp_test {

// Frames decoded per file for 256 values.
inline constexpr std::int32_t STANDARD_FRAMES = 294246;

inline std::vector<std::int16_t> make_pcm(const TestSignal& s, std::int32_t frames)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * s.channels);
    test_signal_fill(s, 0, frames, pcm.data());
    return pcm;
}

// Copy of samples into a new[] buffer, as the resampler expects to own.
inline std::int16_t* new_copy(const std::vector<std::int16_t>& v)
{
    std::int16_t* p = new std::int16_t[v.empty() ? 1 : v.size()];
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
    return p;
}

// Runs write(FILE*) on a temporary file and returns what it wrote.
template <class Write>
std::string capture(Write write)
{
    std::FILE* f = test_files::temp_stream();
    if (f == nullptr) return "<temporary stream failed>";
    write(f);
    std::fflush(f);
    std::rewind(f);
    const test_files::Bytes bytes = test_files::read_stream(f);
    std::fclose(f);
    return std::string(bytes.begin(), bytes.end());
}

// Splits an exchange line at "%2C" and reads each item as hexadecimal.
inline std::vector<std::uint32_t> parse_line(const std::string& line)
{
    std::vector<std::uint32_t> values;
    if (line.empty()) return values;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = line.find("%2C", start);
        const std::string item =
            line.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        values.push_back(static_cast<std::uint32_t>(std::strtoul(item.c_str(), nullptr, 16)));
        if (sep == std::string::npos) break;
        start = sep + 3;
    }
    return values;
}

} // namespace fp_test

/*
 * Builds the fixed part of a temporary folder's name and checks whole names against the same
 * pattern, by text alone, without touching the disk.
 */
#include "run/temp_folders.h"

namespace {
constexpr const char STEM[] = "fpbatch-";
constexpr std::size_t SUFFIX_SIZE = 6;

bool is_suffix_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

std::string temp_folder_prefix(std::uint32_t pid)
{
    return STEM + std::to_string(pid) + "-";
}

bool is_temp_folder_name(const std::string& name)
{
    const std::size_t stem = sizeof STEM - 1;
    if (name.compare(0, stem, STEM) != 0) return false;
    // For "fpbatch-123-aB3xYz" the stem is 8 long and the dash is at 11, so the size must be 18.
    // Ten digits hold any 32-bit id.
    const std::size_t dash = name.find('-', stem);
    if (dash == std::string::npos || dash == stem || dash - stem > 10) return false;
    for (std::size_t i = stem; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    if (name.size() != dash + 1 + SUFFIX_SIZE) return false;
    for (std::size_t i = dash + 1; i < name.size(); ++i)
        if (!is_suffix_char(name[i])) return false;
    return true;
}

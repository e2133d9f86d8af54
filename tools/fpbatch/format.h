// Text forms of results for people: table rows and the lines of 'compare'.
// (JSON lines for scripts are in json.h.)
#pragma once

#include <string>
#include <vector>

#include "compare.h"
#include "outcome.h"

// The first words of a fingerprint as eight-digit hexadecimal, space-separated.
std::string first_words(const Fingerprint& values, int words);

// Table header and one row: index, status, first four words (or "-"), path,
// and the reason in parentheses when there is one.
std::string table_header();
std::string table_row(std::size_t index, const FileResult& result);

// The lines 'compare' prints for two fingerprints a and b.
std::vector<std::string> comparison_lines(const std::string& a, const std::string& b,
                                          const BitErrors& direct, const BitErrors& best,
                                          const char* verdict);

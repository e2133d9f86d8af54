/*
 * Turns a list into batch entries by collecting characters into a line and handing it over at each
 * newline, so names may have any length.
 */
#include "file_list.h"

#include <cstdio>

bool read_file_list(const std::string& list, std::vector<BatchEntry>& entries)
{
    std::FILE* f = list == "-" ? stdin : std::fopen(list.c_str(), "r");
    if (!f) return false;
    std::string line;
    int c;
    auto flush = [&]() {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) entries.push_back({line, false});
        line.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') flush();
        else line += static_cast<char>(c);
    }
    // A last name without a newline is still waiting here.
    flush();
    bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

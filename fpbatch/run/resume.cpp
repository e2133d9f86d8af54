#include "run/resume.h"

#include <cstdio>
#include <filesystem>

#include "json/json.h"
#include "run/paths.h"

bool read_finished_files(const std::string& path, FinishedFiles& finished, std::string& warning)
{
    warning.clear();
    std::error_code ec;
    if (!std::filesystem::exists(to_fs_path(path), ec) && !ec) return true;
    std::FILE* f = open_for_reading(path);
    if (!f) return false;
    std::size_t bad = 0, line_number = 0, first_bad = 0;
    std::string line;
    auto take = [&]() {
        ++line_number;
        std::string file, status;
        if (json_string_field(line, "path", file) && json_string_field(line, "status", status)) {
            ++finished.counts[file];
            ++finished.lines;
        } else if (!line.empty() && line != "\r") {
            if (!bad++) first_bad = line_number;
        }
        line.clear();
    };
    int c;
    bool pending = false;
    while ((c = std::fgetc(f)) != EOF) {
        pending = true;
        if (c == '\n') {
            take();
            pending = false;
        } else {
            line += static_cast<char>(c);
        }
    }
    if (pending) take();
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (bad)
        warning = std::to_string(bad) + " line" + (bad == 1 ? "" : "s") + " of '" + path +
                  "' (the first is line " + std::to_string(first_bad) +
                  ") hold no complete result; those files are run again";
    return ok;
}

std::vector<std::size_t> drop_finished(std::vector<BatchEntry>& entries, FinishedFiles finished)
{
    std::vector<std::size_t> kept;
    std::vector<BatchEntry> rest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto it = finished.counts.find(entries[i].path);
        if (it != finished.counts.end() && it->second > 0) {
            --it->second;
            continue;
        }
        kept.push_back(i);
        rest.push_back(std::move(entries[i]));
    }
    entries = std::move(rest);
    return kept;
}

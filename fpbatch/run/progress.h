// A one-line progress bar on standard error: files done, failed, rate and
// time left.  Drawn only when standard error is a terminal; redrawn at most
// a few times a second, and cleared before other output is printed.
#pragma once

#include <cstdint>
#include <string>

#include "run/runner.h"

struct ProgressBar {
    bool enabled = false;
    std::size_t drawn = 0;        // characters of the line now on screen
    std::uint64_t last_ms = 0;    // when it was last drawn
    std::size_t last_finished = static_cast<std::size_t>(-1);
};

// A bar that draws when standard error is a terminal and show is true.
ProgressBar progress_start(bool show);

// Redraws the bar if it is due or the counts changed.
void progress_update(ProgressBar& bar, const RunProgress& progress);

// Removes the bar from the screen (the next update draws it again).
void progress_clear(ProgressBar& bar);

// The text of the bar for the given width in columns (at least 20).
std::string progress_line(const RunProgress& progress, int columns);

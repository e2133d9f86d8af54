// The progress line of a run (run/progress.h).
#include <gtest/gtest.h>

#include <string>

#include "run/progress.h"

// Renders one RunProgress at widths from 2 to 200 columns, where the line must stay shorter than
// the width, then looks for the counts, rate and times in a wide line and an 80-column one.
TEST(FpbatchProgress, LineFitsTheTerminalAndShowsTheCounts)
{
    RunProgress p;
    p.total = 300;
    p.finished = 120;
    p.failed = 7;
    p.elapsed_ms = 4000;
    for (int columns = 2; columns <= 200; ++columns) {
        std::string line = progress_line(p, columns);
        EXPECT_LT(static_cast<int>(line.size()), columns) << columns;
    }
    p.running = 4;
    std::string wide = progress_line(p, 120);
    EXPECT_EQ(wide.find('['), 0u) << wide;
    // 120 files in 4 seconds are 30.0 a second, so the other 180 need 6 seconds.
    for (const char* part : {"120/300 files, 7 failed", "4 running", "0:04 elapsed", "30.0 files/s", "0:06 left"})
        EXPECT_NE(wide.find(part), std::string::npos) << part << " in " << wide;
    // An 80-column terminal still gets a bar and the time left.
    std::string narrow = progress_line(p, 80);
    EXPECT_EQ(narrow.find('['), 0u) << narrow;
    EXPECT_NE(narrow.find("0:06 left"), std::string::npos) << narrow;
    // With no file finished there is no rate to reckon from.
    p.finished = 0;
    EXPECT_NE(progress_line(p, 120).find("--:-- left"), std::string::npos);
}

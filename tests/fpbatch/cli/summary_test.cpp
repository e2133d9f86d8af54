// The line that ends a run (cli/format.h).
#include <gtest/gtest.h>

#include "output/text.h"

// Pins the exact text summary_line gives for hand-filled RunSummary values: singular and plural,
// optional parts, and the two early endings, which count files done out of the total.
TEST(FpbatchSummary, OneLineSaysWhatTheRunDid)
{
    struct Case {
        RunSummary s;
        // Times and rates come from the milliseconds: 125000 ms is 125 s, shown as 2:05, and 5270
        // / 125 = 42.16, shown as 42.2 files/s.
        const char* line;
    } cases[] = {
        {{3, 3, 1, 0, 0, "", 200, false, false}, "3 files, 1 failed, 0.2 s, 15.0 files/s"},
        {{1, 1, 0, 1, 0, "", 100, false, false}, "1 file, 0 failed, 1 without content, 0.1 s, 10.0 files/s"},
        {{5270, 5270, 12, 0, 0, "", 125000, false, false}, "5270 files, 12 failed, 2:05, 42.2 files/s"},
        {{4, 4, 0, 0, 96, "out.jsonl", 4000, false, false},
         "4 files, 0 failed, 4.0 s, 1.0 files/s; 96 files were already in 'out.jsonl'"},
        {{527, 120, 3, 0, 0, "", 4100, true, false},
         "interrupted after 120 of 527 files (3 failed), 4.1 s; workers stopped, temporary files removed"},
        {{10, 2, 0, 0, 0, "", 3723000, false, true},
         "standard output was closed after 2 of 10 files (0 failed), 1:02:03; workers stopped, temporary files "
         "removed"},
    };
    for (const Case& c : cases) EXPECT_EQ(summary_line(c.s), c.line);
}

// Cutting a run into batches for the workers (run/runner.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "run/runner.h"

// Holds plan_batches to its bounds over a grid of file and job counts, checking the size of each
// batch, their sum and their number, then tries fixed batch sizes and an empty run. The third
// argument is that fixed size, and 0 leaves the size to the planner.
TEST(FpbatchPlan, BatchesHoldAtMostFiftyAndKeepEveryWorkerBusy)
{
    for (std::size_t files : {1u, 2u, 5u, 49u, 50u, 51u, 130u, 1000u, 100000u}) {
        for (unsigned jobs : {1u, 4u, 15u, 64u}) {
            SCOPED_TRACE(std::to_string(files) + " files, " + std::to_string(jobs) + " jobs");
            std::vector<std::size_t> sizes = plan_batches(files, jobs, 0);
            std::size_t sum = 0;
            for (std::size_t s : sizes) {
                EXPECT_GE(s, 1u);
                EXPECT_LE(s, static_cast<std::size_t>(MAX_RECORDS));
                EXPECT_LE(s, sizes.back() + 1) << "uneven batches";
                sum += s;
            }
            EXPECT_EQ(sum, files);
            // For 5 files and 64 jobs the bounds are min(5, 64) = 5 and max(54 / 50, 64) = 64.
            EXPECT_GE(sizes.size(), std::min<std::size_t>(files, jobs));
            // No more batches than needed: each start loads the plugin.
            EXPECT_LE(sizes.size(), std::max<std::size_t>((files + 49) / 50, jobs));
        }
    }
    EXPECT_EQ(plan_batches(7, 4, 3), (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(plan_batches(7, 4, 80), (std::vector<std::size_t>{7}));
    EXPECT_TRUE(plan_batches(0, 4, 0).empty());
}

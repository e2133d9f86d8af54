// Properties of the two committed low-pass filter tables.
#include <gtest/gtest.h>

#include <cmath>

#include "fingerprint/filter_tables.h"

namespace {

struct Filter {
    const char* name;
    const double* h;
    int taps;
    int dd;
    double centre;
    double sum;
};

const Filter FILTERS[] = {
    {"h181", h181, 181, 9, 0.11111111, 0.99933288},
    {"h201", h201, 201, 10, 0.1, 0.99933144},
};

} // namespace

TEST(FilterTables, SymmetricWithTheirCentreAndSum)
{
    for (const Filter& f : FILTERS) {
        SCOPED_TRACE(f.name);
        const int c = (f.taps - 1) / 2;
        EXPECT_EQ(f.h[c], f.centre);
        double sum = 0.0;
        for (int n = 0; n < f.taps; ++n) {
            EXPECT_EQ(f.h[n], f.h[f.taps - 1 - n]) << n;
            sum += f.h[n];
        }
        EXPECT_NEAR(sum, f.sum, 1e-8);  // not normalised to 1
    }
}

// Zero crossings of the sinc: whole multiples of Dd from the centre hold only
// rounding noise; the taps between them do not.
TEST(FilterTables, ZeroAtMultiplesOfTheDesignFactor)
{
    for (const Filter& f : FILTERS) {
        SCOPED_TRACE(f.name);
        const int c = (f.taps - 1) / 2;
        for (int n = 0; n < f.taps; ++n) {
            if (n != c && (n - c) % f.dd == 0)
                EXPECT_LT(std::fabs(f.h[n]), 1e-17) << n;
            else
                EXPECT_GT(std::fabs(f.h[n]), 1e-6) << n;
        }
    }
}

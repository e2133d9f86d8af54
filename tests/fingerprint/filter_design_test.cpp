// The committed filter tables are exactly what the generator's formula gives
// (Kaiser beta = 5, full-precision pi, 1/Dd, 8 significant digits).  Native
// builds only: the formula uses the host C library's sin and exp.
#include <gtest/gtest.h>

#include "gen_filters/filter_design.h"
#include "fingerprint/filter_tables.h"

TEST(FilterDesign, CommittedTablesEqualTheFormula)
{
    for (int n = 0; n < 181; ++n)
        EXPECT_EQ(h181[n], filter_design::rounded_coefficient(n, 181, 9)) << "h181 " << n;
    for (int n = 0; n < 201; ++n)
        EXPECT_EQ(h201[n], filter_design::rounded_coefficient(n, 201, 10)) << "h201 " << n;
}

TEST(FilterDesign, KaiserWindowAndBessel)
{
    EXPECT_DOUBLE_EQ(filter_design::bessel_i0(0.0), 1.0);
    EXPECT_NEAR(filter_design::bessel_i0(5.0), 27.2398718236, 1e-9);
    EXPECT_DOUBLE_EQ(filter_design::kaiser(100, 201), 1.0);
    EXPECT_NEAR(filter_design::kaiser(0, 201), 1.0 / 27.2398718236, 1e-12);
    EXPECT_EQ(filter_design::sinc(0.0), 1.0);
}

// The run's frequency grids: the logarithmic spacing, the rule that
// integrates a spectrum on unequal spacing, and the keys' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config.h"
#include "frequency_grid.h"
#include "tools.h"

namespace {

// The valid starting point for the cases below: a log grid of 31 points from 0.01 to 10, which
// check_params accepts unchanged.
Parameters base()
{
    // The values are matched to the fields by position, so reordering the fields of Parameters
    // would silently change what this sets.
    Parameters p{0.01, 10, 31, 11, 8, 0.05, 0, false, 0.2, 20};
    p.Grid = "log";
    return p;
}

TEST(FrequencyGrid, LogSpacingHasExactEndsAndOneRatio)
{
    const d_vector w = log_spaced(0.01, 10, 31);
    ASSERT_EQ(w.size(), 31u);
    // The ends are compared exactly, not within a tolerance, so rounding from a logarithm and back
    // must not reach them.
    EXPECT_EQ(w.front(), 0.01);
    EXPECT_EQ(w.back(), 10.0);
    // Ten points per decade: every ratio 10^(1/10).
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        EXPECT_NEAR(w[i + 1] / w[i], std::pow(10.0, 0.1), 1e-13) << i;
    // A single point is the lower end; the upper end, 3, plays no part.
    EXPECT_EQ(log_spaced(0.5, 3, 1), d_vector{0.5});
    // The default is linspace's grid to the bit.
    Parameters p = base();
    p.Grid = "linear";
    EXPECT_EQ(run_frequencies(p), linspace(p.emin, p.emax, p.Ne, true));
    p.Grid = "log";
    EXPECT_EQ(run_frequencies(p), w);
}

// Exact for quadratics on any spacing, with an even and an odd count of
// intervals; of the order h^4 on a smooth function.
TEST(FrequencyGrid, UnequalSimpsonIsExactForQuadratics)
{
    // 3 and 9 points make 2 and 8 intervals, the even counts; 4 and 10 make 3 and 9, the odd ones.
    for (const int n : {3, 4, 9, 10}) {
        SCOPED_TRACE(n);
        const d_vector w = log_spaced(0.1, 5, n);
        d_vector y;
        for (const double x : w) y.push_back(2 - 3 * x + 0.7 * x * x);
        // The antiderivative of the quadratic above, so F(5) - F(0.1) is the exact integral.
        const auto F = [](double x) { return 2 * x - 1.5 * x * x + 0.7 * x * x * x / 3; };
        EXPECT_NEAR(unequal_simpson(w, y), F(5) - F(0.1), 1e-12);
    }
    const double exact = std::cos(0.1) - std::cos(5.0);
    double last = 0;
    for (const int n : {41, 81}) {
        const d_vector w = log_spaced(0.1, 5, n);
        d_vector y;
        for (const double x : w) y.push_back(std::sin(x));
        const double error = std::abs(unequal_simpson(w, y) - exact);
        // Going from 40 to 80 intervals halves the logarithmic step, so order h^4 cuts the error
        // about 16 times; asking for 10 leaves a margin. The first pass has no earlier error to
        // compare with.
        if (last > 0) {
            EXPECT_LT(error, last / 10);
        }
        last = error;
    }
    EXPECT_LT(last, 1e-5);
}

TEST(FrequencyGrid, KeysAreCheckedNamingTheirValues)
{
    struct Case {
        const char* name;
        void (*change)(Parameters&);
        const char* said;  // nullptr: accepted
    };
    // With one point equal ends pass, and with none emin = 0 does, yet a negative end is refused
    // even for one point. Where energy_unit is given, the colon right after lattice_constant
    // checks that only the absent key is named.
    const Case cases[] = {
        {"log grid", [](Parameters&) {}, nullptr},
        {"log grid, one point", [](Parameters& p) { p.Ne = 1; p.emax = p.emin; }, nullptr},
        {"log grid, no point", [](Parameters& p) { p.Ne = 0; p.emin = 0; }, nullptr},
        {"unknown grid", [](Parameters& p) { p.Grid = "geometric"; }, "key \"Grid\" has value \"geometric\""},
        {"log from 0", [](Parameters& p) { p.emin = 0; }, "Grid log needs 0 < emin < emax"},
        {"log downwards", [](Parameters& p) { p.emin = 20; }, "have values 20 and 10"},
        {"log with negative end", [](Parameters& p) { p.emin = -1; p.Ne = 1; }, "Grid log needs"},
        {"eps_inf 0", [](Parameters& p) { p.eps_inf = 0; p.given.push_back("eps_inf"); },
         "key \"eps_inf\" has value 0"},
        {"Optics without units",
         [](Parameters& p) { p.Optics = true; p.energy_unit = 1; p.given.push_back("energy_unit"); },
         "Optics T needs the key(s) lattice_constant:"},
        {"Optics without either unit", [](Parameters& p) { p.Optics = true; },
         "Optics T needs the key(s) lattice_constant and energy_unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy, so no change carries over to the next.
        Parameters p = base();
        c.change(p);
        const std::string error = check_params(p);
        if (!c.said) EXPECT_EQ(error, "");
        else EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

}  // namespace

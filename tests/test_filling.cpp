// The filling unit: the band levels of the grid and of the infinite
// lattice, the free filling on them, and the mu solved for a filling.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <cmath>

#include "constants.h"
#include "continuum_density.h"
#include "filling.h"
#include "sum_rule.h"

namespace {

using optcond::two_pi;

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

// The filling of the whole periodic grid, every point on its own.
double brute_force_filling(int Nk, const Lattice& lattice, double beta, double eta, double mu)
{
    double sum = 0;
    for (int x = 0; x < Nk; ++x)
        for (int y = 0; y < Nk; ++y)
            for (int z = 0; z < Nk; ++z) {
                const PauliVector d = lattice.d(trig(two_pi * x / Nk, two_pi * y / Nk, two_pi * z / Nk));
                const double eps = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                sum += sum_rule::lorentzian_occupation(beta, eta, eps - mu) +
                       sum_rule::lorentzian_occupation(beta, eta, -eps - mu) - 1;
            }
    return sum / (double(Nk) * Nk * Nk);
}

double total(const filling::Levels& L)
{
    double t = 0;
    for (double w : L.weight) t += w;
    return t;
}

// The grid's levels by its symmetries, listed or gathered on Gauss points,
// give the filling of every grid point summed alone: odd and even Nk, a
// mass and a tz, the gathering's cells a twentieth of the occupation's
// width and an eighth.
TEST(FillingLevels, TheGridsLevelsAreItsPoints)
{
    const struct {
        int Nk;
        Lattice lattice;
        double beta, eta, mu;
        bool gathered;
    } cases[] = {
        {8, Lattice::weyl(), 10, 0.05, 0.7, false},
        {7, Lattice(0.5, 0.8), 20, 0.02, -1.3, false},
        {40, Lattice::weyl(), 2, 0.5, 1.1, true},
        {41, Lattice(-0.3, 1.2), 3, 0.4, 2.5, true},
    };
    for (const auto& c : cases) {
        const double s = filling::occupation_width(c.beta, c.eta);
        const filling::Levels L = filling::grid_levels(c.Nk, c.lattice, s);
        SCOPED_TRACE(L.of);
        EXPECT_EQ(L.of.find("gathered") != std::string::npos, c.gathered);
        EXPECT_NEAR(total(L), 1.0, 1e-14);
        const double want = brute_force_filling(c.Nk, c.lattice, c.beta, c.eta, c.mu);
        EXPECT_NEAR(filling::free_filling(L, c.beta, c.eta, c.mu), want, 1e-11 * std::abs(want) + 1e-14);
    }
}

// Half filling is mu = 0 on every lattice (its bands are symmetric) and on
// the infinite lattice, clean limit too; a filling and its opposite have
// opposite mu; the filling asked for is reached to the tolerance.
TEST(FillingSolve, HalfFillingIsMuZeroAndTheFillingIsOdd)
{
    const ContinuumDensities dos = build_sum_rule_density(one_process(), 16, Component::zz);
    const struct {
        const char* name;
        filling::Levels levels;
        double beta, eta;
    } cases[] = {
        {"Weyl grid", filling::grid_levels(12, Lattice::weyl(), 0.1), 50, 0.02},
        {"massive grid", filling::grid_levels(11, Lattice(1.5, 0.5), 0.1), 10, 0.1},
        {"insulator grid", filling::grid_levels(10, Lattice(3.5, 1), 0.1), 1000, 0.001},
        {"continuum", filling::continuum_levels(dos, filling::occupation_width(200, 0.01)), 200, 0.01},
        {"continuum, clean limit", filling::continuum_levels(dos, filling::occupation_width(100, 0)), 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filling::Solution x;
        ASSERT_EQ(filling::solve_free(c.levels, c.beta, c.eta, 0, x), "");
        EXPECT_EQ(x.mu, 0.0);
        for (const double f : {0.01, 0.3, 0.97}) {
            filling::Solution up, down;
            ASSERT_EQ(filling::solve_free(c.levels, c.beta, c.eta, f, up), "");
            ASSERT_EQ(filling::solve_free(c.levels, c.beta, c.eta, -f, down), "");
            EXPECT_GT(up.mu, 0);
            EXPECT_NEAR(up.mu, -down.mu, 1e-12 * std::max(1.0, up.mu)) << f;
            EXPECT_NEAR(filling::free_filling(c.levels, c.beta, c.eta, up.mu), f, filling::tolerance) << f;
            EXPECT_EQ(up.reached, filling::free_filling(c.levels, c.beta, c.eta, up.mu));
        }
    }
    // The Lorentzian tails hold a little of the bands' weight far out.
    filling::Solution x;
    ASSERT_EQ(filling::solve_free(cases[0].levels, 50, 0.02, 0.9999, x), "");
    EXPECT_GT(x.mu, 6);
    for (const double f : {1.0, -1.0, 1.5, std::nan("")}) {
        const std::string e = filling::solve_free(cases[0].levels, 50, 0.02, f, x);
        EXPECT_NE(e.find("strictly between -1 and 1"), std::string::npos) << f << ": " << e;
    }
}

// The infinite lattice's levels integrate its density of states: their
// filling converges with the width they resolve, and the weights add to 1.
TEST(FillingLevels, TheContinuumLevelsConvergeInTheirWidth)
{
    const ContinuumDensities dos = build_sum_rule_density(one_process(), 16, Component::zz);
    const double beta = 500, eta = 0.002, mu = 0.6;
    const filling::Levels coarse = filling::continuum_levels(dos, filling::occupation_width(beta, eta));
    const filling::Levels fine = filling::continuum_levels(dos, filling::occupation_width(beta, eta) / 8);
    EXPECT_NEAR(total(coarse), 1.0, 1e-14);
    EXPECT_GT(fine.eps.size(), 4 * coarse.eps.size());
    const double a = filling::free_filling(coarse, beta, eta, mu), b = filling::free_filling(fine, beta, eta, mu);
    EXPECT_GT(a, 0.001);
    EXPECT_NEAR(a, b, 1e-12);
}

}  // namespace

namespace {

// A table on [-12, 12]: Sigma(x) = c x / (x^2 + g^2) - i (r + s / (x^2 + g^2)),
// particle-hole symmetric (Re odd, Im even); c = r = s = 0 is no self-energy.
Sigma table(double c, double r, double s, double g = 0.5)
{
    d_vector x;
    cd_vector v;
    for (int k = 0; k <= 2400; ++k) {
        const double w = -12 + 0.01 * k, d = w * w + g * g;
        x.push_back(w);
        v.push_back(cx_dl(c * w / d, -(r + s / d)));
    }
    Sigma S;
    S.mod_values(x, v);
    return S;
}

// Without a self-energy the table's occupation is the free one; a
// particle-hole symmetric table has mu 0 at half filling and opposite mu
// for opposite fillings; what the table cannot hold is refused.
TEST(FillingTable, FreeLimitSymmetryAndReach)
{
    const double beta = 20, eta = 0.05;
    const filling::Levels L = filling::grid_levels(10, Lattice::weyl(), 0.05);
    filling::TableOccupation none;
    ASSERT_EQ(filling::table_occupation(table(0, 0, 0), beta, eta, 6, none), "");
    EXPECT_EQ(none.lowest_mu(), 6 - 12.0);
    EXPECT_EQ(none.highest_mu(), 12 - 6.0);
    for (const double mu : {-2.0, -0.3, 0.0, 0.7, 3.0}) {
        const double free = filling::free_filling(L, beta, eta, mu);
        EXPECT_NEAR(filling::table_filling(L, none, mu), free, 1e-9) << mu;
    }
    filling::TableOccupation ph;
    ASSERT_EQ(filling::table_occupation(table(0.05, 0.01, 0.025), beta, eta, 6, ph), "");
    EXPECT_NEAR(ph.width(), eta + 0.01 + 0.025 / (144 + 0.25), 1e-15);  // at the ends
    filling::Solution x, up, down;
    ASSERT_EQ(filling::solve_table(L, ph, 0, x), "");
    EXPECT_NEAR(x.mu, 0, 1e-10);
    ASSERT_EQ(filling::solve_table(L, ph, 0.1, up), "");
    ASSERT_EQ(filling::solve_table(L, ph, -0.1, down), "");
    EXPECT_GT(up.mu, 0.5);
    EXPECT_NEAR(up.mu, -down.mu, 1e-9);
    EXPECT_NEAR(up.reached, 0.1, filling::tolerance);
    // mu within [-6, 6] keeps the bands inside the table: 0.995 is beyond.
    EXPECT_NE(filling::solve_table(L, ph, 0.995, x).find("is not reached by any mu from -6 to 6"),
              std::string::npos);
    filling::TableOccupation t;
    EXPECT_NE(filling::table_occupation(table(0, 0, 0), 1, eta, 6, t).find("below 40/beta = 40"),
              std::string::npos);
    EXPECT_NE(filling::table_occupation(table(0, 0, 0), beta, eta, 13, t).find("too little for the bands"),
              std::string::npos);
}

}  // namespace

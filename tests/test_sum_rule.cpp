// The f-sum rule's right side against routes that share nothing with it:
// the occupations against a direct quadrature of nF times the Lorentzian,
// the grid average against the full grid's matrices (the second derivative
// of H, the band projectors), the infinite lattice's against the converged
// grid, and an interacting occupation against the free one it must equal.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <armadillo>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include <omp.h>

#include "constants.h"
#include "continuum_density.h"
#include "density.h"
#include "density_plan.h"
#include "lorentzian_sum.h"
#include "sigma_tables.h"
#include "sum_rule.h"
#include "tools.h"

namespace {

using optcond::two_pi;
const double pi = two_pi / 2;

double fermi(double beta, double w) { return 0.5 * (1 - std::tanh(0.5 * beta * w)); }

// int nF(w) L_q(w - x) dw by the substitution w = x + q tan(t) (the
// Lorentzian becomes 1/pi dt), trapezoid in t on a fine grid: slow and sure.
double occupation_by_quadrature(double beta, double q, double x)
{
    const int n = 400000;
    double sum = 0;
    for (int i = 1; i < n; ++i) {
        const double t = -pi / 2 + pi * i / n;
        sum += fermi(beta, x + q * std::tan(t));
    }
    return (sum + 0.5) / n;  // the end t = -pi/2 has nF = 1
}

TEST(SumRule, OccupationIsTheBroadenedFermiFunction)
{
    const struct {
        double beta, q, x;
    } cases[] = {{20, 0.05, 0.3}, {20, 0.05, -0.3}, {20, 0.01, 0.0}, {200, 0.005, 0.02},
                 {1, 0.3, 2.0},   {20, 0.3, -5.5},  {50, 1.0, 0.1},  {20, 0.05, 6.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("beta " + std::to_string(c.beta) + " q " + std::to_string(c.q) + " x " + std::to_string(c.x));
        EXPECT_NEAR(sum_rule::lorentzian_occupation(c.beta, c.q, c.x),
                    occupation_by_quadrature(c.beta, c.q, c.x), 2e-8);
    }
    // The clean limit is the Fermi function; the symmetry n(x) + n(-x) = 1.
    EXPECT_NEAR(sum_rule::lorentzian_occupation(20, 0, 0.1), fermi(20, 0.1), 1e-14);
    EXPECT_NEAR(sum_rule::lorentzian_occupation(7, 0.2, 0.4) + sum_rule::lorentzian_occupation(7, 0.2, -0.4), 1,
                1e-14);
}

// (pi/2)/Nk^3 sum_k Tr[n(k) d^2H/dk_a^2] with the matrices: n(k) = sum_s
// n(s |d| - mu) P_s, the vertex derivative taken along x itself (not the
// symmetric weight), every point of the grid.
double matrix_right_side(Component c, int Nk, double beta, double q, double mu)
{
    const d_vector K = linspace(0, two_pi, Nk, false);
    arma::cx_mat sx(2, 2, arma::fill::zeros), sy(2, 2, arma::fill::zeros), sz(2, 2, arma::fill::zeros);
    sx(0, 1) = sx(1, 0) = 1;
    sy(0, 1) = cx_dl(0, -1);
    sy(1, 0) = cx_dl(0, 1);
    sz(0, 0) = 1;
    sz(1, 1) = -1;
    const arma::cx_mat one = arma::eye<arma::cx_mat>(2, 2);
    double sum = 0;
    for (double kx : K)
        for (double ky : K)
            for (double kz : K) {
                const arma::cx_mat H = 2 * std::sin(kx) * sx + 2 * std::sin(ky) * sy -
                                       2 * (std::cos(kx) + std::cos(ky) + std::cos(kz)) * sz;
                const double eps = std::sqrt(arma::trace(H * H).real() / 2);
                const arma::cx_mat d2H = c == Component::zz
                                             ? arma::cx_mat(2 * std::cos(kz) * sz)
                                             : arma::cx_mat(-2 * std::sin(kx) * sx + 2 * std::cos(kx) * sz);
                arma::cx_mat n = (sum_rule::lorentzian_occupation(beta, q, eps - mu) +
                                  sum_rule::lorentzian_occupation(beta, q, -eps - mu)) / 2 * one;
                if (eps > 1e-10)
                    n += (sum_rule::lorentzian_occupation(beta, q, eps - mu) -
                          sum_rule::lorentzian_occupation(beta, q, -eps - mu)) / (2 * eps) * H;
                sum += arma::trace(n * d2H).real();
            }
    return pi / 2 * sum / (Nk * Nk * Nk);
}

Parameters parameters(const std::string& extra)
{
    std::istringstream in("emin 0 emax 1 Ne 2 Nw 11 Nk 16 beta 20 eta 0.05 mu 0.3 Interaction F " + extra);
    Parameters p;
    EXPECT_EQ(parse_params(in, p), "");
    return p;
}

// A free run's grid and occupation N for the right side.
struct GridCase {
    Component c;
    int Nk;
    double beta, q, mu;
    std::string name() const { return std::string(c == Component::xx ? "xx" : "zz") + " Nk " + std::to_string(Nk); }
    sum_rule::Occupation occupation() const
    {
        std::ostringstream keys;
        keys << "Component " << (c == Component::xx ? "xx" : "zz") << " beta " << beta << " eta " << q << " mu "
             << mu;
        std::string why;
        const auto N = sum_rule::run_occupation(parameters(keys.str()), Sigma(), why);
        if (!N) throw std::runtime_error(why);
        return *N;
    }
};

TEST(SumRule, GridAverageAgreesWithTheMatrices)
{
    const GridCase cases[] = {{Component::zz, 8, 20, 0.05, 0.0}, {Component::zz, 9, 10, 0.1, 0.3},
                 {Component::xx, 8, 20, 0.05, 0.3}, {Component::xx, 11, 5, 0.3, -0.5},
                 {Component::xx, 12, 20, 0.01, 0.0}, {Component::zz, 10, 20, 0.05, 0.2},
                 {Component::xx, 14, 10, 0.1, 0.1}, {Component::zz, 40, 20, 0.1, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name());
        const double want = matrix_right_side(c.c, c.Nk, c.beta, c.q, c.mu);
        ASSERT_GT(want, 0.1);
        EXPECT_NEAR(sum_rule::grid_right_side(c.c, c.Nk, c.occupation()), want, 1e-7 * want);
    }
}

// The density road takes the grid average through its nodes: the f
// weights scattered with rho_a and rho_b give the grid's sum to the
// interpolation of N on nodes q/400 apart, on odd and even grids (the
// inversion), over one tile and over many, on any thread count.
TEST(SumRule, DensityNodesGiveTheGridAverage)
{
    const GridCase cases[] = {{Component::zz, 9, 10, 0.1, 0.3}, {Component::zz, 98, 20, 0.05, 0.0},
                              {Component::xx, 40, 20, 0.05, 0.3}, {Component::xx, 97, 5, 0.2, -0.4}};
    const int threads_before = omp_get_max_threads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name());
        const sum_rule::Occupation N = c.occupation();
        const double want = sum_rule::grid_right_side(c.c, c.Nk, N);
        for (int threads : {1, 3}) {
            omp_set_num_threads(threads);
            LatticeDensities rho(c.Nk, nodes_for_broadening(c.q), c.c);
            rho.add_planes(0, rho.planes());
            const double got = optcond::two_pi / 4 * rho.f_average([&](double e) { return N(e); });
            EXPECT_NEAR(got, want, 1e-9 * std::abs(want)) << threads << " thread(s)";
        }
    }
    omp_set_num_threads(threads_before);
}

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

// The infinite lattice's right side is the limit of the grid's: at this
// broadening the grid has converged by Nk 96 (the change to 128 is shown),
// and the lattice's f density falls to it as the mesh's Nt^-2.
TEST(SumRule, InfiniteLatticeIsTheLimitOfTheGrid)
{
    for (const char* c : {"zz", "xx"}) {
        SCOPED_TRACE(c);
        const Parameters grid = parameters(std::string("eta 0.25 beta 8 Component ") + c);
        const Parameters lattice = parameters(std::string("eta 0.25 beta 8 Method continuum Component ") + c);
        std::string why;
        const auto N = sum_rule::run_occupation(grid, Sigma(), why);
        const double g96 = sum_rule::grid_right_side(grid.component(), 96, *N);
        const double g128 = sum_rule::grid_right_side(grid.component(), 128, *N);
        EXPECT_NEAR(g96, g128, 1e-8 * g128);
        auto error = [&](int Nt) {
            const SumRuleDensities f =
                sum_rule::sum_rule_densities(one_process(), Nt, lattice.component(), lattice.lattice());
            const double inf = sum_rule::continuum_right_side(lattice, Sigma(), f, *N);
            return std::abs(inf - g128) / g128;
        };
        const double e256 = error(256), e512 = error(512);
        EXPECT_LT(e512, 6e-5);
        EXPECT_LT(e512, std::max(e256 / 3, 1e-5));  // Nt^-2, down to its floor
    }
}

// The f density built beside the run's densities, in their passes, is the
// one of its own build (the mesh and its check mesh, no third), and N read
// where the integral needs it is the tabulated one: the right side is the
// same to 1e-8, free and interacting, both components, down to a broadening
// the table resolves coarsely. Low meshes keep it cheap; at Nt 12 the run's
// densities have a third mesh (10) that the f density leaves out.
TEST(SumRule, ContinuumRightSideFromTheRoadsOwnBuild)
{
    const Sigma shaped = sampled_table(-10, 0.01, 2001, [](double w) {
        return cx_dl(0.05 * std::tanh(w), -0.02 - 0.01 * w * w / (1 + w * w));
    });
    const struct {
        const char* keys;
        int Nt;
        const Sigma* table;
    } cases[] = {{"Component zz eta 0.05", 64, nullptr},
                 {"Component xx eta 0.05 mu 0.1", 64, nullptr},
                 {"Component zz eta 0.003 beta 100", 96, nullptr},
                 {"Component xx eta 0.002 beta 50 mu -0.2", 96, nullptr},
                 {"Component xx eta 0 beta 40", 64, nullptr},
                 {"Component zz eta 0.01 Interaction T", 64, &shaped},
                 {"Component xx eta 0.01 Interaction T mu 0.2", 64, &shaped},
                 {"Component zz eta 0.05", 12, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " Nt " + std::to_string(c.Nt));
        const Parameters p = parameters(std::string("Method continuum ") + c.keys);
        const Sigma& table = c.table ? *c.table : Sigma();
        std::string why;
        const auto band = sum_rule::band_occupation(p, table, why);
        const auto tabulated = sum_rule::run_occupation(p, table, why);
        ASSERT_TRUE(band && tabulated) << why;
        const SumRuleDensities own = sum_rule::sum_rule_densities(one_process(), c.Nt, p.component(), p.lattice());
        SumRuleDensities beside;
        build_continuum_densities(one_process(), c.Nt, {}, p.component(), p.lattice(), &beside);
        ASSERT_TRUE(beside.fine);
        const double before = sum_rule::continuum_right_side(p, table, own, *tabulated);
        const double now = sum_rule::continuum_right_side(p, table, beside, *band);
        ASSERT_GT(std::abs(before), 1e-3);
        EXPECT_NEAR(now, before, 1e-8 * std::abs(before));
        // The same cells: the densities themselves agree to the bit.
        for (double eps : {0.3, 1.9, 2.0001, 3.7, 5.95}) {
            double a0, b0, a1, b1;
            own.fine->at(eps, a0, b0);
            beside.fine->at(eps, a1, b1);
            EXPECT_EQ(b0, b1) << eps;
        }
    }
}

// A self-energy that is a constant -i Gamma is the free run at eta + Gamma;
// a table short of the occupied band gives the reason instead of a number.
TEST(SumRule, InteractingOccupationFromTheTable)
{
    const Sigma wide = sampled_table(-9, 0.01, 1901, [](double) { return cx_dl(0, -0.04); });
    const Parameters p = parameters("Interaction T eta 0.01");
    const Parameters free = parameters("eta 0.05");
    std::string why;
    const auto N = sum_rule::run_occupation(p, wide, why), N0 = sum_rule::run_occupation(free, Sigma(), why);
    ASSERT_TRUE(N && N0);
    const double a = sum_rule::grid_right_side(Component::zz, 16, *N);
    const double b = sum_rule::grid_right_side(Component::zz, 16, *N0);
    EXPECT_NEAR(a, b, 1e-6 * b);

    // A narrow broadening takes the energy integral's points as a tree: N as
    // the point-by-point sum gives it.
    const Sigma narrow = sampled_table(-9, 0.01, 1801, [](double w) {
        return cx_dl(0.05 * std::tanh(w), -0.001 - 0.02 * w * w / (1 + w * w));
    });
    const Parameters q_small = parameters("Interaction T eta 1e-4 beta 40");
    const auto tree = sum_rule::band_occupation(q_small, narrow, why);
    const auto direct = sum_rule::band_occupation(q_small, narrow, why, std::size_t(-1));
    ASSERT_TRUE(tree && direct);
    for (double eps : {0.05, 0.2999, 0.3, 0.31, 1.0, 2.5, 5.9}) {
        const double want = (*direct)(eps);
        EXPECT_NEAR((*tree)(eps), want, 1e-11 * std::max(1.0, std::abs(want))) << "eps " << eps;
    }
    // At eps -> 0, N is the quotient (n(1e-6) - n(-1e-6)) / 1e-6: the sums'
    // rounding (~1e-14 of n) over 1e-6, either way.
    EXPECT_NEAR((*tree)(0), (*direct)(0), 1e-7 * std::abs((*direct)(0)));

    const Sigma short_table = sampled_table(-5, 0.01, 1001, [](double) { return cx_dl(0, -0.04); });
    EXPECT_FALSE(sum_rule::run_occupation(p, short_table, why));
    EXPECT_NE(why.find("covers [-5, 5]"), std::string::npos) << why;
    EXPECT_NE(why.find("whole occupied band"), std::string::npos) << why;
}

// The tree of multipoles against the sum point by point: spread and
// narrow Lorentzians, centres out of order, fewer points than a block, all
// at one place; read on them, between them and far outside.
TEST(SumRule, LorentzianSumIsTheDirectSum)
{
    const struct {
        const char* name;
        int n;
        double (*y)(double), (*q)(double);
    } cases[] = {
        {"narrow, in order", 200000, [](double w) { return w; }, [](double) { return 1e-4; }},
        {"out of order, widths varying", 50000, [](double w) { return w + 0.8 * std::sin(3 * w); },
         [](double w) { return 1e-3 + 0.3 * w * w / (1 + w * w); }},
        {"fewer than a block", 40, [](double w) { return w; }, [](double) { return 0.01; }},
        {"one place", 5000, [](double) { return 0.5; }, [](double) { return 0.02; }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d_vector y, q, w;
        for (int k = 0; k < c.n; ++k) {
            const double x = -10 + 20.0 * (k + 0.5) / c.n;
            y.push_back(c.y(x));
            q.push_back(c.q(x));
            w.push_back(20.0 / c.n * fermi(20, x));
        }
        const LorentzianSum tree(y, q, w);
        double total = 0;
        for (double v : w) total += v;
        for (double x : {-12.0, -3.3, -0.7, 0.0, 0.5, 0.50001, y[c.n / 3], 1.7, 9.99, 30.0}) {
            double direct = 0;
            for (int k = 0; k < c.n; ++k) direct += w[k] * q[k] / ((y[k] - x) * (y[k] - x) + q[k] * q[k]);
            EXPECT_NEAR(tree(x), direct, 1e-12 * std::max(direct, total)) << "x " << x;
        }
    }
}

// The left side: Simpson on the frequencies w >= 0, what they cover, and a
// tail from the power law past the interband range.
TEST(SumRule, LeftSideOfASpectrum)
{
    d_vector w, s;
    for (int i = -4; i <= 160; ++i) {
        w.push_back(0.1 * i);
        s.push_back(std::pow(1 + 0.1 * i * 0.1 * i, -2.0));  // int_0^inf = pi/4
    }
    const auto L = sum_rule::left_side(w, s);
    ASSERT_TRUE(L);
    EXPECT_EQ(L->from, 0);
    EXPECT_NEAR(L->to, 16, 1e-12);
    ASSERT_TRUE(L->tail);
    // (1 + w^2)^-2 ~ w^-4: the tail beyond 16 is about 16^-3/3.
    EXPECT_NEAR(*L->tail, std::pow(16.0, -3) / 3, 0.05 * std::pow(16.0, -3) / 3);
    EXPECT_NEAR(L->integral + *L->tail, pi / 4, 1e-5);
    // A grid that stops in the interband range gets no tail.
    const auto short_grid = sum_rule::left_side(d_vector(w.begin(), w.begin() + 100), s);
    ASSERT_TRUE(short_grid);
    EXPECT_FALSE(short_grid->tail);
}

// The tail of a broadened band: transitions of weight J(Omega) over
// (0, 12], each a Lorentzian of width 2 q in w, sigma(w) = (1/w) int J L,
// with a Fermi-surface part at Omega = 0. Past the grid's end at 14 the
// tail from the spectrum's own decay is within 10 % of the exact one (5 %:
// the band's spectrum stands for J smeared by the broadening) and its
// stated uncertainty covers the difference.
TEST(SumRule, TailFromTheSpectrumsOwnDecay)
{
    const double gamma = 0.1, top = 12;
    const auto sigma = [&](double w) {
        const int n = 12000;
        double s = 0.02 * gamma / pi / (w * w + gamma * gamma);  // the Fermi surface's
        for (int i = 0; i < n; ++i) {
            const double o = (i + 0.5) * top / n, J = o * o * std::pow(top - o, 1.5) * 1e-3;
            s += top / n * J * gamma / pi / ((w - o) * (w - o) + gamma * gamma);
        }
        return s / std::max(w, 1e-300);
    };
    d_vector w, s;
    for (int i = 1; i <= 700; ++i) {
        w.push_back(0.02 * i);
        s.push_back(sigma(0.02 * i));
    }
    const auto L = sum_rule::left_side(w, s, top);
    ASSERT_TRUE(L);
    ASSERT_TRUE(L->tail);
    // The exact tail, w = a / t: int_0^1 sigma(a / t) a / t^2 dt, smooth (~ t).
    const double a = w.back();
    d_vector t, f;
    for (int i = 0; i <= 2000; ++i) {
        const double x = i / 2000.0;
        t.push_back(x);
        f.push_back(x == 0 ? 0.0 : sigma(a / x) * a / (x * x));
    }
    const double exact = simps(f, t);
    EXPECT_NEAR(*L->tail, exact, 0.1 * exact);
    EXPECT_GE(L->tail_uncertainty, std::abs(*L->tail - exact));
    EXPECT_LT(L->tail_uncertainty, 0.25 * exact);
}

// The ratio of the two sides: a broadened run holds all of its weight in
// the spectrum; the clean limit holds its intraband part as D delta(w)
// beside it, whose half on w > 0 counts once. The spectrum (weight pi/4)
// against a right side that matches it, without and with a Drude peak.
TEST(SumRule, RatioCountsTheCleanLimitsDrudeHalfOnce)
{
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (int i = -4; i <= 160; ++i)
        results.push_back({{"w", 0.1 * i}, {"sigma", std::pow(1 + 0.1 * i * 0.1 * i, -2.0)}});
    const double drude_half = 0.3;
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean limit" : "broadened");
        nlohmann::ordered_json f_sum = {{"right_side", pi / 4 + (clean ? drude_half : 0.0)}};
        if (clean) f_sum["drude_half"] = drude_half;
        sum_rule::add_left_side(f_sum, results);
        ASSERT_TRUE(f_sum.contains("left_over_right")) << f_sum.dump();
        EXPECT_NEAR(f_sum["left_over_right"].get<double>(), 1, 2e-5) << f_sum.dump();
    }
}

}  // namespace

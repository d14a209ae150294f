// The density road against the direct momentum sum, and the choice of its
// node spacing.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config.h"
#include "constants.h"
#include "density.h"
#include "density_plan.h"
#include "sigma_tables.h"
#include "tools.h"

namespace {

using optcond::two_pi;

LatticeDensities whole_grid(int Nk, long Nd)
{
    LatticeDensities rho(Nk, Nd);
    rho.add_planes(0, rho.planes());
    return rho;
}

struct AccuracyCase {
    int Nk;
    double eta, mu, e, w;
    bool interacting;
    cx_dl S_e, S_ew;
};

std::ostream& operator<<(std::ostream& os, const AccuracyCase& c)
{
    return os << "Nk=" << c.Nk << " eta=" << c.eta << " mu=" << c.mu << " e=" << c.e
              << " w=" << c.w << (c.interacting ? " interacting" : " free");
}

// Free and interacting (complex Sigma, different at e and e + w); w = 0 and
// both signs; mu = 0 and not; Nk odd, even, a multiple of 4 and not; total
// broadening from 0.005 to 0.5.
const AccuracyCase accuracy_cases[] = {
    {9, 0.5, 0.0, -0.3, 0.0, false, {}, {}},
    {10, 0.1, 0.4, 0.2, 0.7, false, {}, {}},
    {13, 0.05, -0.3, -0.1, -0.45, false, {}, {}},
    {16, 0.02, 0.0, 0.05, 0.3, false, {}, {}},
    {22, 0.01, 0.2, 0.0, -1.5, false, {}, {}},
    {7, 0.005, 0.0, 0.01, 0.02, false, {}, {}},
    {24, 0.005, 0.0, 0.3, 0.0, false, {}, {}},
    {30, 0.3, 1.1, -0.6, 2.5, false, {}, {}},
    {11, 0.01, 0.0, 0.1, 0.5, true, {0.05, -0.03}, {-0.1, -0.2}},
    {12, 0.005, 0.3, -0.2, 0.0, true, {0.2, -0.01}, {0.2, -0.01}},
    {15, 0.0, -0.2, 0.3, -0.6, true, {-0.05, -0.1}, {0.1, -0.005}},
    {18, 0.02, 0.5, 0.0, 1.2, true, {0.3, -0.4}, {-0.2, -0.05}},
};

class DensityAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// The nodes a run would choose for the smallest broadening of the case must
// give the direct sum at the same Nk to 1e-10 relative.
TEST_P(DensityAccuracy, AgreesWithTheDirectSum)
{
    const AccuracyCase c = GetParam();
    const model m{10.0, c.mu, c.eta, c.interacting};
    const d_vector K = linspace(0, two_pi, c.Nk, false);
    const double q = c.interacting ? std::min(c.eta - c.S_e.imag(), c.eta - c.S_ew.imag()) : c.eta;
    const LatticeDensities rho = whole_grid(c.Nk, nodes_for_broadening(q));
    double direct, density;
    if (c.interacting) {
        direct = Trace_integrandeInt(m, c.e, c.w, c.S_e, c.S_ew, K, K) / c.Nk;
        density = rho.traceInt(m, c.e, c.w, c.S_e, c.S_ew);
    } else {
        direct = Trace_integrande(m, c.e, c.w, K, K) / c.Nk;
        density = rho.trace(m, c.e, c.w);
    }
    ASSERT_GT(direct, 0);
    EXPECT_NEAR(density, direct, 1e-10 * direct);
}

INSTANTIATE_TEST_SUITE_P(Cases, DensityAccuracy, ::testing::ValuesIn(accuracy_cases));

// Every lattice point hands out its weights in full (the Lagrange weights sum
// to 1): rho_a adds up to sum_k sin^2 kz = Nk^3 / 2 for Nk >= 3, and rho_b to
// sum_k sin^2 kz (d_z^2 - d_xy^2), summed here over the whole grid. Even Nk
// pair the planes j and Nk/2 - j (Nk/2 odd, and even with a plane of its
// own), on several threads at 40.
TEST(LatticeDensities, HoldTheWholeWeightOfTheGrid)
{
    for (int Nk : {1, 2, 3, 6, 8, 9, 10, 40}) {
        SCOPED_TRACE("Nk = " + std::to_string(Nk));
        const d_vector K = linspace(0, two_pi, Nk, false);
        double sum_b = 0;
        for (double kx : K)
            for (double ky : K)
                for (double kz : K) {
                    const double dxy2 = 4 * (std::sin(kx) * std::sin(kx) + std::sin(ky) * std::sin(ky));
                    const double dz = 2 * (std::cos(kx) + std::cos(ky) + std::cos(kz));
                    sum_b += std::sin(kz) * std::sin(kz) * (dz * dz - dxy2);
                }
        const LatticeDensities rho = whole_grid(Nk, 301);
        double a = 0, b = 0;
        for (double x : rho.rho_a()) a += x;
        for (double x : rho.rho_b()) b += x;
        const double sum_a = Nk >= 3 ? Nk * Nk * Nk / 2.0 : 0.0;
        EXPECT_NEAR(a, sum_a, 1e-11 * Nk * Nk * Nk);
        EXPECT_NEAR(b, sum_b, 1e-10 * Nk * Nk * Nk);
    }
}

// A point at eps = 0 (the Weyl points, on the grid when 4 divides Nk) and at
// eps = 6 (k = 0, weight sin^2 0 = 0 there, so take the kz = pi plane's top
// instead) reach the ghost nodes; the sums there must stay exact.
TEST(LatticeDensities, WeylPointsOnTheGridAreAssignedCorrectly)
{
    const int Nk = 8;  // kz = pi/2 and 3pi/2 hold Weyl points
    const model m{10.0, 0.0, 0.05, false};
    const d_vector K = linspace(0, two_pi, Nk, false);
    const LatticeDensities rho = whole_grid(Nk, nodes_for_broadening(0.05));
    for (double e : {0.0, 0.02, -0.1}) {
        SCOPED_TRACE("e = " + std::to_string(e));
        const double direct = Trace_integrande(m, e, 0.0, K, K) / Nk;
        EXPECT_NEAR(rho.trace(m, e, 0.0), direct, 1e-10 * direct);
    }
}

// The planes may be added in any split (as the processes and threads share
// them out) and with any number of threads: the densities agree to rounding.
TEST(LatticeDensities, DoNotDependOnTheSplitOrTheThreadCount)
{
    const int Nk = 27;
    const long Nd = 4001;
    const model m{10.0, 0.1, 0.05, false};
    const int threads_before = omp_get_max_threads();
    omp_set_num_threads(1);
    const LatticeDensities one = whole_grid(Nk, Nd);
    omp_set_num_threads(3);
    LatticeDensities split(Nk, Nd);
    split.add_planes(0, 5);
    split.add_planes(5, 0);
    split.add_planes(5, split.planes() - 5);
    omp_set_num_threads(threads_before);
    for (std::size_t i = 0; i < one.rho_a().size(); ++i) {
        ASSERT_NEAR(split.rho_a()[i], one.rho_a()[i], 1e-12 * Nk * Nk) << "node index " << i;
        ASSERT_NEAR(split.rho_b()[i], one.rho_b()[i], 1e-11 * Nk * Nk) << "node index " << i;
    }
    const double t1 = one.trace(m, 0.2, 0.3), t2 = split.trace(m, 0.2, 0.3);
    EXPECT_NEAR(t2, t1, 1e-12 * t1);
}

// Cubic assignment reproduces polynomials of degree 3 exactly, so the second
// moment of rho_a over the nodes, ghost at -h included, is the lattice sum
// sum_k sin^2 kz |d_k|^2: a ghost node given the wrong position or weight
// breaks it. At Nd from 4 up, and the Nk of a user's coarse grid.
TEST(LatticeDensities, SecondMomentIsTheLatticeSumExactly)
{
    for (const auto& [Nk, Nd] : {std::pair{12, 4L}, std::pair{12, 31L}, std::pair{62, 31L},
                                 std::pair{8, 7L}, std::pair{17, 61L}}) {
        SCOPED_TRACE("Nk " + std::to_string(Nk) + ", Nd " + std::to_string(Nd));
        const d_vector K = linspace(0, two_pi, Nk, false);
        double lattice = 0;
        for (double kx : K)
            for (double ky : K)
                for (double kz : K) {
                    const double dz = 2 * (std::cos(kx) + std::cos(ky) + std::cos(kz));
                    const double d2 = 4 * (std::sin(kx) * std::sin(kx) + std::sin(ky) * std::sin(ky)) + dz * dz;
                    lattice += std::sin(kz) * std::sin(kz) * d2;
                }
        const LatticeDensities rho = whole_grid(Nk, Nd);
        double moment = 0;
        for (std::size_t i = 0; i < rho.rho_a().size(); ++i) {
            const double eps = (static_cast<double>(i) - 1) * rho.spacing();
            moment += rho.rho_a()[i] * eps * eps;
        }
        EXPECT_NEAR(moment, lattice, 1e-11 * lattice);
    }
}

// The vectorised node sum against a plain loop over the nodes, with the
// closed form of the header and each node's r = eps^2 from its position, at
// every Nd from 4 to 20 (every residue of the padded length) and a few
// energies: the same value up to rounding.
TEST(LatticeDensities, NodeSumIsThePlainSumOverTheNodes)
{
    const int Nk = 12;
    const model m{10.0, 0.3, 0.4, false};
    for (long Nd = 4; Nd <= 20; ++Nd) {
        const LatticeDensities rho = whole_grid(Nk, Nd);
        for (const auto& [e, w] : {std::pair{0.1, 0.0}, std::pair{-0.4, 1.3}, std::pair{2.0, 0.5}}) {
            SCOPED_TRACE("Nd " + std::to_string(Nd) + ", e " + std::to_string(e) + ", w " + std::to_string(w));
            const double pe = e + m.mu, pw = e + w + m.mu, q = m.eta;
            double sum = 0;
            for (std::size_t i = 0; i < rho.rho_a().size(); ++i) {
                const double eps = (static_cast<double>(i) - 1) * rho.spacing(), r = eps * eps;
                const double De = std::pow(pe * pe - q * q - r, 2) + 4 * pe * pe * q * q;
                const double Dw = std::pow(pw * pw - q * q - r, 2) + 4 * pw * pw * q * q;
                sum += 32 * q * q *
                       (rho.rho_a()[i] * (pe * pe + q * q + r) * (pw * pw + q * q + r) +
                        4 * pe * pw * rho.rho_b()[i]) /
                       (De * Dw);
            }
            const double plain = sum / (4 * M_PI * Nk * Nk * Nk);
            EXPECT_NEAR(rho.trace(m, e, w), plain, 1e-12 * std::abs(plain));
        }
    }
}

// The tiles are dealt to the shares in a fixed order: the densities are the
// same bits on every build.
TEST(LatticeDensities, SameBitsOnEveryBuild)
{
    const int threads_before = omp_get_max_threads();
    omp_set_num_threads(4);
    const LatticeDensities first = whole_grid(40, 20001);
    for (int again = 0; again < 6; ++again) {
        const LatticeDensities next = whole_grid(40, 20001);
        ASSERT_EQ(next.rho_a(), first.rho_a()) << "build " << again;
        ASSERT_EQ(next.rho_b(), first.rho_b()) << "build " << again;
    }
    omp_set_num_threads(threads_before);
}

// The build's shares are fixed by the grid and the nodes, not by the
// threads: the densities of both components are the same bits on 1, 2 and 5
// threads. Nk 64 on 301 nodes and Nk 40 on 101 make some ten shares each,
// more than one per thread, added in whatever order the threads finish them.
TEST(LatticeDensities, SameBitsOnAnyThreadCount)
{
    const int threads_before = omp_get_max_threads();
    for (const auto& [Nk, Nd] : {std::pair{64, 301L}, std::pair{40, 101L}})
        for (const Component c : {Component::zz, Component::xx}) {
            SCOPED_TRACE("Nk " + std::to_string(Nk) + ", Nd " + std::to_string(Nd) +
                         (c == Component::xx ? ", xx" : ", zz"));
            const auto build = [&](int threads) {
                omp_set_num_threads(threads);
                LatticeDensities rho(Nk, Nd, c);
                rho.add_planes(0, rho.planes());
                return rho;
            };
            const LatticeDensities one = build(1);
            const auto f_sum = [](const LatticeDensities& rho) {
                return rho.f_average([](double eps) { return 1 + eps; });
            };
            for (int threads : {2, 5}) {
                const LatticeDensities more = build(threads);
                EXPECT_EQ(more.rho_a(), one.rho_a()) << threads << " threads";
                EXPECT_EQ(more.rho_b(), one.rho_b()) << threads << " threads";
                EXPECT_EQ(f_sum(more), f_sum(one)) << threads << " threads";
            }
        }
    omp_set_num_threads(threads_before);
}

TEST(LatticeDensities, ANonFiniteSumNamesTheEnergyPoint)
{
    const LatticeDensities rho = whole_grid(6, 101);
    const model m{10.0, 0.0, 0.1, true};
    const cx_dl nan_sigma(std::nan(""), 0.0);
    try {
        rho.traceInt(m, 0.25, 0.5, nan_sigma, 0.0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("e = 0.25, w = 0.5"), std::string::npos) << e.what();
    }
}

// ---- node spacing ----------------------------------------------------------

Parameters run_parameters(bool interacting, double eta)
{
    Parameters p{-0.5, 1.0, 4, 21, 8, eta, 0, interacting, 0.0, 10.0};
    p.Method = "density";
    return p;
}

TEST(DensityPlan, SmallestBroadeningOfTheRun)
{
    Sigma none;
    EXPECT_EQ(smallest_broadening(run_parameters(false, 0.03), none), 0.03);

    // -Im Sigma = 0.01 + x^2 is smallest at x = 0, which the energy grids
    // do not all reach: the answer is the minimum over the energies visited.
    const Sigma s = sampled_table(-5, 0.025, 401, [](double x) { return cx_dl(0.1 * x, -0.01 - x * x); });
    const Parameters p = run_parameters(true, 0.02);
    double expected = INFINITY;
    for (double w : linspace(p.emin, p.emax, p.Ne, true)) {
        double lo, hi;
        get_boundary(p.beta, w, lo, hi, p.cut);
        for (double e : linspace(lo, hi, p.Nw, false))
            for (double x : {e, e + w}) expected = std::min(expected, p.eta - s.at(x).imag());
    }
    EXPECT_EQ(smallest_broadening(p, s), expected);
    EXPECT_GE(expected, 0.03);
    EXPECT_LT(expected, 0.031);

    // The adaptive integral looks Sigma up anywhere in its intervals: a dip
    // at x = 3, past every window grid (|x| <= 1 + 5.5/10) but inside
    // 1 + ln(1e10)/10, sets the nodes.
    const Sigma dip = sampled_table(-5, 0.1, 101, [](double x) {
        return cx_dl(0, std::abs(x - 3) < 1e-9 ? -0.001 : -0.2);
    });
    Parameters a = p;
    a.Quadrature = "adaptive";
    a.tol = 1e-6;
    EXPECT_NEAR(smallest_broadening(p, dip), 0.22, 1e-12);
    EXPECT_NEAR(smallest_broadening(a, dip), 0.021, 1e-12);
}

TEST(DensityPlan, NodesFollowTheBroadeningOrTheKey)
{
    Sigma none;
    Parameters p = run_parameters(false, 0.01);
    DensityPlan plan = plan_density(p, none);
    EXPECT_EQ(plan.Nd, nodes_for_broadening(0.01));
    EXPECT_FALSE(plan.from_key);
    EXPECT_LE(plan.h, 0.01 / 400);
    EXPECT_LT(plan.predicted_error, 1e-10);

    p.Nd = 1001;
    plan = plan_density(p, none);
    EXPECT_TRUE(plan.from_key);
    EXPECT_EQ(plan.Nd, 1001);
    EXPECT_DOUBLE_EQ(plan.h, 0.006);
    EXPECT_NEAR(plan.predicted_error, 0.4 * std::pow(0.6, 4), 1e-12);

    EXPECT_EQ(nodes_for_broadening(0.0), 0);
    EXPECT_EQ(nodes_for_broadening(-1.0), 0);
    EXPECT_EQ(nodes_for_broadening(1e-300), 0);
}

TEST(DensityPlan, UnusablePlansNameTheBroadeningAndTheKey)
{
    DensityPlan plan;
    plan.q_min = 0;
    EXPECT_NE(check_density_plan(plan, {10000000000ull, 1}).find("smallest broadening"),
              std::string::npos);

    plan.q_min = 1e-300;
    EXPECT_NE(check_density_plan(plan, {10000000000ull, 1}).find("set Nd"),
              std::string::npos);

    plan.q_min = 1e-5;
    plan.Nd = nodes_for_broadening(plan.q_min);  // 2.4e8 nodes, 29 GB
    const std::string msg = check_density_plan(plan, {16000000000ull / 3, 3});
    EXPECT_NE(msg.find("for the smallest broadening 1e-05"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\"Nd\""), std::string::npos) << msg;
    EXPECT_EQ(msg.find("thread"), std::string::npos) << "the need does not grow with the threads: " << msg;
    EXPECT_NE(msg.find("each of the 3 process(es)"), std::string::npos) << msg;

    plan.Nd = 100001;
    EXPECT_EQ(check_density_plan(plan, {16000000000ull / 3, 3}), "");

    plan.Nd = 600000000;  // would fit a machine of 100 TB, not the reduction's int count
    EXPECT_NE(check_density_plan(plan, {100000000000000ull, 1}).find("more than the 500000000"),
              std::string::npos);
}

// ---- the keys in "param.dat" ---------------------------------------------------

std::string parsed(const std::string& extra, Parameters& p)
{
    std::istringstream in("emin 0 emax 1 Ne 2 Nw 11 Nk 4 beta 5 eta 0.1 mu 0 Interaction F " + extra);
    std::string error = parse_params(in, p);
    if (error.empty()) error = check_params(p);
    return error;
}

TEST(DensityKeys, MethodAndNd)
{
    Parameters p;
    EXPECT_EQ(parsed("", p), "");
    EXPECT_EQ(p.Method, "direct");
    EXPECT_EQ(p.Nd, 0);
    EXPECT_EQ(parsed("Method density Nd 5000", p), "");
    EXPECT_EQ(p.Method, "density");
    EXPECT_EQ(p.Nd, 5000);
    EXPECT_EQ(parsed("Method direct", p), "");

    const struct {
        const char* extra;
        const char* message;
    } bad[] = {
        {"Method Density", "param.dat: key \"Method\" has value \"Density\"; it must be direct, density or continuum"},
        {"Method fast", "param.dat: key \"Method\" has value \"fast\"; it must be direct, density or continuum"},
        {"Method density Nd 3",
         "param.dat: key \"Nd\" has value 3; it must be at least 4 (or 0: nodes chosen from the broadening)"},
        {"Method density Nd -10",
         "param.dat: key \"Nd\" has value -10; it must be at least 4 (or 0: nodes chosen from the broadening)"},
        {"Method density Nd many",
         "param.dat: key \"Nd\" has value \"many\", which is not a number (stoi)"},
    };
    for (const auto& c : bad) EXPECT_EQ(parsed(c.extra, p), c.message) << c.extra;
}

}  // namespace

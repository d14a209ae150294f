// sigma_xx and the band split: on the grid roads against the point-by-point
// matrix path at the same grid (the vertex dH/dkx and the projectors of H(k)
// as matrices, with no symmetry reduction and no closed form); on the
// continuum road against the converged density road, and its two
// constructions of the densities against each other.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <cmath>
#include <string>

#include "constants.h"
#include "continuum.h"
#include "continuum_density.h"
#include "density.h"
#include "density_plan.h"
#include "momentum_sum.h"
#include "tools.h"

namespace {

using optcond::two_pi;

struct Case {
    Component c;
    int Nk;
    double eta, mu, e, w;
    bool interacting;
    cx_dl S_e, S_ew;
};

std::string name(const Case& c)
{
    return std::string(c.c == Component::xx ? "xx" : "zz") + " Nk=" + std::to_string(c.Nk) +
           " eta=" + std::to_string(c.eta) + " mu=" + std::to_string(c.mu) + " e=" +
           std::to_string(c.e) + " w=" + std::to_string(c.w) + (c.interacting ? " interacting" : " free");
}

// Free and interacting (Sigma different at e and e + w), w = 0 and both signs,
// mu = 0 and not; Nk odd, even, and multiples of 4 (Weyl nodes on the grid,
// where the split takes its convention).
const Case cases[] = {
    {Component::xx, 8, 0.1, 0.0, 0.0, 0.0, false, {}, {}},
    {Component::xx, 8, 0.05, 0.3, -0.2, 0.6, false, {}, {}},
    {Component::xx, 7, 0.2, -0.4, 0.3, -0.9, false, {}, {}},
    {Component::xx, 10, 0.02, 0.0, 0.05, 2.1, false, {}, {}},
    {Component::xx, 9, 0.05, 0.2, 0.1, 0.0, true, {0.1, -0.05}, {0.1, -0.05}},
    {Component::xx, 12, 0.01, 0.0, -0.3, 0.8, true, {-0.05, -0.1}, {0.2, -0.02}},
    {Component::xx, 6, 0.0, 0.5, 0.2, -0.4, true, {0.3, -0.2}, {-0.1, -0.3}},
    {Component::zz, 8, 0.1, 0.0, 0.0, 0.0, false, {}, {}},
    {Component::zz, 9, 0.05, 0.3, 0.4, -1.2, false, {}, {}},
    {Component::zz, 12, 0.03, -0.2, 0.0, 0.5, true, {0.1, -0.05}, {-0.2, -0.1}},
    // Two blocks of in-plane points, the kz planes paired by k -> pi - k.
    {Component::xx, 98, 0.05, 0.3, 0.1, 0.7, true, {0.05, -0.02}, {-0.1, -0.07}},
};

// sum_k over the whole grid, normalised by 4 pi Nk^3, by the matrices.
BandParts reference(const Case& c, const model& m)
{
    const d_vector K = linspace(0, two_pi, c.Nk, false);
    const BandParts p = plain::trace_parts(c.c, m, c.e, c.w, c.S_e, c.S_ew, K, K);
    return {p.total / c.Nk, p.intra / c.Nk, p.inter / c.Nk};
}

double broadening(const Case& c)
{
    return c.interacting ? std::min(c.eta - c.S_e.imag(), c.eta - c.S_ew.imag()) : c.eta;
}

void expect_parts(const BandParts& got, const BandParts& want, double tol)
{
    ASSERT_GT(want.total, 0);
    EXPECT_NEAR(got.total, want.total, tol * want.total);
    EXPECT_NEAR(got.intra, want.intra, tol * want.total);
    EXPECT_NEAR(got.inter, want.inter, tol * want.total);
    // Independent sums of different terms, adding up to the unsplit one.
    EXPECT_NEAR(got.intra + got.inter, got.total, 1e-12 * got.total);
}

// The direct road: the distinct kz planes with their mirror weights, the
// reduced in-plane table, the closed forms.
TEST(BandsDirect, AgreeWithTheMatrixPath)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c));
        const model m{10.0, c.mu, c.eta, c.interacting};
        const d_vector K = linspace(0, two_pi, c.Nk, false);
        const d_vector Kz = distinct_kz_planes(K), weights = mirror_weights(K, Kz);
        const cd_vector Se = c.interacting ? cd_vector{c.S_e} : cd_vector{};
        const cd_vector Sw = c.interacting ? cd_vector{c.S_ew} : cd_vector{};
        const BandParts p = Trace_parts(c.c, true, m, {c.e}, c.w, Se, Sw, K, Kz, weights)[0];
        expect_parts({p.total / c.Nk, p.intra / c.Nk, p.inter / c.Nk}, reference(c, m), 1e-10);
        // Without the split the same total, to the bit; sigma_zz's the
        // production sum's bits.
        const BandParts alone = Trace_parts(c.c, false, m, {c.e}, c.w, Se, Sw, K, Kz, weights)[0];
        EXPECT_EQ(alone.total, p.total);
        if (c.c == Component::zz) {
            EXPECT_EQ(p.total, Trace_integrandes(m, {c.e}, c.w, Se, Sw, K, Kz, weights)[0]);
        }
    }
}

// The density road at the nodes a run would choose for the broadening.
TEST(BandsDensity, AgreeWithTheMatrixPath)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c));
        const model m{10.0, c.mu, c.eta, c.interacting};
        LatticeDensities rho(c.Nk, nodes_for_broadening(broadening(c)), c.c);
        rho.add_planes(0, rho.planes());
        const BandParts p = rho.trace_parts(m, c.e, c.w, c.S_e, c.S_ew);
        expect_parts(p, reference(c, m), 1e-10);
        EXPECT_NEAR(p.total, c.interacting ? rho.traceInt(m, c.e, c.w, c.S_e, c.S_ew) : rho.trace(m, c.e, c.w),
                    1e-14 * p.total);
    }
}

// At a Weyl node both bands are one: its point is shared equally. K = {0, pi}
// at kz = pi/2 holds the nodes (0, pi, pi/2) and (pi, 0, pi/2) beside
// (0, 0, pi/2) and (pi, pi, pi/2), which K = {0} and K = {pi} hold alone.
TEST(BandsSplit, WeylNodesGoHalfToEachPart)
{
    const double pi = two_pi / 2;
    const model m{10.0, 0.1, 0.2, false};
    const d_vector Kz = {pi / 2}, one = {1.0};
    for (Component c : {Component::zz, Component::xx})
        for (bool production : {true, false}) {
            SCOPED_TRACE(std::string(c == Component::xx ? "xx" : "zz") +
                         (production ? " production" : " plain"));
            // Unnormalised sums (the slab norm is 4 pi n^2).
            auto sum = [&](const d_vector& K) {
                const BandParts p = production ? Trace_parts(c, true, m, {0.1}, 0.3, {}, {}, K, Kz, one)[0]
                                               : plain::trace_parts(c, m, 0.1, 0.3, 0, 0, K, Kz);
                const double n = 2 * two_pi * K.size() * K.size();
                return BandParts{p.total * n, p.intra * n, p.inter * n};
            };
            const BandParts all = sum({0, pi}), a = sum({0}), b = sum({pi});
            const BandParts node{all.total - a.total - b.total, all.intra - a.intra - b.intra,
                                 all.inter - a.inter - b.inter};
            ASSERT_GT(node.total, 1e-3 * all.total);
            EXPECT_NEAR(node.intra, node.total / 2, 1e-12 * all.total);
            EXPECT_NEAR(node.inter, node.total / 2, 1e-12 * all.total);
            // Off the nodes the parts are not equal.
            EXPECT_GT(std::abs(a.intra - a.inter), 0.1 * a.total);
        }
}

// ---------------------------------------------------------------- continuum

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

// The angle integral and the tetrahedra of sigma_xx's weights where both
// hold (1 <= eps < 1.8), cell runs of 0.1, to the tetrahedra's error law:
// the two share only the weights' formula, and the angle integral's
// Jacobian is the one place the node box enters.
TEST(BandsContinuum, XXTetrahedraMeetTheAngleIntegral)
{
    const double h = ContinuumDensities::eps_top / 600;
    const int Nt = 256;
    const DensityCells cells = tetrahedron_cells(one_process(), Nt, 600, 100, {}, Component::xx);
    for (int c0 = 100; c0 < 180; c0 += 10) {
        double ta = 0, tb = 0, xa = 0, xb = 0;
        for (int c = c0; c < c0 + 10; ++c) {
            // 5-point Gauss-Legendre over the cell.
            for (double x : {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                             0.9061798459386640}) {
                const double wt = std::abs(x) > 0.9 ? 0.2369268850561891
                                  : std::abs(x) > 0.5 ? 0.4786286704993665
                                                      : 0.5688888888888889;
                double ra, rb;
                exact_continuum_densities((c + 0.5 + 0.5 * x) * h, 64, 128, ra, rb, Component::xx);
                xa += 0.5 * h * wt * ra;
                xb += 0.5 * h * wt * rb;
            }
            ta += cells.a[c];
            tb += cells.b[c];
        }
        const double eps = (c0 + 5) * h, law = 2 * 60 / (Nt * eps * Nt * eps);
        SCOPED_TRACE("eps = " + std::to_string(eps));
        EXPECT_LT(std::abs(ta / xa - 1), law);
        EXPECT_LT(std::abs(tb - xb) / (eps * eps * xa), law);
    }
}

// The continuum road's T and its parts against the density road's on a grid
// that has converged at this broadening, for both components at their
// default meshes: free and interacting, w = 0 and both signs, mu = 0 and
// not, e and e + w across the van Hove energies. The parts converge in Nk
// far more slowly than T where the Fermi surface is small (w = 0 and mu =
// 0.25: 1.4e-4 from Nk 128 to 192, against 2e-7 for T): the split's
// direction d/|d| is not smooth at the Weyl nodes. Nk = 384 holds them.
// The bound is the road's own accuracy at its default meshes, at worst near
// the van Hove energies (both components about 6e-5 there).
TEST(BandsContinuum, AgreeWithTheConvergedDensityRoad)
{
    struct Point {
        double mu, e, w;
        bool interacting;
    };
    const Point points[] = {{0.25, -0.5, -0.4, false}, {0.25, 0.0, 0.0, false}, {0.0, 0.0, 1.6, false},
                            {0.0, 0.3, 4.2, false},    {0.4, -0.2, 3.5, false}, {0.25, 0.1, 0.0, true},
                            {0.0, -0.3, 1.9, true},    {0.3, 0.2, -1.1, true}};
    const cx_dl S_e(0.05, -0.05), S_ew(-0.1, -0.02);  // total broadening 0.3 and 0.27
    const double eta = 0.25;
    for (Component c : {Component::zz, Component::xx}) {
        SCOPED_TRACE(c == Component::xx ? "xx" : "zz");
        const ContinuumDensities D =
            build_continuum_densities(one_process(), default_continuum_mesh(), {}, c);
        LatticeDensities grid(384, nodes_for_broadening(eta), c);
        grid.add_planes(0, grid.planes());
        for (const Point& pt : points) {
            SCOPED_TRACE("mu " + std::to_string(pt.mu) + " e " + std::to_string(pt.e) + " w " +
                         std::to_string(pt.w) + (pt.interacting ? " interacting" : " free"));
            const model m{8.0, pt.mu, eta, pt.interacting};
            const Resolvents z = point_resolvents(m, pt.e, pt.w, S_e, S_ew);
            const BandParts want = grid.trace_parts(m, pt.e, pt.w, S_e, S_ew);
            const BandParts got = continuum::trace_parts(D, z);
            EXPECT_NEAR(got.total, continuum::trace(D, z), 1e-14 * got.total);
            EXPECT_NEAR(got.total, want.total, 1e-4 * want.total);
            EXPECT_NEAR(got.intra, want.intra, 1e-4 * want.total);
            EXPECT_NEAR(got.inter, want.inter, 1e-4 * want.total);
            EXPECT_NEAR(got.intra + got.inter, got.total, 1e-12 * got.total);
        }
    }
}

}  // namespace

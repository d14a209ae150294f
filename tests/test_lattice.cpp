// The lattice unit: its weights against the traces of the model's matrices
// (the vertices and the f-sum rule's d^2H/dk^2 by differences of H(k)), its
// critical values against a search of the grid, and its symmetries: each
// road's reduced sums against the unreduced matrix sum, at mass 0 where
// k -> pi - k pairs the kz planes and at a mass where it does not.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <armadillo>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Model.h"
#include "constants.h"
#include "continuum_density.h"
#include "density.h"
#include "density_plan.h"
#include "half_axis.h"
#include "lattice.h"
#include "momentum_sum.h"
#include "sum_rule.h"
#include "tools.h"
#include "trace.h"

namespace {

using optcond::two_pi;

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

std::string name(const Lattice& L)
{
    return "mass " + std::to_string(L.mass()) + " tz " + std::to_string(L.tz());
}

// Today's lattice, a mass (which breaks k -> pi - k) and a z-hopping (which keeps it).
const Lattice lattices[] = {Lattice::weyl(), Lattice(0.5, 1.0), Lattice(0.0, 0.5), Lattice(-0.3, 1.4)};

double tr(const arma::cx_mat& M) { return (M(0, 0) + M(1, 1)).real(); }

TEST(Lattice, WeightsAreTracesOfTheModelsMatrices)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> k(0, two_pi);
    const double h = 1e-5, h2 = 1e-4;
    const arma::cx_mat one = arma::eye<arma::cx_mat>(2, 2);
    for (const Lattice& L : lattices) {
        SCOPED_TRACE(name(L));
        model m{1.0, 0.0, 0.1, false, L};
        for (int i = 0; i < 20; ++i) {
            const double kx = k(gen), ky = k(gen), kz = k(gen);
            const arma::cx_mat H = m.H(kx, ky, kz);
            // The vertices and second derivatives of H by central differences.
            const arma::cx_mat vx = (m.H(kx + h, ky, kz) - m.H(kx - h, ky, kz)) / (2 * h);
            const arma::cx_mat vy = (m.H(kx, ky + h, kz) - m.H(kx, ky - h, kz)) / (2 * h);
            const arma::cx_mat vz = (m.H(kx, ky, kz + h) - m.H(kx, ky, kz - h)) / (2 * h);
            const arma::cx_mat Hxx = (m.H(kx + h2, ky, kz) - 2 * H + m.H(kx - h2, ky, kz)) / (h2 * h2);
            const arma::cx_mat Hyy = (m.H(kx, ky + h2, kz) - 2 * H + m.H(kx, ky - h2, kz)) / (h2 * h2);
            const arma::cx_mat Hzz = (m.H(kx, ky, kz + h2) - 2 * H + m.H(kx, ky, kz - h2)) / (h2 * h2);
            EXPECT_LT(arma::abs(m.vitesse_zz(kz) - vz).max(), 1e-8);
            EXPECT_LT(arma::abs(m.vitesse_xx(kx) - vx).max(), 1e-8);
            const Trig t = trig(kx, ky, kz);
            const double r_mat = tr(H * H) / 2, d = std::sqrt(r_mat);
            const arma::cx_mat P[2] = {(one + H / d) / 2, (one - H / d) / 2};
            // Per component: the vertices whose traces the weights are (sigma_xx's
            // symmetric in x and y), and d^2H/dk^2 of the f-sum rule's weight.
            struct Want {
                Component c;
                std::vector<arma::cx_mat> v, H2;
            };
            for (const Want& want : {Want{Component::zz, {vz}, {Hzz}}, Want{Component::xx, {vx, vy}, {Hxx, Hyy}}}) {
                SCOPED_TRACE(want.c == Component::xx ? "xx" : "zz");
                const double n = static_cast<double>(want.v.size());
                double a_mat = 0, b_mat = 0, f_mat = 0, intra_mat = 0, inter_mat = 0;
                for (std::size_t j = 0; j < want.v.size(); ++j) {
                    const arma::cx_mat& v = want.v[j];
                    a_mat += tr(v * v) / (8 * n);
                    b_mat += tr(v * H * v * H) / (8 * n);
                    f_mat += tr(H * want.H2[j]) / (2 * n);
                    intra_mat += tr(v * P[0] * v * P[0]) / n;
                    inter_mat += tr(v * P[0] * v * P[1]) / n;
                }
                double r, a, b, rf, f, intra, inter;
                L.weights(want.c, t, r, a, b);
                L.f_weight(want.c, t, rf, f);
                Lattice::band_weights(a, b, r, intra, inter);
                EXPECT_NEAR(r, r_mat, 1e-12 * r_mat);
                EXPECT_EQ(rf, r);
                EXPECT_NEAR(a, a_mat, 1e-8);
                EXPECT_NEAR(b, b_mat, 1e-7);
                EXPECT_NEAR(f, f_mat, 1e-5);
                EXPECT_NEAR(intra, intra_mat, 1e-7);
                EXPECT_NEAR(inter, inter_mat, 1e-7);
            }
        }
    }
}

// On a grid that holds every critical point of these lattices (multiples of
// pi/6: cos k in {0, +-1/2, +-1}), the |d| where the gradient of |d|^2
// vanishes are the van Hove energies, the largest |d| is d_max and |d| = 0
// is met where the lattice has nodes.
TEST(Lattice, CriticalValuesAreThoseOfTheGrid)
{
    // Four nodes, two nodes, an insulator, and a line (|tz + mass| = 1) with a merging pair.
    const Lattice cases[] = {Lattice::weyl(),   Lattice(0.5, 1.0), Lattice(0.0, 0.5), Lattice(1.5, 1.0),
                             Lattice(2.5, 1.0), Lattice(3.5, 1.0), Lattice(-0.5, 0.5)};
    const d_vector K = linspace(0, two_pi, 12, false);
    const double h = 1e-5;
    for (const Lattice& L : cases) {
        SCOPED_TRACE(name(L));
        const auto r = [&L](double x, double y, double z) {
            const PauliVector d = L.d(trig(x, y, z));
            return d.x * d.x + d.y * d.y + d.z * d.z;
        };
        std::vector<double> found;
        double top = 0, bottom = 1e300;
        for (double x : K)
            for (double y : K)
                for (double z : K) {
                    const double gx = r(x + h, y, z) - r(x - h, y, z), gy = r(x, y + h, z) - r(x, y - h, z),
                                 gz = r(x, y, z + h) - r(x, y, z - h);
                    const double e = std::sqrt(r(x, y, z));
                    top = std::max(top, e);
                    bottom = std::min(bottom, e);
                    if (std::sqrt(gx * gx + gy * gy + gz * gz) / (2 * h) > 1e-6 || e < 1e-6) continue;
                    bool known = false;
                    for (double v : found) known = known || std::abs(v - e) < 1e-9;
                    if (!known) found.push_back(e);
                }
        std::sort(found.begin(), found.end());
        const std::vector<double> want = L.van_hove();
        ASSERT_EQ(found.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(found[i], want[i], 1e-12);
        EXPECT_NEAR(top, L.d_max(), 1e-12);
        EXPECT_EQ(want.back(), L.d_max());
        EXPECT_EQ(bottom < 1e-9, L.has_nodes());
    }
    // Today's: the saddles at 2 and 2 sqrt 2, the top at 6, to the bit (the
    // continuum densities' breakpoints and |d| <= 6 of every road).
    EXPECT_EQ(Lattice::weyl().van_hove(), (std::vector<double>{2, 2 * std::sqrt(2.0), 6}));
    EXPECT_EQ(Lattice::weyl().d_max(), 6.0);
    EXPECT_FALSE(Lattice(3.5, 1.0).has_nodes());
}

// A mass breaks k -> pi - k: the lattice says so, the grid roads then sum
// the half grid of kz planes unpaired, and the continuum densities, whose mesh
// and exact part have no unreduced form, refuse it.
TEST(LatticeSymmetry, AMassBreaksThePairingOfKzPlanes)
{
    const Lattice mass(0.5, 1.0), hop(0.0, 0.5);
    EXPECT_TRUE(Lattice::weyl().pairs_kz_planes());
    EXPECT_TRUE(hop.pairs_kz_planes());
    EXPECT_FALSE(mass.pairs_kz_planes());
    EXPECT_TRUE(Lattice::weyl().weyl_node_boxes());
    EXPECT_FALSE(hop.weyl_node_boxes());
    const d_vector K = linspace(0, two_pi, 12, false);
    EXPECT_EQ(distinct_kz_planes(K).size(), 4u);
    EXPECT_EQ(distinct_kz_planes(K, hop).size(), 4u);
    EXPECT_EQ(distinct_kz_planes(K, mass).size(), 7u);
    EXPECT_EQ(mirror_weights(K, distinct_kz_planes(K, mass), mass),
              (d_vector{1, 2, 2, 2, 2, 2, 1}));
    EXPECT_EQ(distinct_planes(12, mass), 7);
    EXPECT_EQ(HalfAxis(12, mass).plane[1], 2.0);
    EXPECT_EQ(HalfAxis(12).plane[1], 4.0);
    EXPECT_EQ(LatticeDensities(12, 100, Component::zz, mass).planes(), 7);
    // Densities answer only for the lattice they were built on.
    LatticeDensities rho(8, 100, Component::zz, mass);
    rho.add_planes(0, rho.planes());
    EXPECT_THROW(rho.trace(model{10.0, 0.0, 0.1, false}, 0.1, 0.2), std::logic_error);
    EXPECT_THROW(rho.trace_parts(model{10.0, 0.0, 0.1, false}, 0.1, 0.2), std::logic_error);
    EXPECT_GT(rho.trace(model{10.0, 0.0, 0.1, false, mass}, 0.1, 0.2), 0);

    const auto& world = one_process();
    for (Component c : {Component::zz, Component::xx}) {
        EXPECT_THROW(build_continuum_densities(world, 8, {}, c, mass), std::logic_error);
        EXPECT_THROW(build_sum_rule_density(world, 8, c, {}, mass), std::logic_error);
        EXPECT_THROW(tetrahedron_cells(world, 8, 600, 100, {}, c, mass), std::logic_error);
        EXPECT_THROW(build_continuum_densities(world, 8, {}, c, hop), std::logic_error);
        EXPECT_NO_THROW(tetrahedron_cells(world, 8, 600, 100, {}, c, hop));
    }
    try {
        build_continuum_densities(world, 8, {}, Component::zz, mass);
    } catch (const std::logic_error& x) {
        EXPECT_NE(std::string(x.what()).find("k -> pi - k"), std::string::npos) << x.what();
    }
}

// Two routes: the matrix sum over the whole Nk^3 grid, with no reduction,
// against the direct road's reduced sum (distinct kz planes and their
// weights, the in-plane table) and the density road's, on each lattice. The
// kz planes paired as mass 0 would pair them give the mass's sum wrongly.
TEST(LatticeSymmetry, ReducedSumsAreTheWholeGridsWhereTheLatticeAllowsThem)
{
    const int Nk = 8;
    const double e = 0.2, w = 0.7, eta = 0.1, mu = 0.3;
    const d_vector K = linspace(0, two_pi, Nk, false);
    for (const Lattice& L : lattices)
        for (Component c : {Component::zz, Component::xx}) {
            SCOPED_TRACE(name(L) + (c == Component::xx ? " xx" : " zz"));
            const model m{10.0, mu, eta, false, L};
            const BandParts full = plain::trace_parts(c, m, e, w, 0, 0, K, K);
            const double want = full.total / Nk;
            ASSERT_GT(want, 0);

            const d_vector Kz = distinct_kz_planes(K, L), weights = mirror_weights(K, Kz, L);
            const BandParts direct = Trace_parts(c, true, m, {e}, w, {}, {}, K, Kz, weights)[0];
            EXPECT_NEAR(direct.total / Nk, want, 1e-10 * want);
            EXPECT_NEAR(direct.intra / Nk, full.intra / Nk, 1e-10 * want);
            EXPECT_NEAR(direct.inter / Nk, full.inter / Nk, 1e-10 * want);

            LatticeDensities rho(Nk, nodes_for_broadening(eta, L), c, L);
            rho.add_planes(0, rho.planes());
            const BandParts density = rho.trace_parts(m, e, w);
            EXPECT_NEAR(density.total, want, 1e-10 * want);
            EXPECT_NEAR(density.intra, full.intra / Nk, 1e-10 * want);

            const d_vector paired = distinct_kz_planes(K), pw = mirror_weights(K, paired);
            const double wrong = Trace_parts(c, false, m, {e}, w, {}, {}, K, paired, pw)[0].total / Nk;
            if (L.pairs_kz_planes()) EXPECT_NEAR(wrong, want, 1e-10 * want);
            else EXPECT_GT(std::abs(wrong - want), 1e-3 * want);
        }
}

// The f-sum rule's grid average on the reduced half axis (and through the
// density road's nodes) against the sum of f_k N(|d_k|) over the whole grid.
TEST(LatticeSymmetry, FSumGridAverageIsTheWholeGrids)
{
    const int Nk = 8;
    const d_vector K = linspace(0, two_pi, Nk, false);
    for (const Lattice& L : lattices)
        for (Component c : {Component::zz, Component::xx}) {
            SCOPED_TRACE(name(L) + (c == Component::xx ? " xx" : " zz"));
            const sum_rule::Occupation N([](double x) { return 1 / (1 + x * x); }, 1e-3, {}, L.d_max());
            double sum = 0;
            for (double x : K)
                for (double y : K)
                    for (double z : K) {
                        double r, f;
                        L.f_weight(c, trig(x, y, z), r, f);
                        sum += f * N(std::sqrt(r));
                    }
            const double want = two_pi / 4 * sum / (Nk * Nk * Nk);
            ASSERT_GT(std::abs(want), 1e-3);
            EXPECT_NEAR(sum_rule::grid_right_side(c, Nk, N, {}, L), want, 1e-12 * std::abs(want));
            LatticeDensities rho(Nk, 2000, c, L);
            rho.add_planes(0, rho.planes());
            EXPECT_NEAR(two_pi / 4 * rho.f_average([&](double x) { return N(x); }), want, 1e-6 * std::abs(want));
        }
}

}  // namespace

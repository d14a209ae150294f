// The family of models d(k) = (2 sin kx, 2 sin ky, -2 (cos kx + cos ky +
// tz cos kz - mass)): the grid roads against a second route written here
// from the formula alone (2x2 matrices over the whole grid, no symmetry
// used), the phase the lattice reports against the matrix of d, and the
// inputs that set the model.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <armadillo>
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sigma.h"
#include "channels.h"
#include "config.h"
#include "constants.h"
#include "density.h"
#include "density_plan.h"
#include "lattice.h"
#include "momentum_sum.h"
#include "phase.h"
#include "restart.h"
#include "tools.h"

namespace {

using optcond::two_pi;
using cx = std::complex<double>;

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

// A 2x2 complex matrix [[a, b], [c, d]].
struct M2 {
    cx a, b, c, d;
};
M2 operator*(const M2& x, const M2& y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}
M2 inverse(const M2& m)
{
    const cx det = m.a * m.d - m.b * m.c;
    return {m.d / det, -m.b / det, -m.c / det, m.a / det};
}
M2 pauli(double x, double y, double z) { return {z, cx(x, -y), cx(x, y), -z}; }
double re_trace(const M2& m) { return (m.a + m.d).real(); }

struct Model {
    double mass, tz;
    M2 H(double kx, double ky, double kz) const
    {
        return pauli(2 * std::sin(kx), 2 * std::sin(ky),
                     -2 * (std::cos(kx) + std::cos(ky) + tz * std::cos(kz) - mass));
    }
    // dH/dk_c: sigma_zz's 2 tz sin kz s_z, sigma_xx's 2 cos kx s_x + 2 sin kx s_z.
    M2 v(bool zz, double kx, double kz) const
    {
        return zz ? pauli(0, 0, 2 * tz * std::sin(kz)) : pauli(2 * std::cos(kx), 0, 2 * std::sin(kx));
    }
};

// A(z) = i (G - G^dagger), G = (z - H)^-1.
M2 spectral(cx z, const M2& H)
{
    const M2 G = inverse(M2{z - H.a, -H.b, -H.c, z - H.d});
    const cx i(0, 1);
    return {i * (G.a - std::conj(G.a)), i * (G.b - std::conj(G.c)), i * (G.c - std::conj(G.b)),
            i * (G.d - std::conj(G.d))};
}

struct Parts {
    double total = 0, intra = 0, inter = 0;
};

// T = Re sum_k Tr[v A(z_e) v A(z_ew)] / (4 pi Nk^3) over the whole grid, and
// its parts between the bands' projectors P_s = (1 + s d.s/|d|)/2.
Parts matrix_sum(const Model& M, bool zz, int Nk, cx z_e, cx z_ew)
{
    const d_vector K = linspace(0, two_pi, Nk, false);
    Parts p;
    for (double kx : K)
        for (double ky : K)
            for (double kz : K) {
                const M2 H = M.H(kx, ky, kz), v = M.v(zz, kx, kz);
                const M2 Ae = spectral(z_e, H), Aw = spectral(z_ew, H);
                const double r = std::sqrt(std::norm(H.a) + std::norm(H.c));
                const M2 P[2] = {{0.5 + 0.5 * H.a / r, 0.5 * H.b / r, 0.5 * H.c / r, 0.5 + 0.5 * H.d / r},
                                 {0.5 - 0.5 * H.a / r, -0.5 * H.b / r, -0.5 * H.c / r, 0.5 - 0.5 * H.d / r}};
                p.total += re_trace(v * Ae * v * Aw);
                for (int s = 0; s < 2; ++s)
                    for (int t = 0; t < 2; ++t) {
                        const double x = re_trace(v * (P[s] * Ae * P[s]) * v * (P[t] * Aw * P[t]));
                        (s == t ? p.intra : p.inter) += x;
                    }
            }
    const double n = optcond::four_pi * Nk * static_cast<double>(Nk) * Nk;
    p.total /= n;
    p.intra /= n;
    p.inter /= n;
    return p;
}

// A self-energy with a real shift and a width that vary over the energies.
Sigma self_energy_table()
{
    Sigma S;
    d_vector f;
    cd_vector v;
    for (int i = 0; i <= 40; ++i) {
        const double x = -4 + 0.2 * i;
        f.push_back(x);
        v.push_back(cx(0.05 * x - 0.02, -0.04 - 0.01 * x * x));
    }
    S.mod_values(f, v);
    return S;
}

// The direct and density roads at mass 0.5, tz 0.7 on grids of two blocks of
// the kernel's in-plane table (more than 1024 points kx <= ky), Nk even
// (where mass 0 would pair the kz planes) and odd, free and interacting,
// both components and the band parts: each value the whole grid's matrix
// sum to 1e-10 (the density road's parts to 1e-8, below).
TEST(ModelFamily, GridRoadsAreTheWholeGridsMatrixSum)
{
    const Model M{0.5, 0.7};
    const Lattice L(M.mass, M.tz);
    ASSERT_FALSE(L.pairs_kz_planes());
    const Sigma table = self_energy_table();
    const double mu = 0.3, eta = 0.1, w = 0.7;
    const d_vector energies = {-0.9, 0.2};
    const Channels channels = Channels::of_run(true);
    const auto& world = one_process();
    for (int Nk : {90, 89}) {
        const d_vector K = linspace(0, two_pi, Nk, false);
        ASSERT_GT((Nk / 2 + 1) * (Nk / 2 + 2) / 2, 1024);
        for (bool interacting : {false, true})
            for (Component c : {Component::zz, Component::xx}) {
                const bool zz = c == Component::zz;
                SCOPED_TRACE("Nk " + std::to_string(Nk) + (interacting ? " interacting" : " free") +
                             (zz ? " zz" : " xx"));
                const model m{10.0, mu, eta, interacting, L};
                std::vector<Parts> want;
                for (double e : energies) {
                    const cx S_e = interacting ? cx(table.at(e)) : 0.0;
                    const cx S_ew = interacting ? cx(table.at(e + w)) : 0.0;
                    want.push_back(matrix_sum(M, zz, Nk, cx(e + mu, eta) - S_e, cx(e + w + mu, eta) - S_ew));
                }
                const WindowSums direct = direct_window_sums(world, m, K, Nk, table, c, channels);
                const WindowSums sigma_only = direct_window_sums(world, m, K, Nk, table, c, Channels());
                const LatticeDensities rho = build_densities(world, Nk, nodes_for_broadening(eta, L), {}, c, L);
                const WindowSums density = density_window_sums(world, rho, m, table, channels);
                const auto none = [](std::size_t) {};
                const ChannelValues d = direct(energies, w, none), s = sigma_only(energies, w, none),
                                    n = density(energies, w, none);
                for (std::size_t i = 0; i < energies.size(); ++i) {
                    const Parts& x = want[i];
                    const double tol = 1e-10 * x.total;
                    ASSERT_GT(x.total, 0);
                    EXPECT_NEAR(x.intra + x.inter, x.total, tol);
                    EXPECT_NEAR(d.of(channel::sigma)[i], x.total, tol);
                    EXPECT_NEAR(d.of(channel::sigma_intra)[i], x.intra, tol);
                    EXPECT_NEAR(d.of(channel::sigma_inter)[i], x.inter, tol);
                    EXPECT_NEAR(n.of(channel::sigma)[i], x.total, tol);
                    // The density road's split takes b/r at the nodes: off by
                    // (h/eps)^4 at a point a few nodes from a Weyl node, as
                    // the plane kx = 0, ky = pi of an even grid holds one
                    // at |d| = 0.0066 here (26 nodes): 1e-9 of T.
                    EXPECT_NEAR(n.of(channel::sigma_intra)[i], x.intra, 100 * tol);
                    EXPECT_NEAR(n.of(channel::sigma_inter)[i], x.inter, 100 * tol);
                    EXPECT_NEAR(s.of(channel::sigma)[i], x.total, tol);
                }
            }
    }
}

// Bands +-|d| and traceless vertices: T(e, w) at mu equals T(-e - w, w) at
// -mu point by point (A(-conj z) = f0 - f1 d.s), so sigma(mu) = sigma(-mu)
// for every mass and tz, although H(k + (pi, pi, pi)) = -H(k) only at mass 0.
TEST(ModelFamily, SpectrumIsSymmetricInMu)
{
    const auto& world = one_process();
    const Sigma none;
    const int Nk = 13;
    const d_vector K = linspace(0, two_pi, Nk, false);
    const double w = 0.9;
    const d_vector e = {-1.3, -0.2, 0.4}, mirrored = {-e[0] - w, -e[1] - w, -e[2] - w};
    for (const Lattice& L : {Lattice(0.5, 0.7), Lattice(1.5, 1.0), Lattice(3.5, 1.0)})
        for (Component c : {Component::zz, Component::xx}) {
            SCOPED_TRACE("mass " + std::to_string(L.mass()) + (c == Component::zz ? " zz" : " xx"));
            const model plus{10.0, 0.3, 0.1, false, L}, minus{10.0, -0.3, 0.1, false, L};
            const auto skip = [](std::size_t) {};
            const ChannelValues a = direct_window_sums(world, plus, K, Nk, none, c)(e, w, skip);
            const ChannelValues b = direct_window_sums(world, minus, K, Nk, none, c)(mirrored, w, skip);
            for (std::size_t i = 0; i < e.size(); ++i) {
                ASSERT_GT(a.of(channel::sigma)[i], 0);
                EXPECT_NEAR(a.of(channel::sigma)[i], b.of(channel::sigma)[i], 1e-12 * a.of(channel::sigma)[i]);
            }
        }
}

// The nodes and velocities the lattice reports against d itself: |d| = 0
// there, dd/dk by differences (its diagonal the velocities, the sign of its
// determinant the chirality), and the count in each phase of tz = 1 and of
// a z-hopping 0.6.
TEST(ModelFamily, NodesAreZerosOfDWithTheirConesVelocities)
{
    const struct {
        double mass, tz;
        std::size_t nodes;
        const char* phase;
    } cases[] = {
        {0, 1, 4, "Weyl semimetal"},    {0.5, 1, 4, "Weyl semimetal"}, {0.9, 1, 4, "Weyl semimetal"},
        {1, 1, 3, "merging nodes"},     {1.5, 1, 2, "Weyl semimetal"}, {-2.5, 1, 2, "Weyl semimetal"},
        {3, 1, 1, "merging nodes"},     {3.5, 1, 0, "insulator"},      {0.3, 0.6, 4, "Weyl semimetal"},
        {0.7, 0.6, 0, "insulator"},     {1.6, 0.6, 2, "Weyl semimetal"}, {0.3, -0.6, 4, "Weyl semimetal"},
    };
    const double h = 1e-6;
    for (const auto& c : cases) {
        const Lattice L(c.mass, c.tz);
        SCOPED_TRACE("mass " + std::to_string(c.mass) + " tz " + std::to_string(c.tz));
        EXPECT_EQ(phase_name(L), c.phase);
        const std::vector<WeylNode> nodes = L.nodes();
        ASSERT_EQ(nodes.size(), c.nodes);
        EXPECT_EQ(L.has_nodes(), c.nodes > 0);
        int charge = 0;
        for (const WeylNode& n : nodes) {
            const PauliVector d = L.d(trig(n.kx, n.ky, n.kz));
            EXPECT_LT(std::abs(d.x) + std::abs(d.y) + std::abs(d.z), 1e-12);
            double J[3][3];
            for (int j = 0; j < 3; ++j) {
                double k[3] = {n.kx, n.ky, n.kz};
                k[j] += h;
                const PauliVector p = L.d(trig(k[0], k[1], k[2]));
                k[j] -= 2 * h;
                const PauliVector q = L.d(trig(k[0], k[1], k[2]));
                J[0][j] = (p.x - q.x) / (2 * h);
                J[1][j] = (p.y - q.y) / (2 * h);
                J[2][j] = (p.z - q.z) / (2 * h);
            }
            EXPECT_NEAR(std::abs(J[0][0]), n.vx, 1e-8);
            EXPECT_NEAR(std::abs(J[1][1]), n.vy, 1e-8);
            EXPECT_NEAR(std::abs(J[2][2]), n.vz, 1e-8);
            // The cone's speed along z, 2 sqrt(tz^2 - c^2) with tz cos kz0 = c.
            const double cz = c.tz * std::cos(n.kz);
            EXPECT_NEAR(n.vz, 2 * std::sqrt(std::max(0.0, c.tz * c.tz - cz * cz)), 1e-12);
            const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                               J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                               J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
            EXPECT_EQ(n.chirality, std::abs(det) < 1e-6 ? 0 : det > 0 ? 1 : -1);
            charge += n.chirality;
        }
        EXPECT_EQ(charge, 0);  // nodes come in pairs of opposite chirality
    }
    // At mass 0.5, tz 1 the nodes (0, pi) and (pi, 0) sit at cos kz = 1/2,
    // with v_z = 2 sqrt(tz^2 - mass^2) = sqrt 3.
    const std::vector<WeylNode> n = Lattice(0.5, 1).nodes();
    EXPECT_NEAR(n[0].kz, two_pi / 6, 1e-15);
    EXPECT_NEAR(n[0].vz, std::sqrt(3.0), 1e-15);
}

// The van Hove energies of lattices whose critical points lie off any
// simple grid: Newton's method on grad |d|^2 from random starts finds every
// critical value the lattice lists, and no other.
TEST(ModelFamily, VanHoveEnergiesAreTheCriticalValuesOfD)
{
    const Lattice cases[] = {Lattice(0.37, 0.83), Lattice(1.23, 1.4), Lattice(-0.6, 0.45), Lattice(3.3, 1.1)};
    for (const Lattice& L : cases) {
        SCOPED_TRACE("mass " + std::to_string(L.mass()) + " tz " + std::to_string(L.tz()));
        // F = |d|^2 / 4 = sin^2 kx + sin^2 ky + S^2, S = cos kx + cos ky + tz cos kz - mass.
        const auto grad = [&](const double* k, double* g) {
            const double Z = L.tz() * std::cos(k[2]) - L.mass(), S = std::cos(k[0]) + std::cos(k[1]) + Z;
            g[0] = -2 * std::sin(k[0]) * (std::cos(k[1]) + Z);
            g[1] = -2 * std::sin(k[1]) * (std::cos(k[0]) + Z);
            g[2] = -2 * S * L.tz() * std::sin(k[2]);
        };
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> u(0, two_pi);
        std::vector<double> found;
        for (int start = 0; start < 3000; ++start) {
            double k[3] = {u(gen), u(gen), u(gen)}, g[3];
            for (int it = 0; it < 60; ++it) {
                grad(k, g);
                double J[3][3];
                for (int j = 0; j < 3; ++j) {
                    double kp[3] = {k[0], k[1], k[2]}, km[3] = {k[0], k[1], k[2]}, gp[3], gm[3];
                    kp[j] += 1e-6;
                    km[j] -= 1e-6;
                    grad(kp, gp);
                    grad(km, gm);
                    for (int i = 0; i < 3; ++i) J[i][j] = (gp[i] - gm[i]) / 2e-6;
                }
                const arma::mat A = {{J[0][0], J[0][1], J[0][2]}, {J[1][0], J[1][1], J[1][2]}, {J[2][0], J[2][1], J[2][2]}};
                arma::vec step;
                if (!arma::solve(step, A, arma::vec{g[0], g[1], g[2]}, arma::solve_opts::no_approx)) break;
                for (int i = 0; i < 3; ++i) k[i] -= step[i];
            }
            grad(k, g);
            if (std::abs(g[0]) + std::abs(g[1]) + std::abs(g[2]) > 1e-12) continue;
            const PauliVector d = L.d(trig(k[0], k[1], k[2]));
            const double e = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (e < 1e-9) continue;  // a node
            bool known = false;
            for (double v : found) known = known || std::abs(v - e) < 1e-9;
            if (!known) found.push_back(e);
        }
        std::sort(found.begin(), found.end());
        const std::vector<double> want = L.van_hove();
        ASSERT_EQ(found.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(found[i], want[i], 1e-9);
    }
}

// The insulator's gap 2 min |d| against a fine grid's smallest |d|, and
// |d|max = 2 (2 + |tz| + |mass|) against its largest.
TEST(ModelFamily, GapAndBandTopAreTheGridsExtremes)
{
    const Lattice cases[] = {Lattice(3.5, 1), Lattice(-4.2, 1.5), Lattice(0.7, 0.6), Lattice(2.8, 0.5),
                             Lattice(1.5, 0), Lattice(0.5, 0.7)};
    const int Nk = 96;  // holds the multiples of pi/48, and the extremes of these
    const d_vector K = linspace(0, two_pi, Nk, false);
    for (const Lattice& L : cases) {
        SCOPED_TRACE("mass " + std::to_string(L.mass()) + " tz " + std::to_string(L.tz()));
        double lo = 1e300, hi = 0;
        for (double x : K)
            for (double y : K)
                for (double z : K) {
                    const PauliVector d = L.d(trig(x, y, z));
                    const double e = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    lo = std::min(lo, e);
                    hi = std::max(hi, e);
                }
        EXPECT_NEAR(hi, L.d_max(), 1e-12);
        EXPECT_DOUBLE_EQ(L.d_max(), 2 * (2 + std::abs(L.tz()) + std::abs(L.mass())));
        if (L.has_nodes()) {
            EXPECT_EQ(L.gap(), 0);
        } else {
            EXPECT_NEAR(L.gap(), 2 * lo, 1e-12);
            EXPECT_GT(L.gap(), 0);
        }
    }
}

// The record's model: its parameters and phase, the nodes or the gap.
TEST(ModelFamily, RecordSaysThePhase)
{
    const nlohmann::ordered_json weyl = model_record(Lattice::weyl());
    EXPECT_EQ(weyl["phase"], "Weyl semimetal");
    EXPECT_EQ(weyl["nodes"].size(), 4u);
    EXPECT_EQ(weyl["d_max"], 6.0);
    EXPECT_FALSE(weyl.contains("gap"));
    const nlohmann::ordered_json ins = model_record(Lattice(3.5, 1));
    EXPECT_EQ(ins["phase"], "insulator");
    EXPECT_DOUBLE_EQ(ins["gap"].get<double>(), 2.0);  // 2 |3 - 3.5| at k = 0
    EXPECT_FALSE(ins.contains("nodes"));
    const nlohmann::ordered_json lines = model_record(Lattice(0, 0));
    EXPECT_EQ(lines["phase"], "nodal lines");
    EXPECT_EQ(lines["node_lines"].size(), 2u);
}

Parameters parsed(const std::string& extra, std::string& error)
{
    std::istringstream in("emin 0\nemax 1\nNe 2\nNw 11\nNk 8\nbeta 10\neta 0.1\nmu 0\nInteraction F\n" + extra);
    Parameters p;
    error = parse_params(in, p);
    if (error.empty()) error = check_params(p);
    return p;
}

TEST(ModelFamily, KeysSetTheLatticeAndAreChecked)
{
    std::string error;
    const Parameters none = parsed("", error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(none.lattice(), Lattice::weyl());
    const Parameters set = parsed("mass 0.5\ntz -0.7\n", error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(set.lattice(), Lattice(0.5, -0.7));
    // Into the processes' comparison: the same values for "mass 0", not for 0.5.
    EXPECT_EQ(parameter_values(none), parameter_values(parsed("mass 0\ntz 1\n", error)));
    EXPECT_NE(parameter_values(none), parameter_values(parsed("mass 0.5\n", error)));
    EXPECT_NE(parameter_values(none), parameter_values(parsed("tz 0.5\n", error)));
    EXPECT_NE(parameter_values(parsed("mass 0.5\n", error)), parameter_values(parsed("tz 0.5\n", error)));

    const struct {
        const char* text;
        const char* error;  // the start of the message; "" for none
    } cases[] = {
        {"mass nan\n", "param.dat: key \"mass\" has value nan; it must be a finite number"},
        {"tz inf\n", "param.dat: key \"tz\" has value inf; it must be a finite number"},
        {"mass 1e5\n", "param.dat: key \"mass\" has value 100000; it must be within +-100"},
        {"tz -101\n", "param.dat: key \"tz\" has value -101; it must be within +-100"},
        {"tz 0\n", "param.dat: key \"tz\" has value 0; at tz 0 the bands do not disperse along z"},
        {"tz 0\nComponent xx\n", ""},
        {"mass -100\ntz 100\n", ""},
        {"mass x\n", "param.dat: key \"mass\" has value \"x\", which is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        parsed(c.text, error);
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
        EXPECT_EQ(error.empty(), *c.error == 0);
    }
}

// A restart compares the keys as written, the model's absent ones as their
// defaults: "mass 0" continues a run that had no mass, "mass 0.5" does not.
TEST(ModelFamily, RestartSeesAChangedModel)
{
    const auto inputs = [](std::map<std::string, std::string> keys) {
        keys["Nk"] = "8";
        return run_inputs(keys, "direct", nullptr);
    };
    EXPECT_EQ(input_differences(inputs({}), inputs({{"mass", "0"}, {"tz", "1.0"}})), "");
    EXPECT_EQ(input_differences(inputs({}), inputs({{"mass", "0.5"}})), "key mass was absent, is now \"0.5\"");
    EXPECT_EQ(input_differences(inputs({{"tz", "0.6"}}), inputs({})), "key tz was \"0.6\", is now absent");
    EXPECT_EQ(input_differences(inputs({{"tz", "0.6"}}), inputs({{"tz", "0.60"}})), "");
}

}  // namespace

// The continuum road's packed eps-sums against the same sums point by
// point: lane l of a pack takes the points 8 m + l, each lane's terms are
// added in order, the lanes folded in one fixed order, so the packed sums
// are these bits exactly, whatever the vectors' width and however the
// lanes of a vector fall into the densities' cells.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "continuum.h"
#include "continuum_density.h"
#include "kubo.h"

namespace {

const ContinuumDensities& densities(Component c)
{
    static boost::mpi::environment env;  // this process alone
    static const ContinuumDensities zz = build_continuum_densities(boost::mpi::communicator(), 64);
    static const ContinuumDensities xx = build_continuum_densities(boost::mpi::communicator(), 64, {}, Component::xx);
    return c == Component::xx ? xx : zz;
}

// The lanes in simd.h's one order.
double fold8(const double* t) { return ((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7])); }

// {total, intra, inter} lane by lane: the whole packs, then the rest (the
// padding's points weigh 0 at eps 0, where both densities vanish).
void lane_sums(const ContinuumDensities& D, const Resolvents& z, const std::vector<double>& eps,
               const std::vector<double>& w, double* out)
{
    const kubo::Point p = kubo::point(z);
    const std::size_t n = eps.size(), whole = n / 8 * 8;
    double packs[2][3][8] = {};
    for (std::size_t k = 0; k < n; ++k) {
        double(&lane)[3][8] = packs[k < whole ? 0 : 1];
        const double e = eps[k], r = e * e;
        double ra, rb;
        D.at(e, ra, rb);
        const int l = static_cast<int>(k % 8);
        kubo::add(lane[0][l], p, r, kubo::at_eps(e), ra, rb, w[k]);
        kubo::add_parts(lane[1][l], lane[2][l], p, r, kubo::at_eps(e), ra, kubo::over_r(rb, r), w[k]);
    }
    for (int j = 0; j < 3; ++j) out[j] = fold8(packs[0][j]) + fold8(packs[1][j]);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The points of eps_integral's panels for z.
void panel_points(const ContinuumDensities& D, const Resolvents& z, std::vector<double>& x, std::vector<double>& w)
{
    const std::vector<double> e =
        continuum::panel_edges(z, D.breakpoints(), 1, D.switch_over(), D.cell_width(), D.log_points());
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        const double mid = 0.5 * (e[i] + e[i + 1]), half = 0.5 * (e[i + 1] - e[i]);
        const bool s = continuum::short_panel(e[i], e[i + 1], D.cell_width(), z);
        const double* gx = s ? continuum::short_nodes().data() : continuum::gl_nodes().data();
        const double* gw = s ? continuum::short_weights().data() : continuum::gl_weights().data();
        for (int k = 0; k < (s ? continuum::short_rule_points : continuum::points_per_panel); ++k) {
            x.push_back(mid + half * gx[k]);
            w.push_back(half * gw[k]);
        }
    }
}

// Peaks in the exact part, in the mesh part, beside the line energy 2
// (cells with logarithms) and below the band top (cells with its root);
// the panels' points as eps_integral lays them out, the same shifted by
// three (packs across panels), and points scattered over the cells with
// some outside [0, 6), n not a multiple of 8.
TEST(ContinuumKernel, PackedSumsAreTheLaneByLaneSumsBitForBit)
{
    const Resolvents zs[] = {{0.3, 1e-4, 0.6, 1e-4}, {-1.1, 0.02, 3.4, 0.03}, {2.01, 5e-3, -1.99, 5e-3},
                             {5.93, 0.01, 5.7, 0.04}};
    for (const Component c : {Component::zz, Component::xx}) {
        const ContinuumDensities& D = densities(c);
        for (const Resolvents& z : zs) {
            std::vector<double> x, w;
            panel_points(D, z, x, w);
            std::vector<std::pair<std::string, std::pair<std::vector<double>, std::vector<double>>>> layouts;
            layouts.push_back({"panels", {x, w}});
            layouts.push_back({"panels shifted", {std::vector<double>(x.begin() + 3, x.end()),
                                                  std::vector<double>(w.begin() + 3, w.end())}});
            std::vector<double> sx, sw;
            for (int k = 0; k < 203; ++k) {
                sx.push_back(k % 50 == 7 ? 6.0 + 0.01 * k - 1.5 * (k % 2) : 6.2 * std::fmod(0.6180339887 * k, 1.0) - 0.1);
                sw.push_back(0.01 * (1 + k % 5));
            }
            layouts.push_back({"scattered", {sx, sw}});
            for (const auto& [name, points] : layouts) {
                SCOPED_TRACE(std::string(c == Component::xx ? "xx " : "zz ") + name + ", pe " + std::to_string(z.pe));
                const auto& [eps, wt] = points;
                double want[3], total[3], parts[3];
                lane_sums(D, z, eps, wt, want);
                continuum::point_sums(D.cells(), z, eps.data(), wt.data(), eps.size(), false, total);
                continuum::point_sums(D.cells(), z, eps.data(), wt.data(), eps.size(), true, parts);
                ASSERT_TRUE(std::isfinite(want[0]) && want[0] != 0);
                EXPECT_TRUE(same_bits(total[0], want[0])) << total[0] << " " << want[0];
                for (int j = 0; j < 3; ++j) EXPECT_TRUE(same_bits(parts[j], want[j])) << j << ": " << parts[j] << " " << want[j];
            }
        }
    }
}

}  // namespace

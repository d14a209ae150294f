// The continuum road: the momentum-summed Kubo trace of the infinite lattice.
//
// With zeta = omega + mu + i eta - Sigma = p + i q at the energies e and e + w,
// the closed form of the trace (trace.cpp) depends on the momentum only
// through r = |d|^2 and the weights a_k = sin^2 kz, b_k = sin^2 kz (d_z^2 -
// d_xy^2). Averaged over the zone instead of summed over a grid,
//
//   T(e, w) = 1/(4 pi) 32 q_e q_w  int_0^6 d eps [rho_a(eps) F_a(eps) + rho_b(eps) F_b(eps)],
//   F_a = (|zeta_e|^2 + eps^2)(|zeta_w|^2 + eps^2) / (|D_e|^2 |D_w|^2),
//   F_b = 4 p_e p_w / (|D_e|^2 |D_w|^2),
//   |D|^2 = ((p - eps)^2 + q^2) ((p + eps)^2 + q^2),
//
// with rho_a, rho_b the densities of the infinite lattice per unit zone
// volume (continuum_density.h). They are smooth functions of eps, so the
// broadening enters only through the eps-integral, whose integrand peaks at
// eps = |p_e| and |p_w| with widths q_e and q_w. Gauss-Legendre panels
// graded geometrically towards each peak (edges at |p| +- q 2^j) integrate
// each peak to full precision with a number of points that grows only as
// log(1/q): the cost of an energy point does not grow as the broadening
// shrinks, and no momentum grid has to resolve it.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <utility>

#include "Model.h"
#include "Sigma.h"
#include "component.h"
#include "continuum_density.h"
#include "fermi.h"
#include "kubo.h"
#include "momentum_sum.h"
#include "types.h"

namespace continuum {

// Edges of the eps panels of one energy point: 0, 6, a fixed grid of
// `coarse` steps, the densities' own breakpoints graded towards each (the
// van Hove energies carry square-root kinks and logarithms), the geometric
// grading |p| +- q 2^j, j = 0, 1, ... towards both peaks, until it meets the
// coarse grid, and every cell edge of the densities' mesh part (from `cells_from`
// in steps of `cell`; none when cell is 0). The mesh part is a polynomial
// per cell whose neighbours differ by the mesh's own error: a panel across
// a cell edge would integrate that step as noise of T in e (1e-5 of T seen
// at eta 0.4), which no energy integral can converge through. Sorted,
// duplicates removed; `refine` > 1 splits every panel into that many equal
// parts (for the error estimate).
constexpr double eps_max = ContinuumDensities::eps_top;  // |d| <= 6 on the densities' lattice
constexpr double coarse = 0.25;
constexpr int points_per_panel = 8;
// A whole cell further than this from both peaks takes the short rule:
// its polynomial times F, smooth on the cell at that distance, is exact to
// (cell / 2 d)^8 with four points.
constexpr double short_rule_distance = 0.16;
constexpr int short_rule_points = 4;

// `log_points` (breakpoints where the densities are logarithmic) have their
// two panels split geometrically towards them.
std::vector<double> panel_edges(const Resolvents& z, const std::vector<double>& density_breaks,
                                int refine = 1, double cells_from = eps_max, double cell = 0,
                                const std::vector<double>& log_points = {});
// The same into e (its storage reused: no allocation per energy point).
void panel_edges(std::vector<double>& e, const Resolvents& z, const std::vector<double>& density_breaks,
                 int refine = 1, double cells_from = eps_max, double cell = 0,
                 const std::vector<double>& log_points = {});

// The densities' logarithmic breakpoints, none for a density without
// log_points().
template <class Density, class = void>
struct has_log_points : std::false_type {};
template <class Density>
struct has_log_points<Density, std::void_t<decltype(std::declval<const Density&>().log_points())>>
    : std::true_type {};
template <class Density>
const std::vector<double>& log_points_of(const Density& rho)
{
    if constexpr (has_log_points<Density>::value) {
        return rho.log_points();
    } else {
        static const std::vector<double> none;
        return none;
    }
}

// The energies [lo, hi) a density may be nonzero on (support()), the whole
// axis for one without: panels outside are not summed.
template <class Density, class = void>
struct has_support : std::false_type {};
template <class Density>
struct has_support<Density, std::void_t<decltype(std::declval<const Density&>().support())>>
    : std::true_type {};

// Keeps the panels of `edges` that overlap [lo, hi), which are panel edges.
inline std::vector<double> panels_within(std::vector<double> edges, double lo, double hi)
{
    std::size_t first = 0, last = edges.size();
    while (first + 1 < edges.size() && edges[first + 1] <= lo) ++first;
    while (last > first + 1 && edges[last - 2] >= hi) --last;
    return std::vector<double>(edges.begin() + first, edges.begin() + last);
}

// Gauss-Legendre nodes and weights of points_per_panel points on [-1, 1],
// and of short_rule_points.
const std::array<double, points_per_panel>& gl_nodes();
const std::array<double, points_per_panel>& gl_weights();
const std::array<double, short_rule_points>& short_nodes();
const std::array<double, short_rule_points>& short_weights();

// Whether the panel [a, b] is a whole cell far enough from both peaks for
// the short rule.
inline bool short_panel(double a, double b, double cell, const Resolvents& z)
{
    if (cell <= 0 || std::abs((b - a) - cell) > 1e-3 * cell) return false;
    const double d = std::min({std::abs(std::abs(z.pe) - 0.5 * (a + b)),
                               std::abs(std::abs(z.pw) - 0.5 * (a + b))}) - 0.5 * (b - a);
    return d > short_rule_distance;
}

// sum_k w_k [rho_a F_a + rho_b F_b](eps_k) over n points of the densities'
// cells (at() evaluated in vectors of the machine's width, the lanes added
// in a fixed order: the same bits on every machine), and with `parts` the
// sums of the band parts' integrands, without their prefactors:
// out = {total, intra, inter}.
void point_sums(const ContinuumDensities::Cells& rho, const Resolvents& z, const double* eps,
                const double* w, std::size_t n, bool parts, double* out);

// The eps-integral of T(e, w), and with `Parts` its band parts (component.h):
//   T_intra = 16 q_e q_w / (4 pi) int d eps (rho_a + rho_b/eps^2)(E + 4 p_e p_w eps^2) / (|D_e|^2 |D_w|^2),
//   T_inter = the same with both signs turned,  E = (|zeta_e|^2 + eps^2)(|zeta_w|^2 + eps^2),
// on the same panels: no other density is needed (rho_b/eps^2 ~ eps^2).
template <bool Parts, class Density>
BandParts eps_integral(const Density& rho, const Resolvents& z, int refine)
{
    const double qe = z.qe, qw = z.qw;
    const double cell = rho.cell_width();
    thread_local std::vector<double> edge_store;
    std::vector<double>& edges = edge_store;
    panel_edges(edges, z, rho.breakpoints(), refine, rho.switch_over(), cell, log_points_of(rho));
    if constexpr (has_support<Density>::value) {
        const auto [lo, hi] = rho.support();
        if (lo > 0 || hi < eps_max) edges = panels_within(edges, lo, hi);
    }
    double sum = 0, intra = 0, inter = 0;
    if constexpr (std::is_same_v<Density, ContinuumDensities>) {
        // The points and weights of every panel, then their sum in vectors
        // (through plain pointers: a thread_local's every access may go
        // through its initialisation check).
        thread_local std::vector<double> at_store, weight_store;
        at_store.resize(points_per_panel * edges.size());
        weight_store.resize(at_store.size());
        double* __restrict const at = at_store.data();
        double* __restrict const weight = weight_store.data();
        const double* const edge = edges.data();
        const std::size_t panels = edges.size() - 1;
        const std::array<double, points_per_panel> gx = gl_nodes(), gw = gl_weights();
        const std::array<double, short_rule_points> sx = short_nodes(), sw = short_weights();
        std::size_t m = 0;
        for (std::size_t i = 0; i < panels; ++i) {
            const double mid = 0.5 * (edge[i] + edge[i + 1]), half = 0.5 * (edge[i + 1] - edge[i]);
            if (short_panel(edge[i], edge[i + 1], cell, z)) {
                for (int k = 0; k < short_rule_points; ++k) {
                    at[m + k] = mid + half * sx[k];
                    weight[m + k] = half * sw[k];
                }
                m += short_rule_points;
            } else {
                for (int k = 0; k < points_per_panel; ++k) {
                    at[m + k] = mid + half * gx[k];
                    weight[m + k] = half * gw[k];
                }
                m += points_per_panel;
            }
        }
        double out[3];
        point_sums(rho.cells(), z, at, weight, m, Parts, out);
        return {32 * qe * qw * out[0] / (4 * M_PI), 16 * qe * qw * out[1] / (4 * M_PI),
                16 * qe * qw * out[2] / (4 * M_PI)};
    }
    const kubo::Point p = kubo::point(z);
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double mid = 0.5 * (edges[i] + edges[i + 1]), half = 0.5 * (edges[i + 1] - edges[i]);
        const bool short_rule = short_panel(edges[i], edges[i + 1], cell, z);
        const double* x = short_rule ? short_nodes().data() : gl_nodes().data();
        const double* wt = short_rule ? short_weights().data() : gl_weights().data();
        const int n = short_rule ? short_rule_points : points_per_panel;
        double panel = 0, p_intra = 0, p_inter = 0;
        for (int k = 0; k < n; ++k) {
            const double eps = mid + half * x[k], r = eps * eps;
            double ra, rb;
            rho.at(eps, ra, rb);
            kubo::add(panel, p, r, kubo::at_eps(eps), ra, rb, wt[k]);
            if constexpr (Parts)
                kubo::add_parts(p_intra, p_inter, p, r, kubo::at_eps(eps), ra, kubo::over_r(rb, r), wt[k]);
        }
        sum += half * panel;
        if constexpr (Parts) {
            intra += half * p_intra;
            inter += half * p_inter;
        }
    }
    return {32 * qe * qw * sum / (4 * M_PI), 16 * qe * qw * intra / (4 * M_PI),
            16 * qe * qw * inter / (4 * M_PI)};
}

// T(e, w) for the resolvents z against any density with
// at(eps, rho_a, rho_b) and breakpoints() (ContinuumDensities, or a model
// density in the tests). Normalised like the grid roads' T.
template <class Density>
double trace(const Density& rho, const Resolvents& z, int refine = 1)
{
    return eps_integral<false>(rho, z, refine).total;
}

// trace() with its band parts, in the same pass: the total is trace()'s to
// rounding (the compiler may contract the shared terms otherwise).
template <class Density>
BandParts trace_parts(const Density& rho, const Resolvents& z)
{
    return eps_integral<true>(rho, z, 1);
}

// Estimated error of trace(): twice its distance from the same sum with
// every panel halved (the finer sum is far more accurate near the poles,
// and near a square-root kink of the densities still a third as far off),
// plus the rounding of some hundreds of terms.
template <class Density>
double trace_error(const Density& rho, const Resolvents& z)
{
    const double T = trace(rho, z, 1);
    return 2 * std::abs(trace(rho, z, 2) - T) + 1e-13 * std::abs(T);
}

[[noreturn]] void throw_not_finite(double e, double w);

// The free clean limit eta -> 0 (the continuum road at eta 0, free
// electrons). The spectral matrix becomes 2 pi sum_s P_s delta(omega + mu -
// s eps) with the band projectors P_s = (1 + s d.sigma/eps)/2, and
//   Tr[v P_s v P_s'] = 4 sin^2 kz (d_z^2/r) = 2 (a + b/r)         (s = s'),
//                      4 sin^2 kz (d_xy^2/r) = 2 (a - b/r)        (s != s').
// Interband (s != s'), the two delta functions meet at eps = |w|/2:
//   sigma_0(w) = pi g(-mu - w/2, w) [rho_a - rho_b / eps^2]_(eps = |w|/2),
// with sigma_0(0) = 0 (rho_a ~ eps^2). Intraband (s = s'), they meet only
// at w = 0: D delta(w) with the Drude weight
//   D = 2 pi int_0^6 d eps [rho_a + rho_b/eps^2] (f(eps - mu) + f(-eps - mu)),
//   f(x) = beta / (4 cosh^2(beta x / 2)) = -dnF/dx,
// so that the intraband part's integral over w > 0 is D/2.
template <class Density>
double clean_interband(const Density& rho, double beta, double mu, double w)
{
    const double eps = 0.5 * std::abs(w);
    if (eps == 0 || eps >= eps_max) return 0;
    double ra, rb;
    rho.at(eps, ra, rb);
    return M_PI * thermal::weight(beta, -mu - 0.5 * w, w) * (ra - rb / (eps * eps));
}

template <class Density>
double drude_weight(const Density& rho, double beta, double mu)
{
    // The thermal peak at eps = |mu|, of width 1/beta, graded like a
    // spectral peak of that width.
    const std::vector<double> edges = panel_edges({mu, 1 / beta, mu, 1 / beta}, rho.breakpoints(), 1,
                                                  rho.switch_over(), rho.cell_width(), log_points_of(rho));
    const auto& x = gl_nodes();
    const auto& wt = gl_weights();
    double sum = 0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double mid = 0.5 * (edges[i] + edges[i + 1]), half = 0.5 * (edges[i + 1] - edges[i]);
        for (int k = 0; k < points_per_panel; ++k) {
            const double eps = mid + half * x[k];
            double ra, rb;
            rho.at(eps, ra, rb);
            const double f = thermal::weight(beta, eps - mu, 0) + thermal::weight(beta, -eps - mu, 0);
            sum += half * wt[k] * (ra + rb / (eps * eps)) * f;
        }
    }
    return 2 * M_PI * sum;
}

// The continuum T at (e, w) for the model m, with Sigma(e) and Sigma(e + w)
// looked up in an interacting run; a value that is not finite (a NaN
// self-energy) throws std::runtime_error naming e and w.
template <class Density>
double trace_at(const Density& rho, const model& m, const Sigma& self_energy, double e, double w)
{
    const Resolvents z = point_resolvents(m, self_energy, e, w);
    const double T = trace(rho, z);
    if (!std::isfinite(T)) throw_not_finite(e, w);
    return T;
}
}  // namespace continuum

// T(e_i, w) at every energy of a window on the continuum road: the energies
// shared out by rank and thread as on the density road, each found by one
// process, so that the values do not depend on the process or thread count.
// `rho`, `m` and `self_energy` must outlive the callable.
// The band parts among the `channels` take the densities' split.
template <class Density>
WindowSums continuum_window_sums(const boost::mpi::communicator& world, const Density& rho,
                                 const model& m, const Sigma& self_energy,
                                 const Channels& channels = Channels())
{
    if (TraceChannels(channels, "the continuum road").split())
        return shared_energy_parts(world, channels, [&rho, &m, &self_energy](double e, double w) {
            const Resolvents z = point_resolvents(m, self_energy, e, w);
            const BandParts T = continuum::trace_parts(rho, z);
            if (!std::isfinite(T.total + T.intra + T.inter)) continuum::throw_not_finite(e, w);
            return T;
        });
    return shared_energy_sums(world, [&rho, &m, &self_energy](double e, double w) {
        return continuum::trace_at(rho, m, self_energy, e, w);
    });
}

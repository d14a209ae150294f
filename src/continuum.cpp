#include "continuum.h"


#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "gauss_legendre.h"
#include "kubo.h"
#include "simd.h"

namespace continuum {

namespace {

// Levels of the grading towards a density breakpoint: coarse 2^-j, j = 1..6,
// so that a square-root kink sits in panels down to 0.004 wide.
constexpr int kink_levels = 6;
// Levels of the grading of the two panels at a logarithm, with a peak near
// it and without: the innermost 2^-10 or 2^-4 of its neighbour.
constexpr int log_levels = 10, far_log_levels = 4;

}  // namespace

const std::array<double, points_per_panel>& gl_nodes() { return gauss_legendre::rule<points_per_panel>().x; }
const std::array<double, points_per_panel>& gl_weights() { return gauss_legendre::rule<points_per_panel>().w; }
const std::array<double, short_rule_points>& short_nodes() { return gauss_legendre::rule<short_rule_points>().x; }
const std::array<double, short_rule_points>& short_weights() { return gauss_legendre::rule<short_rule_points>().w; }

std::vector<double> panel_edges(const Resolvents& z, const std::vector<double>& density_breaks,
                                int refine, double cells_from, double cell, const std::vector<double>& log_points)
{
    std::vector<double> e;
    e.reserve(160);
    for (double x = 0; x < eps_max; x += coarse) e.push_back(x);
    e.push_back(eps_max);
    for (const double b : density_breaks) {
        e.push_back(b);
        for (int j = 1; j <= kink_levels; ++j) {
            const double d = coarse * std::ldexp(1.0, -j);
            e.push_back(b - d);
            e.push_back(b + d);
        }
    }
    const std::pair<double, double> peaks[] = {{std::abs(z.pe), z.qe}, {std::abs(z.pw), z.qw}};
    for (const auto& [c, q] : peaks) {
        if (!(q > 0) || !std::isfinite(c)) continue;
        // The peak's panels reach out to the coarse grid; beyond eps_max +
        // coarse nothing of them is inside the range.
        if (c - eps_max > coarse) continue;
        e.push_back(c);
        for (double d = q; d < coarse; d *= 2) {
            e.push_back(c - d);
            e.push_back(c + d);
        }
    }
    for (double& x : e) x = std::clamp(x, 0.0, eps_max);
    std::sort(e.begin(), e.end());
    if (cell > 0 && cells_from < eps_max) {
        // Merged in, not sorted in: some hundreds of edges, already in order,
        // made once per thread for the run's one density (not at every
        // energy point).
        thread_local double made_from = -1, made_cell = 0;
        thread_local std::vector<double> cells;
        if (made_from != cells_from || made_cell != cell) {
            const long n = std::lround((eps_max - cells_from) / cell);
            cells.assign(static_cast<std::size_t>(n) + 1, 0.0);
            for (long k = 0; k <= n; ++k)
                cells[k] = k == n ? eps_max : cells_from + cell * static_cast<double>(k);
            made_from = cells_from;
            made_cell = cell;
        }
        std::vector<double> all(e.size() + cells.size());
        std::merge(e.begin(), e.end(), cells.begin(), cells.end(), all.begin());
        e.swap(all);
    }
    e.erase(std::unique(e.begin(), e.end()), e.end());
    for (const double b : log_points) {
        // A logarithm at a panel's end costs Gauss-Legendre ~ 1e-3 of that
        // panel: the two panels at b are split geometrically towards it,
        // log_levels times with a peak near b, far_log_levels otherwise
        // (where the panel's share of T is smaller).
        bool near = false;
        for (const auto& [c, q] : peaks) near = near || (q > 0 && std::abs(c - b) < 4 * coarse);
        const int levels = near ? log_levels : far_log_levels;
        // Edges within rounding of b (a cell edge summed up to it) go: they
        // would leave the logarithm at the end of an ungraded panel.
        const double tiny = 1e-9 * b;
        auto at = std::lower_bound(e.begin(), e.end(), b);
        if (at == e.end() || *at != b || at == e.begin()) continue;
        if (b - *(at - 1) < tiny) at = e.erase(at - 1);
        if (at + 1 != e.end() && *(at + 1) - b < tiny) e.erase(at + 1);
        if (at == e.begin() || at + 1 == e.end()) continue;
        const double below = b - *(at - 1), above = *(at + 1) - b;
        std::array<double, log_levels> lo, hi;  // ascending each
        for (int j = 0; j < levels; ++j) {
            lo[j] = b - std::ldexp(below, -1 - j);
            hi[j] = b + std::ldexp(above, j - levels);
        }
        const std::size_t pos = static_cast<std::size_t>(at - e.begin());
        e.insert(e.begin() + pos + 1, hi.begin(), hi.begin() + levels);
        e.insert(e.begin() + pos, lo.begin(), lo.begin() + levels);
    }
    if (refine > 1) {
        std::vector<double> fine;
        fine.reserve(e.size() * refine);
        for (std::size_t i = 0; i + 1 < e.size(); ++i)
            for (int k = 0; k < refine; ++k) fine.push_back(e[i] + (e[i + 1] - e[i]) * k / refine);
        fine.push_back(e.back());
        return fine;
    }
    return e;
}

namespace {

using simd::v8d;

// The integer vector of as many lanes as V.
typedef long v2l __attribute__((vector_size(16)));
typedef long v4l __attribute__((vector_size(32)));
typedef long v8l __attribute__((vector_size(64)));
template <class V>
using Lanes = std::conditional_t<sizeof(V) == 16, v2l, std::conditional_t<sizeof(V) == 32, v4l, v8l>>;

// point_sums over n points (a multiple of 8) in vectors V: lane l of the
// accumulators takes the points 8 m + l.
template <bool Parts, class V>
OPTCOND_BODY void points_body(const ContinuumDensities::Cells& rho, const Resolvents& z, const double* eps,
                              const double* w, std::size_t n, double* out)
{
    constexpr int W = sizeof(V) / sizeof(double), packs = 8 / W;
    constexpr int K = ContinuumDensities::coefs_per_cell;
    const kubo::Point p = kubo::point(z);
    V sum[packs] = {}, intra[packs] = {}, inter[packs] = {};
    for (std::size_t i = 0; i < n; i += 8)
        for (int g = 0; g < packs; ++g) {
            V e, wt;
            simd::load(e, eps + i + W * g);
            simd::load(wt, w + i + W * g);
            const V x = e * rho.inv_h;
            // ContinuumDensities::at in vectors.
            using I = Lanes<V>;
            const I in = (e >= 0) & (e < ContinuumDensities::eps_top);
            I cell = __builtin_convertvector(x, I);
            cell = in ? cell : I{};
            cell = cell >= rho.cells ? I{} + (rho.cells - 1) : cell;
            const V t = in ? x - __builtin_convertvector(cell, V) : V{};
            const V inside = in ? V{} + 1 : V{};
            const I exact = cell < rho.exact_cells;
            // The panels lie within a cell, four or eight points each: the
            // lanes share one or two cells' coefficients, loaded once.
            const auto same = [&](int from, int to) {
                for (int l = from + 1; l < to; ++l)
                    if (cell[l] != cell[from]) return false;
                return true;
            };
            V c[K]{};  // every lane is set below; the braces quiet a false -Wmaybe-uninitialized
            const double* lo = rho.coef + static_cast<std::size_t>(cell[0]) * K;
            const double* hi = rho.coef + static_cast<std::size_t>(cell[W - 1]) * K;
            if (same(0, W)) {
                for (int k = 0; k < K; ++k) c[k] = V{} + lo[k];
            } else if (W == 8 && same(0, 4) && same(4, 8)) {
                for (int k = 0; k < K; ++k)
                    for (int l = 0; l < W; ++l) c[k][l] = l < 4 ? lo[k] : hi[k];
            } else {
                for (int l = 0; l < W; ++l) {
                    const double* coef = rho.coef + static_cast<std::size_t>(cell[l]) * K;
                    for (int k = 0; k < K; ++k) c[k][l] = coef[k];
                }
            }
            V pa = c[5], pb = c[11];
            for (int k = 4; k >= 0; --k) {
                pa = pa * t + c[k];
                pb = pb * t + c[6 + k];
            }
            const V r = e * e;
            // Below the switch-over the cells hold rho/eps^2 and rho_b/eps^4.
            V ra = inside * (exact ? pa * r : pa);
            V rb = inside * (exact ? pb * (r * r) : pb);
            if (rho.singular) {  // the logarithms beside a line energy and the top's root, lane by lane
                for (int l = 0; l < W; ++l)
                    if (rho.singular[cell[l]] == ContinuumDensities::below_top) {
                        const double f = ContinuumDensities::top_factor(e[l], rho.inv_h);
                        ra[l] *= f;
                        rb[l] *= f;
                    } else if (rho.singular[cell[l]] == ContinuumDensities::beside_line) {
                        double a = ra[l], b = rb[l];
                        ContinuumDensities::add_logs(rho.logs + static_cast<std::size_t>(cell[l]) *
                                                                    ContinuumDensities::logs_per_cell,
                                                     e[l], rho.inv_h, a, b);
                        ra[l] = a;
                        rb[l] = b;
                    }
            }
            kubo::add(sum[g], p, r, kubo::at_eps(e), ra, rb, wt);
            if constexpr (Parts) {
                V c;
                kubo::over_r(c, rb, r);
                kubo::add_parts(intra[g], inter[g], p, r, kubo::at_eps(e), ra, c, wt);
            }
        }
    out[0] = simd::fold(sum);
    out[1] = Parts ? simd::fold(intra) : 0;
    out[2] = Parts ? simd::fold(inter) : 0;
}

using PointSums = void (*)(const ContinuumDensities::Cells&, const Resolvents&, const double*, const double*,
                           std::size_t, double*);

#define OPTCOND_POINT_PARAMETERS                                                                   \
    (const ContinuumDensities::Cells& rho, const Resolvents& z, const double* e, const double* w, \
     std::size_t n, double* out)
OPTCOND_VERSIONS(void, totals, OPTCOND_POINT_PARAMETERS, points_body<false, V>(rho, z, e, w, n, out))
OPTCOND_VERSIONS(void, parts, OPTCOND_POINT_PARAMETERS, points_body<true, V>(rho, z, e, w, n, out))
#undef OPTCOND_POINT_PARAMETERS

}  // namespace

void point_sums(const ContinuumDensities::Cells& rho, const Resolvents& z, const double* eps,
                const double* w, std::size_t n, bool parts, double* out)
{
    static const PointSums totals = OPTCOND_PICK(totals);
    static const PointSums with_parts = OPTCOND_PICK(parts);
    // Whole packs of 8, the rest padded with points of weight 0 at eps 0
    // (where both densities vanish).
    const std::size_t whole = n / 8 * 8;
    double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    (parts ? with_parts : totals)(rho, z, eps, w, whole, a);
    if (whole < n) {
        double e8[8] = {}, w8[8] = {};
        std::copy(eps + whole, eps + n, e8);
        std::copy(w + whole, w + n, w8);
        (parts ? with_parts : totals)(rho, z, e8, w8, 8, b);
    }
    for (int k = 0; k < 3; ++k) out[k] = a[k] + b[k];
}

void throw_not_finite(double e, double w)
{
    std::ostringstream msg;
    msg << "continuum: the momentum average at e = " << e << ", w = " << w << " is not finite";
    throw std::runtime_error(msg.str());
}

}  // namespace continuum


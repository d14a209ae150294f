#include "continuum.h"


#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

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
    panel_edges(e, z, density_breaks, refine, cells_from, cell, log_points);
    return e;
}

void panel_edges(std::vector<double>& e, const Resolvents& z, const std::vector<double>& density_breaks,
                 int refine, double cells_from, double cell, const std::vector<double>& log_points)
{
    // The edges of the density alone (the coarse grid, the gradings at its
    // breakpoints, its mesh part's cells: some hundreds), sorted once per
    // thread for the run's density, not at every energy point.
    thread_local std::vector<double> fixed, made_breaks;
    thread_local double made_from = -1, made_cell = -1;
    if (fixed.empty() || made_breaks != density_breaks || made_from != cells_from || made_cell != cell) {
        std::vector<double> f;
        f.reserve(160);
        for (double x = 0; x < eps_max; x += coarse) f.push_back(x);
        f.push_back(eps_max);
        for (const double b : density_breaks) {
            f.push_back(b);
            for (int j = 1; j <= kink_levels; ++j) {
                const double d = coarse * std::ldexp(1.0, -j);
                f.push_back(b - d);
                f.push_back(b + d);
            }
        }
        for (double& x : f) x = std::clamp(x, 0.0, eps_max);
        std::sort(f.begin(), f.end());
        if (cell > 0 && cells_from < eps_max) {
            const long n = std::lround((eps_max - cells_from) / cell);
            std::vector<double> cells(static_cast<std::size_t>(n) + 1);
            for (long k = 0; k <= n; ++k)
                cells[k] = k == n ? eps_max : cells_from + cell * static_cast<double>(k);
            std::vector<double> all(f.size() + cells.size());
            std::merge(f.begin(), f.end(), cells.begin(), cells.end(), all.begin());
            f.swap(all);
        }
        fixed.swap(f);
        made_breaks = density_breaks;
        made_from = cells_from;
        made_cell = cell;
    }
    // The gradings towards the peaks, each in order as made (the steps
    // double exactly, and rounding and the clamp keep the order), merged in.
    const std::pair<double, double> peaks[] = {{std::abs(z.pe), z.qe}, {std::abs(z.pw), z.qw}};
    thread_local std::vector<double> graded[2];
    std::size_t count[2] = {0, 0};
    for (int p = 0; p < 2; ++p) {
        const auto& [c, q] = peaks[p];
        if (!(q > 0) || !std::isfinite(c)) continue;
        // The peak's panels reach out to the coarse grid; beyond eps_max +
        // coarse nothing of them is inside the range.
        if (c - eps_max > coarse) continue;
        int levels = 0;
        for (double d = q; d < coarse; d *= 2) ++levels;
        graded[p].resize(2 * static_cast<std::size_t>(levels) + 1);
        double* g = graded[p].data();
        double d = q;
        for (int j = 0; j < levels; ++j, d *= 2) {
            g[levels - 1 - j] = std::clamp(c - d, 0.0, eps_max);
            g[levels + 1 + j] = std::clamp(c + d, 0.0, eps_max);
        }
        g[levels] = std::clamp(c, 0.0, eps_max);
        count[p] = 2 * static_cast<std::size_t>(levels) + 1;
    }
    thread_local std::vector<double> both;
    both.resize(count[0] + count[1]);
    std::merge(graded[0].begin(), graded[0].begin() + count[0], graded[1].begin(), graded[1].begin() + count[1],
               both.begin());
    e.resize(fixed.size() + both.size());
    std::merge(fixed.begin(), fixed.end(), both.begin(), both.end(), e.begin());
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
        e.swap(fine);
    }
}

namespace {

using simd::v8d;

// The integer vector of as many lanes as V.
typedef long v2l __attribute__((vector_size(16)));
// Relies on long having 8 bytes, one lane per double, because comparing vectors of doubles gives
// masks of that lane size.
typedef long v4l __attribute__((vector_size(32)));
typedef long v8l __attribute__((vector_size(64)));
template <class V>
using Lanes = std::conditional_t<sizeof(V) == 16, v2l, std::conditional_t<sizeof(V) == 32, v4l, v8l>>;

// Whether any lane of a compare's result is set: the lanes ORed together
// by halving shuffles, in registers.
template <class I>
OPTCOND_BODY bool any_lane(const I& set)
{
    I m = set;
    if constexpr (sizeof(I) == 64) {
        m |= __builtin_shuffle(m, I{4, 5, 6, 7, 0, 1, 2, 3});
        m |= __builtin_shuffle(m, I{2, 3, 0, 1, 6, 7, 4, 5});
        m |= __builtin_shuffle(m, I{1, 0, 3, 2, 5, 4, 7, 6});
    } else if constexpr (sizeof(I) == 32) {
        m |= __builtin_shuffle(m, I{2, 3, 0, 1});
        m |= __builtin_shuffle(m, I{1, 0, 3, 2});
    } else {
        m |= __builtin_shuffle(m, I{1, 0});
    }
    return m[0] != 0;
}

// Where the lanes of a vector take the coefficients of their cells: one
// cell's row for all (broadcasts), two for the halves of a vector of 8, or
// one row per lane.
struct OneCell {
    const double* row;
    template <class V>
    OPTCOND_BODY void get(V& c, int k) const
    {
        c = row[k] - V{};  // every lane row[k], -0 kept (x - 0 is x for every x; 0 + x is not)
    }
};
struct TwoCells {
    const double *low, *high;
    template <class V>
    OPTCOND_BODY void get(V& c, int k) const
    {
        c = V{low[k], low[k], low[k], low[k], high[k], high[k], high[k], high[k]};
    }
};
template <int W>
struct CellPerLane {
    const double* row[W];
    template <class V>
    OPTCOND_BODY void get(V& c, int k) const
    {
        for (int l = 0; l < W; ++l) c[l] = row[l][k];
    }
};

// rho_a's and rho_b's polynomials at t, degree 5 in Horner's order, for
// J vectors of the same rows.
template <int J, class V, class Rows>
OPTCOND_BODY void horner(V (&pa)[J], V (&pb)[J], const V (&t)[J], const Rows& rows)
{
    V ca, cb;
    rows.get(ca, 5);
    rows.get(cb, 11);
    for (int j = 0; j < J; ++j) {
        pa[j] = ca;
        pb[j] = cb;
    }
    for (int k = 4; k >= 0; --k) {
        rows.get(ca, k);
        rows.get(cb, 6 + k);
        for (int j = 0; j < J; ++j) {
            pa[j] = pa[j] * t[j] + ca;
            pb[j] = pb[j] * t[j] + cb;
        }
    }
}

// The same, each vector j with its own rows.
template <int J, class V, class Rows>
OPTCOND_BODY void horner_rows(V (&pa)[J], V (&pb)[J], const V (&t)[J], const Rows (&rows)[J])
{
    for (int j = 0; j < J; ++j) {
        V ca, cb;
        rows[j].get(ca, 5);
        rows[j].get(cb, 11);
        pa[j] = ca;
        pb[j] = cb;
    }
    for (int k = 4; k >= 0; --k)
        for (int j = 0; j < J; ++j) {
            V ca, cb;
            rows[j].get(ca, k);
            rows[j].get(cb, 6 + k);
            pa[j] = pa[j] * t[j] + ca;
            pb[j] = pb[j] * t[j] + cb;
        }
}

// ra, rb at the J vectors of points e (x = e / h) of a block: ContinuumDensities::at
// in vectors.
//
// The panels lie within a cell of the mesh part, four or eight points
// each, so that nearly every vector's lanes share one cell (the first half
// and the second of an AVX-512 vector two, at two short panels): the cell
// test is a vector compare, and such a vector takes its coefficients as
// broadcasts from the cell's row and its kind (exact, singular) once.
// Vectors across cells (below the switch-over, where the panels do not
// follow the cells, and at the padding) take them lane by lane. The same
// operations in every lane either way: the same bits. The J vectors go
// through each step together, independent chains for the pipelines.
template <int J, class V>
OPTCOND_BODY void densities_at(const ContinuumDensities::Cells& rho, const V (&e)[J], const V (&r)[J],
                               V (&ra)[J], V (&rb)[J])
{
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int K = ContinuumDensities::coefs_per_cell;
    using I = Lanes<V>;
    V cell[J], t[J], inside[J];
    for (int j = 0; j < J; ++j) {
        const V x = e[j] * rho.inv_h;
        const I in = (e[j] >= 0) & (e[j] < ContinuumDensities::eps_top);
        // The cell index as a double: floor(x) by rounding at 2^52, exact
        // on the lanes inside (0 <= x < 2^51), in vector instructions of
        // every set (a conversion to 64-bit integers is scalar code below
        // AVX-512).
        constexpr double round = 0x1p52;
        V c = (x + round) - round;
        c = c > x ? c - 1 : c;
        c = in ? c : V{};
        cell[j] = c >= rho.cells ? V{} + (rho.cells - 1) : c;
        t[j] = in ? x - cell[j] : V{};
        inside[j] = in ? V{} + 1 : V{};
    }
    // Each vector within one cell: the common case, the vectors' chains
    // side by side, without a branch per vector.
    I other = cell[0] != cell[0][0];
    for (int j = 1; j < J; ++j) other |= cell[j] != cell[j][0];
    if (!any_lane(other)) {
        OneCell rows[J];
        bool plain = true;
        for (int j = 0; j < J; ++j) {
            const std::size_t c = static_cast<std::size_t>(cell[j][0]);
            rows[j] = OneCell{rho.coef + c * K};
            plain = plain && (!rho.singular || rho.singular[c] == ContinuumDensities::plain);
        }
        V pa[J], pb[J];
        horner_rows(pa, pb, t, rows);
        // Below the switch-over the cells hold rho/eps^2 and rho_b/eps^4.
        for (int j = 0; j < J; ++j) {
            const bool exact = static_cast<long>(cell[j][0]) < rho.exact_cells;
            ra[j] = inside[j] * (exact ? pa[j] * r[j] : pa[j]);
            rb[j] = inside[j] * (exact ? pb[j] * (r[j] * r[j]) : pb[j]);
        }
        if (plain) return;
    } else {
        for (int j = 0; j < J; ++j) {
            V pa[1], pb[1];
            const V tj[1] = {t[j]};
            const std::size_t first = static_cast<std::size_t>(cell[j][0]);
            bool done = false;
            if (!any_lane(cell[j] != cell[j][0])) {
                horner(pa, pb, tj, OneCell{rho.coef + first * K});
                done = true;
            }
            if constexpr (W == 8) {
                const double lo = cell[j][0], hi = cell[j][7];
                if (!done && !any_lane(cell[j] != V{lo, lo, lo, lo, hi, hi, hi, hi})) {
                    horner(pa, pb, tj, TwoCells{rho.coef + first * K, rho.coef + static_cast<std::size_t>(hi) * K});
                    done = true;
                }
            }
            if (!done) {
                CellPerLane<W> rows;
                for (int l = 0; l < W; ++l) rows.row[l] = rho.coef + static_cast<std::size_t>(cell[j][l]) * K;
                horner(pa, pb, tj, rows);
            }
            const I exact = cell[j] < rho.exact_cells;
            ra[j] = inside[j] * (exact ? pa[0] * r[j] : pa[0]);
            rb[j] = inside[j] * (exact ? pb[0] * (r[j] * r[j]) : pb[0]);
        }
        if (!rho.singular) return;
    }
    // The logarithms beside a line energy and the top's root, lane by lane.
    for (int j = 0; j < J; ++j)
        for (int l = 0; l < W; ++l) {
            const std::size_t c = static_cast<std::size_t>(cell[j][l]);
            if (rho.singular[c] == ContinuumDensities::below_top) {
                const double f = ContinuumDensities::top_factor(e[j][l], rho.inv_h);
                ra[j][l] *= f;
                rb[j][l] *= f;
            } else if (rho.singular[c] == ContinuumDensities::beside_line) {
                double a = ra[j][l], b = rb[j][l];
                ContinuumDensities::add_logs(rho.logs + c * ContinuumDensities::logs_per_cell, e[j][l], rho.inv_h,
                                             a, b);
                ra[j][l] = a;
                rb[j][l] = b;
            }
        }
}

// point_sums over n points (a multiple of 8) in vectors V: lane l of the
// accumulators takes the points 8 m + l.
template <bool Parts, class V>
OPTCOND_BODY void points_body(const ContinuumDensities::Cells& rho, const Resolvents& z, const double* eps,
                              const double* w, std::size_t n, double* out)
{
    constexpr int W = sizeof(V) / sizeof(double), packs = 8 / W;
    const kubo::Point p = kubo::point(z);
    V sum[packs] = {}, intra[packs] = {}, inter[packs] = {};
    for (std::size_t i = 0; i < n; i += 8) {
        V e[packs], wt[packs], r[packs], ra[packs], rb[packs];
        for (int g = 0; g < packs; ++g) {
            simd::load(e[g], eps + i + W * g);
            simd::load(wt[g], w + i + W * g);
            r[g] = e[g] * e[g];
        }
        densities_at(rho, e, r, ra, rb);
        for (int g = 0; g < packs; ++g) {
            kubo::add(sum[g], p, r[g], kubo::at_eps(e[g]), ra[g], rb[g], wt[g]);
            if constexpr (Parts) {
                V c;
                kubo::over_r(c, rb[g], r[g]);
                kubo::add_parts(intra[g], inter[g], p, r[g], kubo::at_eps(e[g]), ra[g], c, wt[g]);
            }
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

// Does not return. The numbers are printed with the stream's default six significant digits, which
// locates the point but does not reproduce it exactly.
void throw_not_finite(double e, double w)
{
    std::ostringstream msg;
    msg << "continuum: the momentum average at e = " << e << ", w = " << w << " is not finite";
    throw std::runtime_error(msg.str());
}

}  // namespace continuum


/*
 * Finds the chemical potential mu at which two bands at +eps and -eps hold a wanted filling,
 * counted from -1 (empty) through 0 (half full) to 1 (full). The band energies come first, as
 * Levels whose weights add up to 1, taken from the run's momentum grid or from the continuum
 * density of states. A filling function then sums an occupation over them at a given mu:
 * free_filling in closed form for a constant eta, table_filling from the N and W that
 * table_occupation must have tabulated beforehand. Both go through the same bracketing root
 * search, solve, which returns an empty string or the reason it failed. Parallel sums are cut into
 * fixed pieces and added in a fixed order, so results do not depend on the thread count.
 */
#include "filling.h"

#include <boost/math/tools/toms748_solve.hpp>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "constants.h"
#include "continuum.h"
#include "gauss_legendre.h"
#include "quote.h"
#include "sum_rule.h"

namespace filling {

namespace {

using optcond::two_pi;
constexpr double pi = two_pi / 2;

const std::array<double, 8>& gl_x = gauss_legendre::rule<8>().x;
const std::array<double, 8>& gl_w = gauss_legendre::rule<8>().w;

// Cells (and panels) at most this many: 2^18 cells of 8 levels, 34 MB of
// levels; finer widths than d_max / 2^15 are resolved less well.
constexpr long most_cells = 1L << 18;

// A level set's sum is taken over blocks of this many levels, each block's
// sum in order, the blocks added in order.
constexpr std::size_t block = 4096;

// The kz (or in-plane) indices 0 .. Nk/2 of a periodic axis and how many
// grid values each stands for under k -> 2 pi - k.
int multiplicity(int i, int Nk) { return i == 0 || 2 * i == Nk ? 1 : 2; }

// The filling functions rely on this: with a total weight of 1, full bands give exactly the
// filling 1, whatever units or symmetry counts the weights had before.
void scale_to_one(d_vector& weight)
{
    double total = 0;
    for (double w : weight) total += w;
    for (double& w : weight) w /= total;
}

}  // namespace

// The free occupation has its nearest pole eta + pi/beta off the real axis. The larger of the two
// terms never exceeds that distance and is at least half of it: beta = 100 and eta = 0.01 give
// 0.031 against 0.041.
double occupation_width(double beta, double eta) { return std::max(eta, pi / beta); }

// Walks the reduced grid x <= y, z in 0 .. Nk/2 and lists each point's |d| with the number of grid
// points it stands for. When the points outnumber the Gauss levels of a fine mesh in |d|, each
// point's weight is spread over the 8 levels of its cell instead, which bounds the cost of every
// later filling evaluation.
Levels grid_levels(int Nk, const Lattice& lattice, double s)
{
    Levels L;
    const int half = Nk / 2;
    // Pairs x <= y times planes: Nk = 20 has half = 10 and 0.5 * 11 * 12 * 11 = 726 points.
    const double exact_count = 0.5 * (half + 1.0) * (half + 2.0) * (half + 1.0);
    const double top = lattice.d_max();
    // Cells about s/8 wide. With |d|max = 6 and s = 0.5 there are 96 cells, or 768 levels: the 726
    // points of Nk = 20 stay as they are, while the 936 of Nk = 22 are gathered.
    const long cells = std::clamp(static_cast<long>(std::ceil(8 * top / s)), 1L, most_cells);
    const double h = top / static_cast<double>(cells);
    const bool gather = exact_count > 8.0 * static_cast<double>(cells);
    // The degree-7 Lagrange basis on the Gauss points: its denominators.
    std::array<double, 8> denominator;
    for (int g = 0; g < 8; ++g) {
        denominator[g] = 1;
        for (int m = 0; m < 8; ++m)
            if (m != g) denominator[g] *= gl_x[g] - gl_x[m];
    }
    // Every term of d from the axes' tables; the kz planes in a fixed number
    // of chunks, each into its own sums, added in chunk order: the same bits
    // on any thread count.
    const double dk = two_pi / Nk;
    d_vector sn(half + 1), cs(half + 1), plane(half + 1);
    for (int i = 0; i <= half; ++i) {
        sn[i] = std::sin(i * dk);
        cs[i] = std::cos(i * dk);
        plane[i] = lattice.plane(cs[i]);
    }
    constexpr int chunks = 8;
    const std::size_t size = gather ? 8 * static_cast<std::size_t>(cells) : 0;
    std::vector<d_vector> eps_of(chunks), weight_of(chunks, d_vector(size, 0.0));
#pragma omp parallel for schedule(dynamic, 1)
    for (int chunk = 0; chunk < chunks; ++chunk) {
        d_vector& E = eps_of[chunk];
        d_vector& W = weight_of[chunk];
        // The integer divisions share out the planes without gap or overlap, since each chunk ends
        // where the next begins; 11 planes are cut at 0, 1, 2, 4, 5, 6, 8, 9, 11. With fewer than
        // 8 planes some chunks are empty.
        for (int z = chunk * (half + 1) / chunks; z < (chunk + 1) * (half + 1) / chunks; ++z)
            for (int x = 0; x <= half; ++x)
                for (int y = x; y <= half; ++y) {
                    // |d| is unchanged by k -> 2 pi - k on each axis and by swapping x and y, so a
                    // point stands for all its images: 2 * 2 * 2 * 2 = 16 for an interior one with
                    // x < y, 1 for the origin. Before scaling the weights add up to Nk^3.
                    const double m = static_cast<double>(multiplicity(z, Nk)) * multiplicity(x, Nk) *
                                     multiplicity(y, Nk) * (x == y ? 1 : 2);
                    const double dx = 2 * sn[x], dy = 2 * sn[y], dz = -2 * ((cs[x] + cs[y]) + plane[z]);
                    const double eps = std::sqrt(dx * dx + dy * dy + dz * dz);
                    if (!gather) {
                        E.push_back(eps);
                        W.push_back(m);
                        continue;
                    }
                    // The clamp puts a point at |d|max itself, or rounded just past it, into the
                    // last cell rather than beyond the array.
                    const long c = std::clamp(static_cast<long>(eps / h), 0L, cells - 1);
                    const double u = 2 * (eps / h - static_cast<double>(c)) - 1;
                    // prod_{k != g} (u - x_k) from the products before and after g.
                    std::array<double, 9> before, after;
                    before[0] = 1;
                    after[8] = 1;
                    for (int k = 0; k < 8; ++k) before[k + 1] = before[k] * (u - gl_x[k]);
                    for (int k = 7; k >= 0; --k) after[k] = after[k + 1] * (u - gl_x[k]);
                    double* w = &W[8 * static_cast<std::size_t>(c)];
                    // Adds m times the Lagrange basis at u, so a sum over the levels equals the
                    // interpolant of the summed function at the point, exact for polynomials up to
                    // degree 7. The basis adds up to 1, which keeps the total weight, but single
                    // weights can be negative. Multiplying the products on both sides of g avoids
                    // a division by u - x_g, which is 0 for a point on a level.
                    for (int g = 0; g < 8; ++g) w[g] += m * before[g] * after[g + 1] / denominator[g];
                }
    }
    if (gather) {
        L.eps.resize(size);
        L.weight.assign(size, 0.0);
        for (long c = 0; c < cells; ++c)
            for (int g = 0; g < 8; ++g) L.eps[8 * c + g] = h * (static_cast<double>(c) + 0.5 * (1 + gl_x[g]));
        for (const d_vector& W : weight_of)
            for (std::size_t j = 0; j < size; ++j) L.weight[j] += W[j];
    } else {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            L.eps.insert(L.eps.end(), eps_of[chunk].begin(), eps_of[chunk].end());
            L.weight.insert(L.weight.end(), weight_of[chunk].begin(), weight_of[chunk].end());
        }
    }
    scale_to_one(L.weight);
    L.of = "the run's grid, Nk = " + std::to_string(Nk) +
           (gather ? ", gathered on " + std::to_string(L.eps.size()) + " levels" : "");
    return L;
}

Levels continuum_levels(const ContinuumDensities& dos, double s)
{
    Levels L;
    const double width = std::max(s / 4, continuum::eps_max / static_cast<double>(most_cells));
    const std::vector<double> edges =
        continuum::panel_edges({0, s, 0, s}, dos.breakpoints(), 1, dos.switch_over(), dos.cell_width(),
                               dos.log_points());
    const std::vector<double>& singular = dos.breakpoints();
    const auto is_singular = [&](double e) {
        // An exact comparison, so only an edge with the very bits of a breakpoint counts.
        return std::find(singular.begin(), singular.end(), e) != singular.end();
    };
    const auto panel = [&](double a, double b) {
        const double mid = 0.5 * (a + b), halfwidth = 0.5 * (b - a);
        for (int g = 0; g < 8; ++g) {
            const double eps = mid + halfwidth * gl_x[g];
            double ra, rb;
            dos.at(eps, ra, rb);
            L.eps.push_back(eps);
            // The weight of a level is its Gauss weight times the first density, ra; rb is not
            // used here.
            L.weight.push_back(halfwidth * gl_w[g] * ra);
        }
    };
    // Next to a breakpoint (a logarithm, a square-root kink or end, the
    // representation's switch-over) the panel is graded geometrically
    // towards it down to 1e-15 of its width: the eps-integral's own grading
    // leaves ~ 1e-7 of the logarithm's weight at |d| = 2.
    const auto graded = [&](double a, double b, bool at_a, bool at_b) {
        if (!at_a && !at_b) return panel(a, b);
        const double m = at_a && at_b ? 0.5 * (a + b) : at_a ? b : a;
        for (const auto& [edge, far] : {std::pair<double, double>{a, m}, {b, m}}) {
            if (edge == m || !(edge == a ? at_a : at_b)) continue;
            double outer = far;
            // Each step keeps the outer three quarters of what is left as a panel. Towards an edge
            // at 2 from 2.4 the panels are [2.1, 2.4], [2.025, 2.1] and so on, 24 of them, and the
            // call after the loop covers the last sliver down to the edge.
            for (double d = std::abs(far - edge) / 4; d > 1e-15 * std::abs(far - edge); d /= 4) {
                const double inner = edge < far ? edge + d : edge - d;
                panel(std::min(inner, outer), std::max(inner, outer));
                outer = inner;
            }
            panel(std::min(edge, outer), std::max(edge, outer));
        }
        if (!at_a) panel(a, m);
        if (!at_b) panel(m, b);
    };
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const int parts = std::max(1, static_cast<int>(std::ceil((edges[i + 1] - edges[i]) / width)));
        for (int p = 0; p < parts; ++p) {
            // The outer ends are copied from edges, not computed, because a rounded value would
            // fail the exact comparison in is_singular and the panel would lose its grading.
            const double a = p == 0 ? edges[i] : edges[i] + (edges[i + 1] - edges[i]) * p / parts;
            const double b = p + 1 == parts ? edges[i + 1] : edges[i] + (edges[i + 1] - edges[i]) * (p + 1) / parts;
            graded(a, b, p == 0 && is_singular(a), p + 1 == parts && is_singular(b));
        }
    }
    scale_to_one(L.weight);
    L.of = "the infinite lattice's density of states, mesh Nt = " + std::to_string(dos.mesh());
    return L;
}

double free_filling(const Levels& levels, double beta, double eta, double mu)
{
    const std::size_t n = levels.eps.size(), blocks = (n + block - 1) / block;
    d_vector sums(blocks, 0.0);
    // The broadening only shifts the real part of the argument. At eta = 0 it is 1/2, where the
    // expression reduces to the Fermi function.
    const double re = 0.5 + beta * eta / two_pi, scale = beta / two_pi;
    // n(x) - 1/2 = -Im psi(1/2 + beta (eta + i x)/(2 pi)) / pi.
    const auto m = [&](double x) { return -sum_rule::digamma({re, scale * x}).imag() / pi; };
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 16)
    for (std::size_t b = 0; b < blocks; ++b) {
        double sum = 0;
        for (std::size_t j = b * block; j < std::min(n, (b + 1) * block); ++j) {
            const double eps = levels.eps[j];
            // Summing n - 1/2 for both bands gives the filling directly. The term is odd in x, so
            // at mu = 0 the two bands cancel and the filling is 0.
            sum += levels.weight[j] * (m(eps - mu) + m(-eps - mu));
        }
        sums[b] = sum;
    }
    double total = 0;
    for (double x : sums) total += x;
    return total;
}

namespace {

// mu of `target` for the increasing filling(mu), within [lowest, highest].
std::string solve(const std::function<double(double)>& filling, double target, double lowest,
                  double highest, Solution& x)
{
    x = Solution{};
    // The negated test also refuses a NaN target.
    if (!(std::abs(target) < 1))
        return "filling " + optcond::shown(target) +
               " is out of reach: the two bands hold between 0 and 2 electrons per cell, a filling "
               "strictly between -1 and 1";
    const auto F = [&](double mu) {
        ++x.evaluations;
        return filling(mu) - target;
    };
    double a = std::max(-1.0, lowest), b = std::min(1.0, highest), Fa = F(a), Fb = F(b);
    // Doubles the upper end until the filling there reaches the target, moving the lower end up
    // behind it: a root between 4 and 8 ends with a = 4, b = 8. This relies on a filling that
    // increases with mu; the loop below does the same downwards.
    while (Fb < 0 && b < highest) {
        a = b;
        Fa = Fb;
        b = std::min(2 * b, highest);
        Fb = F(b);
    }
    while (Fa > 0 && a > lowest) {
        b = a;
        Fb = Fa;
        a = std::max(2 * a, lowest);
        Fa = F(a);
    }
    // Reached when a limit was hit without a change of sign, and also when a filling is NaN. The
    // root finder needs ends of opposite sign.
    if (!(Fa <= 0 && Fb >= 0))
        return "filling " + optcond::shown(target) + " is not reached by any mu from " + optcond::shown(lowest) +
               " to " + optcond::shown(highest) + " (the fillings there are " + optcond::shown(filling(lowest)) +
               " and " + optcond::shown(filling(highest)) + ")";
    if (Fa == 0) b = a;
    else if (Fb == 0) a = b;
    else {
        std::uintmax_t iterations = 200;
        const auto close = [](double l, double r) {
            // Relative for |mu| above 1, absolute below, so that a root near mu = 0 does not ask
            // for an unreachable width.
            return std::abs(r - l) <= 1e-13 * std::max(1.0, std::abs(l));
        };
        const auto r = boost::math::tools::toms748_solve(F, a, b, Fa, Fb, close, iterations);
        a = r.first;
        b = r.second;
    }
    x.mu = 0.5 * (a + b);
    // Success is judged by the filling at the final mu, not by the width of the bracket, which
    // also catches a search that ran out of iterations.
    x.reached = filling(x.mu);
    if (!(std::abs(x.reached - target) <= tolerance))
        return "filling " + optcond::shown(target) + " is not reached to " + optcond::shown(tolerance) +
               ": at mu = " + optcond::shown(x.mu, 17) + " it is " + optcond::shown(x.reached, 17);
    return "";
}

}  // namespace

std::string solve_free(const Levels& levels, double beta, double eta, double target, Solution& x)
{
    // Far out the bands are full or empty but for the Lorentzian tails,
    // 1 - |filling| ~ 2 eta / (pi |mu|).
    constexpr double farthest = 1e12;
    // The tails make the wide limits necessary: with eta = 0.01 a target of 1 - 1e-6 lies near mu
    // = 0.02 / (pi 1e-6), about 6400, which the bracket reaches after 13 doublings.
    return solve([&](double mu) { return free_filling(levels, beta, eta, mu); }, target, -farthest,
                 farthest, x);
}

double TableOccupation::interpolate(const d_vector& v, double y) const
{
    // The 8 nodes around y, k - 3 .. k + 4.
    const double t = (y - y0_) / h_;
    // Keeps k + 4 on the last node, as the lower bound 3 keeps k - 3 on the first; the table must
    // hold at least 8 values. Near the ends the stencil stops moving and u leaves [0, 1).
    const long last = static_cast<long>(v.size()) - 5;
    const long k = std::clamp(static_cast<long>(std::floor(t)), 3L, last);
    const double u = t - static_cast<double>(k);
    double sum = 0;
    for (int i = -3; i <= 4; ++i) {
        double l = 1;
        for (int j = -3; j <= 4; ++j)
            if (j != i) l *= (u - j) / (i - j);
        sum += l * v[static_cast<std::size_t>(k + i)];
    }
    return sum;
}

// Tabulates, over band energies y measured from mu, the occupied weight N and the whole weight W
// of a level broadened and shifted by the self-energy. It is done once per table, so that trying
// another mu costs interpolations and no new energy integral. The table's frequencies must be in
// ascending order.
std::string table_occupation(const Sigma& self_energy, double beta, double eta, double d_max,
                             TableOccupation& t)
{
    const d_vector& x = self_energy.frequencies();
    const double a = x.front(), b = x.back();
    if (!(b >= 40 / beta))
        return "the self-energy table ends at " + optcond::shown(b) +
               ", below 40/beta = " + optcond::shown(40 / beta) +
               " above the Fermi level: the occupation needs it up to there";
    // Both band edges, d_max - mu and -d_max - mu, must lie inside the table. A table over [-20,
    // 20] with |d|max = 6 allows mu from -14 to 14.
    t.mu_lo_ = d_max - b;
    t.mu_hi_ = -d_max - a;
    if (!(t.mu_lo_ < t.mu_hi_))
        return "the self-energy table covers [" + optcond::shown(a) + ", " + optcond::shown(b) +
               "], too little for the bands (2 |d|max = " + optcond::shown(2 * d_max) +
               " wide) to lie inside it at any mu";
    double q_min = INFINITY;
    for (double w : x) q_min = std::min(q_min, eta - self_energy.at(w).imag());
    t.q_min_ = q_min;
    // The x panels: between the table's points (Sigma is linear there), in
    // parts that resolve the narrowest spectral and thermal widths.
    const double step = std::min(q_min, 1 / beta) / 2;
    struct Node {
        double x, weight, nF, shift, q;
    };
    std::vector<Node> nodes;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const int parts = std::max(1, static_cast<int>(std::ceil((x[i + 1] - x[i]) / step)));
        for (int k = 0; k < parts; ++k) {
            const double l = x[i] + (x[i + 1] - x[i]) * k / parts, r = x[i] + (x[i + 1] - x[i]) * (k + 1) / parts;
            for (int g = 0; g < 8; ++g) {
                const double at = 0.5 * (l + r) + 0.5 * (r - l) * gl_x[g];
                const cx_dl S = self_energy.at(at);
                // The exponent is never positive, so nF cannot overflow however large beta x is;
                // each sign of x has its own form of the same function.
                const double e = std::exp(-std::abs(beta * at));
                const double f = at > 0 ? e / (1 + e) : 1 / (1 + e);
                nodes.push_back({at, 0.5 * (r - l) * gl_w[g], f, S.real(), eta - S.imag()});
            }
        }
    }
    const cx_dl Sa = self_energy.at(a), Sb = self_energy.at(b);
    const double qa = eta - Sa.imag(), qb = eta - Sb.imag();
    t.h_ = q_min / 8;
    t.y0_ = a - 4 * t.h_;
    // Leaves at least four nodes beyond either end of the table, so the 8-point stencil stays
    // centred up to both ends. For [-20, 20] and q_min = 0.5, h is 0.0625 and 640 + 9 = 649 nodes
    // run from -20.25 to 20.25.
    const long count = static_cast<long>(std::ceil((b - a) / t.h_)) + 9;
    t.n_.assign(static_cast<std::size_t>(count), 0.0);
    t.w_.assign(static_cast<std::size_t>(count), 0.0);
#pragma omp parallel for schedule(dynamic, 16)
    for (long j = 0; j < count; ++j) {
        const double y = t.y0_ + t.h_ * static_cast<double>(j);
        double n = 0, w = 0;
        for (const Node& k : nodes) {
            const double d = k.x - k.shift - y;
            // The spectral Lorentzian without its 1/pi, which is applied once after the sum.
            const double L = k.weight * k.q / (d * d + k.q * k.q);
            n += k.nF * L;
            w += L;
        }
        // Beyond the table, Sigma held at its ends: nF = 1 below, ~ 0 above.
        const double below = std::atan((a - Sa.real() - y) / qa) / pi + 0.5;
        const double above = 0.5 - std::atan((b - Sb.real() - y) / qb) / pi;
        t.n_[static_cast<std::size_t>(j)] = n / pi + below;
        // W is kept because a self-energy that varies with x need not leave a level's weight at
        // exactly 1; table_filling divides by it.
        t.w_[static_cast<std::size_t>(j)] = w / pi + below + above;
    }
    return "";
}

double table_filling(const Levels& levels, const TableOccupation& t, double mu)
{
    const std::size_t n = levels.eps.size(), blocks = (n + block - 1) / block;
    d_vector occupied(blocks, 0.0), weight(blocks, 0.0);
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 16)
    for (std::size_t b = 0; b < blocks; ++b) {
        double sn = 0, sw = 0;
        for (std::size_t j = b * block; j < std::min(n, (b + 1) * block); ++j) {
            const double eps = levels.eps[j], w = levels.weight[j];
            // Both arguments stay within the tabulated range only for mu between the table's
            // lowest and highest values.
            sn += w * (t.N(eps - mu) + t.N(-eps - mu));
            sw += w * (t.W(eps - mu) + t.W(-eps - mu));
        }
        occupied[b] = sn;
        weight[b] = sw;
    }
    double sn = 0, sw = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        sn += occupied[b];
        sw += weight[b];
    }
    // Two levels per band energy: 2 N / W - 1 = (N_+ + N_- - W/2) / (W/2).
    return (2 * sn - sw) / sw;
}

std::string solve_table(const Levels& levels, const TableOccupation& t, double target, Solution& x)
{
    // The limits are those of the table, so the search never asks for a mu that would push a band
    // edge out of it; a target beyond them is reported as not reached.
    return solve([&](double mu) { return table_filling(levels, t, mu); }, target, t.lowest_mu(),
                 t.highest_mu(), x);
}

nlohmann::ordered_json record(double target, const Solution& x, const Levels& levels)
{
    return {{"filling", target},         {"mu", x.mu},
            {"reached", x.reached},      {"tolerance", tolerance},
            {"evaluations", x.evaluations}, {"levels", levels.of},
            {"level_count", levels.eps.size()}};
}

}  // namespace filling

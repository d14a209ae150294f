#include "continuum.h"

#include <boost/math/quadrature/gauss.hpp>

#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>


namespace continuum {

namespace {

// The full rule of N (even) points on [-1, 1] from Boost's half (abscissae >= 0).
template <int N>
struct FullRule {
    std::array<double, N> x, w;
    FullRule()
    {
        const auto& a = boost::math::quadrature::gauss<double, N>::abscissa();
        const auto& b = boost::math::quadrature::gauss<double, N>::weights();
        const int half = N / 2;
        for (int i = 0; i < half; ++i) {
            x[half - 1 - i] = -a[i];
            w[half - 1 - i] = b[i];
            x[half + i] = a[i];
            w[half + i] = b[i];
        }
    }
};

const FullRule<points_per_panel>& rule()
{
    static const FullRule<points_per_panel> r;
    return r;
}

const FullRule<short_rule_points>& short_rule()
{
    static const FullRule<short_rule_points> r;
    return r;
}

// Levels of the grading towards a density breakpoint: coarse 2^-j, j = 1..6,
// so that a square-root kink sits in panels down to 0.004 wide.
constexpr int kink_levels = 6;

}  // namespace

const std::array<double, points_per_panel>& gl_nodes() { return rule().x; }
const std::array<double, points_per_panel>& gl_weights() { return rule().w; }
const std::array<double, short_rule_points>& short_nodes() { return short_rule().x; }
const std::array<double, short_rule_points>& short_weights() { return short_rule().w; }

std::vector<double> panel_edges(const Resolvents& z, const std::vector<double>& density_breaks,
                                int refine, double cells_from, double cell)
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

void throw_not_finite(double e, double w)
{
    std::ostringstream msg;
    msg << "continuum: the momentum average at e = " << e << ", w = " << w << " is not finite";
    throw std::runtime_error(msg.str());
}

}  // namespace continuum


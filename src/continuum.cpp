#include "continuum.h"

#include <boost/math/quadrature/gauss.hpp>

#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>


namespace continuum {

namespace {

using Rule = boost::math::quadrature::gauss<double, points_per_panel>;

// The full rule on [-1, 1] from Boost's half (abscissae >= 0).
struct FullRule {
    std::array<double, points_per_panel> x, w;
    FullRule()
    {
        const auto& a = Rule::abscissa();
        const auto& b = Rule::weights();
        const int half = points_per_panel / 2;
        for (int i = 0; i < half; ++i) {
            x[half - 1 - i] = -a[i];
            w[half - 1 - i] = b[i];
            x[half + i] = a[i];
            w[half + i] = b[i];
        }
    }
};

const FullRule& rule()
{
    static const FullRule r;
    return r;
}

// Levels of the grading towards a density breakpoint: coarse 2^-j, j = 1..6,
// so that a square-root kink sits in panels down to 0.004 wide.
constexpr int kink_levels = 6;

}  // namespace

const std::array<double, points_per_panel>& gl_nodes() { return rule().x; }
const std::array<double, points_per_panel>& gl_weights() { return rule().w; }

std::vector<double> panel_edges(const Resolvents& z, const std::vector<double>& density_breaks,
                                int refine)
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


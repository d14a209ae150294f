// The continuum road's eps-integral, thermal weight and clean limit, against
// independent routes: adaptive Gauss-Kronrod integrals, the clamped thermal
// factors of the window quadrature, and closed forms for a model density.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <vector>

#include "continuum.h"
#include "tools.h"

namespace {

// The densities of the Weyl cones alone, which the lattice's densities
// approach at small eps: rho_a = eps^2/(4 pi^2), rho_b = -eps^4/(12 pi^2).
// Cut at eps = 6 like the lattice's, with a kink at `kink` to exercise the
// grading towards a density breakpoint.
struct Cones {
    std::vector<double> breaks;
    double kink = 7;  // none unless set below 6
    void at(double eps, double& ra, double& rb) const
    {
        if (eps >= continuum::eps_max) {
            ra = rb = 0;
            return;
        }
        const double e2 = eps * eps;
        ra = e2 / (4 * M_PI * M_PI) * (eps > kink ? 1 + std::sqrt(eps - kink) : 1.0);
        rb = -e2 * e2 / (12 * M_PI * M_PI);
    }
    const std::vector<double>& breakpoints() const { return breaks; }
    double switch_over() const { return continuum::eps_max; }  // no mesh part
    double cell_width() const { return 0; }
};

// The cones above 1.8 carry a step at every cell edge of 0.01, as a
// per-cell reconstruction of a mesh's cell averages does: a relative
// pattern of +-1e-3 that repeats every seven cells.
struct SteppedCones : Cones {
    static constexpr double from = 1.8, h = 0.01;
    void at(double eps, double& ra, double& rb) const
    {
        Cones::at(eps, ra, rb);
        if (eps < from) return;
        const long cell = static_cast<long>((eps - from) / h);
        const double f = 1 + 1e-3 * static_cast<double>(cell % 7 - 3) / 3;
        ra *= f;
        rb *= f;
    }
    double switch_over() const { return from; }
    double cell_width() const { return h; }
};

// The same integral, 1/(4 pi) 32 qe qw int rho_a F_a + rho_b F_b, by
// Boost's adaptive Gauss-Kronrod rule on pieces split at the two peaks and
// the kink.
template <class Density>
double reference_trace(const Density& rho, const Resolvents& z, double cell = 0)
{
    auto f = [&](double eps) {
        double ra, rb;
        rho.at(eps, ra, rb);
        const double r = eps * eps;
        const double De = ((z.pe - eps) * (z.pe - eps) + z.qe * z.qe) *
                          ((z.pe + eps) * (z.pe + eps) + z.qe * z.qe);
        const double Dw = ((z.pw - eps) * (z.pw - eps) + z.qw * z.qw) *
                          ((z.pw + eps) * (z.pw + eps) + z.qw * z.qw);
        const double Re2 = z.pe * z.pe + z.qe * z.qe, Rw2 = z.pw * z.pw + z.qw * z.qw;
        return (ra * (Re2 + r) * (Rw2 + r) + rb * 4 * z.pe * z.pw) / (De * Dw);
    };
    std::vector<double> cuts = {0, continuum::eps_max, std::abs(z.pe), std::abs(z.pw)};
    if (rho.kink < continuum::eps_max) cuts.push_back(rho.kink);
    if (cell > 0)
        for (double x = SteppedCones::from; x < continuum::eps_max; x += cell) cuts.push_back(x);
    std::sort(cuts.begin(), cuts.end());
    double sum = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double a = std::min(cuts[i], continuum::eps_max), b = std::min(cuts[i + 1], continuum::eps_max);
        if (b > a)
            sum += boost::math::quadrature::gauss_kronrod<double, 61>::integrate(f, a, b, 12, 1e-13);
    }
    return 32 * z.qe * z.qw * sum / (4 * M_PI);
}

// Peaks wide and narrow, apart and together (w = 0: pe = pw; the interband
// resonance pe = -pw), at the node (p = 0), beyond the band (|p| > 6), with
// unequal broadenings as a self-energy gives, and across a kink.
TEST(ContinuumTrace, MatchesAdaptiveReferenceAndItsEstimateBoundsTheError)
{
    // A square-root kink limits the 8-point rule to about 1e-7 in the
    // finest panels of its grading; elsewhere it is exact to rounding.
    struct Case {
        const char* what;
        Resolvents z;
        double kink;
    } cases[] = {
        {"wide, apart", {0.3, 0.3, 1.4, 0.3}, 7},
        {"narrow, apart", {0.3, 1e-3, 1.4, 1e-3}, 7},
        {"very narrow, apart", {0.21, 1e-4, 0.52, 1e-4}, 7},
        {"w = 0", {0.5, 1e-3, 0.5, 1e-3}, 7},
        {"w = 0, very narrow", {0.05, 1e-4, 0.05, 1e-4}, 7},
        {"interband resonance", {-0.15, 1e-4, 0.15, 1e-4}, 7},
        {"at the node", {0.0, 1e-3, 0.0, 1e-3}, 7},
        {"near the node", {2e-4, 1e-4, 0.3, 1e-4}, 7},
        {"beyond the band", {-7.0, 0.05, 1.0, 0.05}, 7},
        {"unequal broadenings", {0.4, 2e-3, -0.9, 0.07}, 7},
        {"across a kink", {1.9, 0.01, 2.3, 0.01}, 2.0},
        {"narrow peak on a kink", {2.0005, 1e-3, 2.6, 1e-3}, 2.0},
    };
    for (const Case& c : cases) {
        Cones rho;
        rho.kink = c.kink;
        if (c.kink < 6) rho.breaks = {c.kink};
        const double got = continuum::trace(rho, c.z), want = reference_trace(rho, c.z);
        const double estimate = continuum::trace_error(rho, c.z);
        EXPECT_NEAR(got, want, (c.kink < 6 ? 1e-6 : 1e-10) * std::abs(want)) << c.what;
        EXPECT_GE(estimate, std::abs(got - want)) << c.what;
        EXPECT_LT(estimate, (c.kink < 6 ? 1e-6 : 1e-9) * std::abs(want)) << c.what;
    }
}

// Panels that cross the steps of a per-cell density would turn them into
// noise of T in e; on the cells they are integrated like the rest.
TEST(ContinuumTrace, IntegratesADensityThatStepsAtItsCellEdges)
{
    const SteppedCones rho;
    const Resolvents cases[] = {{0.3, 0.4, 3.3, 0.4}, {-3.0, 0.4, 3.0, 0.4}, {2.5, 1e-3, 2.9, 1e-3},
                                {0.1, 0.05, 0.2, 0.05}, {4.104, 0.002, -4.2, 0.01}};
    for (const Resolvents& z : cases) {
        const double want = reference_trace(rho, z, SteppedCones::h);
        EXPECT_NEAR(continuum::trace(rho, z), want, 1e-10 * want) << z.pe << " " << z.pw;
        EXPECT_GE(continuum::trace_error(rho, z), std::abs(continuum::trace(rho, z) - want));
    }
}

// The panels grow as log(1/q), not as 1/q.
TEST(ContinuumTrace, PanelCountGrowsOnlyLogarithmicallyAsTheBroadeningShrinks)
{
    const std::vector<double> none;
    const std::size_t wide = continuum::panel_edges({0.2, 1e-2, 0.5, 1e-2}, none).size();
    const std::size_t narrow = continuum::panel_edges({0.2, 1e-6, 0.5, 1e-6}, none).size();
    // Each factor 2 of q adds one panel on each side of each of the two peaks.
    EXPECT_LE(narrow, wide + 4 * 14 + 4);
    EXPECT_GT(narrow, wide);
}

// For the cones, rho_a - rho_b/eps^2 = eps^2/(3 pi^2): the interband part is
// tanh(beta w / 4) w / (12 pi) at mu = 0, and the Drude weight
// (mu^2 + pi^2 / (3 beta^2)) / (3 pi) (the Sommerfeld integral is exact for
// eps^2; the cut at 6 is e^(-beta (6 - |mu|)) away).
TEST(CleanLimit, InterbandPartAndDrudeWeightOfTheCones)
{
    const Cones rho;
    for (double beta : {5.0, 50.0, 2000.0})
        for (double w : {0.01, 0.3, -0.3, 2.0}) {
            const double want = std::tanh(beta * w / 4) * w / (12 * M_PI);
            EXPECT_NEAR(continuum::clean_interband(rho, beta, 0.0, w), want, 1e-13 * std::abs(want))
                << beta << " " << w;
        }
    // At mu != 0 the transitions from -w/2 - mu to w/2 - mu are Pauli blocked
    // below w = 2 |mu|: the weight is the Fermi-factor quotient there.
    for (double w : {0.1, 0.35, 1.0, -1.0}) {
        const double eps = std::abs(w) / 2;
        const double want = M_PI * diff_nF(10, -0.2 - w / 2, w) * eps * eps / (3 * M_PI * M_PI);
        EXPECT_NEAR(continuum::clean_interband(rho, 10, 0.2, w), want, 1e-12 * want) << w;
    }
    EXPECT_EQ(continuum::clean_interband(rho, 10.0, 0.2, 0.0), 0.0);
    for (double beta : {10.0, 100.0, 5000.0})
        for (double mu : {0.0, 0.3, -0.5}) {
            const double want = (mu * mu + M_PI * M_PI / (3 * beta * beta)) / (3 * M_PI);
            EXPECT_NEAR(continuum::drude_weight(rho, beta, mu), want, 1e-9 * want)
                << beta << " " << mu;
        }
}

}  // namespace

// The unclamped thermal weight and the adaptive energy integral, against
// routes of their own: long-double Fermi differences, Boost's adaptive
// Gauss-Kronrod on a fine partition, and the production trace at tol 1e-10.
#include <gtest/gtest.h>

#include <boost/math/quadrature/gauss.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "Model.h"
#include "Sigma.h"
#include "config.h"
#include "constants.h"
#include "density.h"
#include "density_plan.h"
#include "fermi.h"
#include "quadrature.h"
#include "tools.h"
#include "trace.h"
#include "window.h"

namespace {

using quadrature::Adaptive;
using quadrature::Problem;

// (nF(e) - nF(e + w)) / w in long double, where it does not cancel.
double direct_weight(double beta, double e, double w)
{
    const auto nF = [&](long double x) { return 1.0L / (std::exp(static_cast<long double>(beta) * x) + 1.0L); };
    if (w == 0) {
        const long double c = std::cosh(0.5L * beta * e);
        return static_cast<double>(beta / (4.0L * c * c));
    }
    return static_cast<double>((nF(e) - nF(static_cast<long double>(e) + w)) / w);
}

// The integral of f over [a, b] cut into equal pieces no wider than
// `piece`, each by Boost's 30-point Gauss-Legendre rule (exact to rounding
// for a Lorentzian four pieces wide).
double reference_integral(const std::function<double(double)>& f, double a, double b, double piece)
{
    const int n = std::max(1, static_cast<int>(std::ceil((b - a) / piece)));
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x0 = a + (b - a) * i / n, x1 = a + (b - a) * (i + 1) / n;
        sum += boost::math::quadrature::gauss<double, 30>::integrate(f, x0, x1);
    }
    return sum;
}

TEST(ThermalWeight, MatchesTheFermiDifferenceWhereItIsWellConditioned)
{
    const struct {
        double beta, e, w;
    } cases[] = {{1, 0, 0},       {20, 0.1, 0},     {20, -0.3, 0.5}, {500, 0.001, 0.002},
                 {2, -1.5, 3},    {2000, -1e-4, 0.02}, {5, 0.4, -0.7}, {50, -0.2, -0.05},
                 {0.5, 10, 1},    {20, -0.6, 0.5}};
    for (const auto& c : cases) {
        const double want = direct_weight(c.beta, c.e, c.w);
        EXPECT_NEAR(thermal::weight(c.beta, c.e, c.w), want, 1e-13 * want)
            << "beta " << c.beta << " e " << c.e << " w " << c.w;
    }
}

TEST(ThermalWeight, NeitherCancelsAtSmallWNorOverflowsFarOut)
{
    // The difference quotient at w -> 0 goes over into -dnF/de smoothly: no
    // catastrophic cancellation of nF(e) - nF(e + w).
    for (const double beta : {1.0, 40.0, 2000.0})
        for (const double e : {-0.01, 0.0, 0.003}) {
            const double limit = thermal::weight(beta, e, 0);
            for (const double w : {1e-9, 1e-13, -1e-15})
                EXPECT_NEAR(thermal::weight(beta, e, w) / limit, 1, 1e-6 + std::abs(beta * w))
                    << beta << " " << e << " " << w;
        }
    // Far beyond the old clamp: exp(-beta |e|) to the digit, not 0, inf or
    // NaN; only beyond the double range does it reach 0.
    EXPECT_NEAR(thermal::weight(1, 40, 0) / std::exp(-40.0), 1, 1e-12);
    EXPECT_NEAR(thermal::weight(1, -40, 1) / ((std::exp(-39.0) - std::exp(-40.0))), 1, 1e-12);
    for (const double e : {800.0, -1e5, 1e300}) {
        const double g = thermal::weight(3, e, 2);
        EXPECT_TRUE(std::isfinite(g) && g >= 0) << e;
    }
    EXPECT_EQ(thermal::weight(1, 1e4, 1e3), 0.0);
    // Between the steps the weight is 1/w, however large beta w.
    EXPECT_NEAR(thermal::weight(1e4, -500, 1e3), 1e-3, 1e-15);
}

TEST(ThermalWeight, TailsInClosedFormAgreeWithTheIntegralAndTheTotalIsOne)
{
    const struct {
        double beta, w;
    } cases[] = {{20, 0}, {20, 0.5}, {3, -1.2}, {500, 0.01}, {1, 1e-12}};
    for (const auto& c : cases) {
        const auto g = [&](double e) { return thermal::weight(c.beta, e, c.w); };
        const double lo = std::min(0.0, -c.w), hi = std::max(0.0, -c.w), far = 60 / c.beta;
        for (const double x : {1.0, 4.0, 15.0}) {
            const double b = hi + x / c.beta, a = lo - x / c.beta;
            const double above = reference_integral(g, b, hi + far, 0.5 / c.beta);
            const double below = reference_integral(g, lo - far, a, 0.5 / c.beta);
            EXPECT_NEAR(thermal::weight_above(c.beta, b, c.w), above, 1e-10 * above) << c.beta << " " << c.w << " " << x;
            EXPECT_NEAR(thermal::weight_below(c.beta, a, c.w), below, 1e-10 * below) << c.beta << " " << c.w << " " << x;
        }
        EXPECT_NEAR(reference_integral(g, lo - far, hi + far, 0.5 / c.beta), 1, 1e-12);
    }
}

// A Kubo-like integrand with the structures of the model: Lorentzians of
// width q at the band edges and the node, A(e) A(e + w) products, a smooth
// background that grows toward the tails.
struct Shape {
    double q, mu;
    double operator()(double e, double w) const
    {
        const auto L = [&](double x) { return q / (x * x + q * q); };
        return L(e + mu) * L(e + mu + w) * q + 0.3 * L(e + mu + 0.5 * w) + 0.05 * (1 + e * e) +
               0.2 * L(e + mu - 0.8) * L(e + w + mu - 0.8) * q;
    }
};

struct Case {
    double beta, q, mu, w;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << "beta " << c.beta << " q " << c.q << " mu " << c.mu << " w " << c.w;
}

// The integral by the refinement alone, T from `T`.
quadrature::Integral run(const Problem& pr, const std::function<double(double)>& T)
{
    Adaptive plan(pr);
    while (!plan.finished()) {
        d_vector values;
        for (const double e : plan.energies()) values.push_back(T(e));
        plan.take(ChannelValues(Channels(), values.size(), values));
    }
    return plan.result();
}

// beta 2 .. 500, q 0.003 .. 0.5, mu -1 .. 1, w 0 to many thermal widths and
// many broadenings, and w < 0.
const Case cases[] = {
    {2, 0.3, 0.4, 0},      {2.42, 0.0653, 0.43, 0}, {20, 0.05, 0.3, 0.6},  {20, 0.003, 0, 0.02},
    {217, 0.236, -0.181, 0}, {500, 0.01, -1, 2.5},  {500, 0.5, 0.2, 0.004}, {50, 0.02, 1, -1.3},
    {5, 0.003, -0.4, 3},   {360, 0.003, 0.05, 0.1},
};

TEST(AdaptiveIntegral, MeetsItsToleranceAndItsEstimateBoundsTheTrueError)
{
    for (const Case& c : cases) {
        const Shape T{c.q, c.mu};
        const auto f = [&](double e) { return thermal::weight(c.beta, e, c.w) * T(e, c.w); };
        const double lo = std::min(0.0, -c.w), hi = std::max(0.0, -c.w);
        const double exact = reference_integral(f, lo - 60 / c.beta, hi + 60 / c.beta,
                                                std::min(0.25 * c.q, 0.5 / c.beta));
        for (const double tol : {1e-4, 1e-6, 1e-9}) {
            const quadrature::Integral r = run({c.beta, c.mu, c.w, c.q, tol}, [&](double e) { return T(e, c.w); });
            EXPECT_TRUE(r.reached) << c << " tol " << tol;
            EXPECT_LE(r.error, tol * std::max(std::abs(r.sigma), quadrature::sigma_floor)) << c << " tol " << tol;
            EXPECT_LE(std::abs(r.sigma - exact), r.error) << c << " tol " << tol;
        }
    }
}

// The production trace at a small grid (its peaks are as sharp as q), at
// tol 1e-6 against the same integrand at tol 1e-10.
TEST(AdaptiveIntegral, EstimateBoundsTheErrorOnTheKuboTrace)
{
    const Case trace_cases[] = {{2.42, 0.0653, 0.43, 0}, {20, 0.05, 0.3, 0.6}, {217, 0.236, -0.181, 0},
                                {40, 0.02, 0, 1.5},      {5, 0.1, -0.5, 0.3}};
    const int Nk = 8;
    const d_vector K = linspace(0, optcond::two_pi, Nk, false);
    for (const Case& c : trace_cases) {
        const model m{c.beta, c.mu, c.q, false};
        const auto T = [&](double e) { return Trace_integrande(m, e, c.w, K) / Nk; };
        const quadrature::Integral coarse = run({c.beta, c.mu, c.w, c.q, 1e-6}, T);
        const quadrature::Integral fine = run({c.beta, c.mu, c.w, c.q, 1e-10}, T);
        EXPECT_TRUE(coarse.reached && fine.reached) << c;
        EXPECT_LE(std::abs(coarse.sigma - fine.sigma), coarse.error + fine.error) << c;
        EXPECT_LE(coarse.error, 1e-6 * std::abs(coarse.sigma)) << c;
        EXPECT_LT(coarse.points, fine.points) << c;
    }
}

// A coarse momentum grid makes T a comb of Lorentzians of width q, one per
// level, anywhere in the interval: each must fall on nodes. Against a fine
// composite rule on the same density-road sums.
TEST(AdaptiveIntegral, EveryLevelOfACoarseMomentumSumIsResolved)
{
    const struct {
        double beta, q, mu, w;
    } combs[] = {{5, 0.1, -0.4, 0.3}, {20, 0.05, 0.3, 0.3}};
    const LatticeDensities rho = [] {
        LatticeDensities r(64, nodes_for_broadening(0.05));
        r.add_planes(0, r.planes());
        return r;
    }();
    for (const auto& c : combs) {
        const model m{c.beta, c.mu, c.q, false};
        const auto T = [&](double e) { return rho.trace(m, e, c.w); };
        const auto f = [&](double e) { return thermal::weight(c.beta, e, c.w) * T(e); };
        const double exact = reference_integral(f, std::min(0.0, -c.w) - 40 / c.beta,
                                                std::max(0.0, -c.w) + 40 / c.beta, 0.25 * c.q);
        const quadrature::Integral r = run({c.beta, c.mu, c.w, c.q, 1e-6}, T);
        EXPECT_LE(std::abs(r.sigma - exact), r.error) << "beta " << c.beta << " q " << c.q;
        EXPECT_LE(r.error, 1e-6 * r.sigma);
    }
}

// A level of width q off the structures, inside a first panel 6.4 q wide,
// at either of the two mirror places where its K15 and G7 nearly agree:
// K15 is off by 1.4 times their difference, which alone would neither bound
// the error (tol 1e-3) nor stop the refinement short of it (tol 1e-4).
TEST(AdaptiveIntegral, EstimateCoversAPanelOnlyJustResolved)
{
    const double beta = 100, q = 0.005, mu = -0.7, w = 1.5;
    for (const double tol : {1e-3, 1e-4}) {
        const d_vector b = Adaptive::breakpoints({beta, mu, w, q, tol}, quadrature::adaptive_interval(beta, w, tol));
        const auto panel = std::upper_bound(b.begin(), b.end(), -1.072);
        ASSERT_TRUE(panel != b.begin() && panel != b.end());
        ASSERT_NEAR(*(panel - 1), -1.088, 1e-12) << tol;
        ASSERT_NEAR(*panel, -1.056, 1e-12) << tol;
    }
    for (const double level : {-1.0772, -1.0668}) {
        const auto T = [&](double e) { return 0.05 * (1 + e * e) + 0.5 * q / ((e - level) * (e - level) + q * q); };
        const auto f = [&](double e) { return thermal::weight(beta, e, w) * T(e); };
        const double exact = reference_integral(f, -w - 60 / beta, 60 / beta, 0.25 * q);
        for (const double tol : {1e-3, 1e-4}) {
            const quadrature::Integral r = run({beta, mu, w, q, tol}, T);
            EXPECT_TRUE(r.reached) << "level " << level << " tol " << tol;
            EXPECT_LE(std::abs(r.sigma - exact), r.error) << "level " << level << " tol " << tol;
            EXPECT_LE(std::abs(r.sigma - exact), tol * r.sigma) << "level " << level << " tol " << tol;
        }
    }
}

TEST(AdaptiveIntegral, PanelsNestAroundEveryStructureAndCoverTheInterval)
{
    const Problem pr{500, 0.1, 0.3, 0.002, 1e-6};
    const quadrature::Interval iv = quadrature::adaptive_interval(pr.beta, pr.w, pr.tol);
    EXPECT_NEAR(iv.lo, -0.3 - std::log(1e10) / 500, 1e-15);
    EXPECT_NEAR(iv.hi, std::log(1e10) / 500, 1e-15);
    const d_vector b = Adaptive::breakpoints(pr, iv);
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b.front(), iv.lo);
    EXPECT_EQ(b.back(), iv.hi);
    for (std::size_t i = 1; i < b.size(); ++i) EXPECT_LT(b[i - 1], b[i]);
    // Every structure inside is a breakpoint, and the panels beside it are
    // no wider than its scale.
    const struct {
        double at, scale;
    } centres[] = {{0, 1 / pr.beta}, {-pr.w, 1 / pr.beta}, {-pr.mu, pr.q}, {-pr.mu - 0.5 * pr.w, pr.q}};
    for (const auto& c : centres) {
        const auto it = std::find(b.begin(), b.end(), c.at);
        ASSERT_NE(it, b.end()) << c.at;
        EXPECT_LE(*(it + 1) - *it, c.scale * (1 + 1e-12)) << c.at;
        EXPECT_LE(*it - *(it - 1), c.scale * (1 + 1e-12)) << c.at;
    }
    // and none anywhere wider than 8 q, whatever the distance.
    for (std::size_t i = 1; i < b.size(); ++i) EXPECT_LE(b[i] - b[i - 1], 8 * pr.q * (1 + 1e-12));
}

// The first round counted before it is made (a start-up check refuses a
// run whose panels would not fit) is the round the refinement makes: on
// sharp and broad peaks, w = 0, and the continuum road's wider panels.
// An integrand weighted by 1 + (beta e)^2 (the kinetic coefficients' L_2
// weight) over the wider interval of a reach of its own: the interval is
// +-reach/beta, the first round is counted as made, and the estimate meets
// the tolerance and bounds the true error.
TEST(AdaptiveIntegral, OwnReachWidensTheIntervalOfAWeightedIntegrand)
{
    const double tol = 1e-6;
    const double R = thermal::reach(tol) + std::log(1 + 30.0 * 30.0);
    for (const Case& c : cases) {
        if (c.w != 0) continue;
        const Shape T{c.q, c.mu};
        const auto weighted = [&](double e) { return T(e, 0) * (1 + c.beta * c.beta * e * e); };
        const auto f = [&](double e) { return thermal::weight(c.beta, e, 0) * weighted(e); };
        const double exact = reference_integral(f, -80 / c.beta, 80 / c.beta, std::min(0.25 * c.q, 0.5 / c.beta));
        Problem pr{c.beta, c.mu, 0, c.q, tol};
        pr.reach = R;
        const Adaptive plan(pr);
        EXPECT_DOUBLE_EQ(plan.interval().hi, R / c.beta) << c;
        EXPECT_DOUBLE_EQ(plan.interval().lo, -R / c.beta) << c;
        EXPECT_EQ(Adaptive::first_round_energies(pr), static_cast<double>(plan.energies().size())) << c;
        const quadrature::Integral r = run(pr, weighted);
        EXPECT_TRUE(r.reached) << c;
        EXPECT_LE(std::abs(r.sigma - exact), r.error) << c;
    }
}

TEST(AdaptiveIntegral, FirstRoundCountedIsTheRoundMade)
{
    const Problem problems[] = {
        {500, 0.1, 0.3, 0.002, 1e-6},
        {10, 0.3, 0, 1e-3, 1e-6},
        {10, -0.5, 2, 0.5, 1e-9},
        {2000, 0, 0.02, 1e-4, 1e-6, 0.1 / 1e-4},
    };
    for (const Problem& pr : problems) {
        SCOPED_TRACE("beta " + std::to_string(pr.beta) + " q " + std::to_string(pr.q));
        const Adaptive plan(pr);
        EXPECT_EQ(Adaptive::first_round_energies(pr), static_cast<double>(plan.energies().size()));
    }
}

TEST(AdaptiveIntegral, InteractingRangeIsWhatEachFrequencyLooksUp)
{
    Parameters p{};
    p.beta = 10;
    p.eta = 0.01;
    p.Interaction = true;
    p.Quadrature = "adaptive";
    p.tol = 1e-6;
    Sigma table;
    d_vector grid;
    cd_vector values;
    for (int i = 0; i <= 80; ++i) {
        grid.push_back(-4 + 0.1 * i);
        values.emplace_back(0, i == 37 ? -0.001 : -0.2);  // narrowest at -0.3
    }
    table.mod_values(grid, values);
    // The ends of each frequency's range, and the table's points inside it.
    for (const double w : {0.0, 1.0}) {
        const quadrature::Interval r =
            quadrature::looked_up(quadrature::adaptive_interval(p.beta, w, p.tol), w);
        d_vector seen;
        quadrature::for_each_looked_up_energy(p, {w}, table, [&](double x, double) { seen.push_back(x); });
        EXPECT_EQ(seen.front(), r.lo);
        EXPECT_EQ(seen.back(), r.hi);
        std::size_t inside = 0;
        for (const double x : grid) inside += x > r.lo && x < r.hi;
        EXPECT_EQ(seen.size(), inside + 2);
        // The broadening of the frequency is the narrowest the range meets.
        EXPECT_NEAR(quadrature::adaptive_problem(p, table, w).q, 0.011, 1e-12);
    }
}

// The window quadrature meets the table at its grid's energies alone, the
// broadening the density road must resolve; the whole range also holds what
// lies between them, the narrowest width the grid's step is judged against.
// Im Sigma peaks at 0.1, between the grid energies -0.39 and 0.39 (beta 2,
// cut 5.5, Nw 7).
TEST(AdaptiveIntegral, WindowBroadeningIsAtItsEnergiesTheRangeAlsoBetween)
{
    Sigma table;
    table.mod_values({-5, 0.1, 5}, {{0, -0.1}, {0, 0.05}, {0, -0.1}});
    Parameters p{};
    p.beta = 2;
    p.cut = 5.5;
    p.Nw = 7;
    p.eta = 0.2;
    p.Interaction = true;
    p.Quadrature = "window";
    const quadrature::Interval range = quadrature::looked_up_range(p, 0);
    const quadrature::LookedUp whole = quadrature::range_broadening(p.eta, table, range);
    EXPECT_EQ(whole.q, p.eta - 0.05);
    EXPECT_EQ(whole.x, 0.1);
    const quadrature::LookedUp visited = quadrature::looked_up_broadening(p, table, 0);
    double nearest = -HUGE_VAL;  // at the grid energy 0.39
    for (const double e : frequency_window(p.beta, 0, p.Nw, p.cut).energies)
        nearest = std::max(nearest, table.at(e).imag());
    EXPECT_LT(nearest, 0.045);
    EXPECT_EQ(visited.q, p.eta - nearest);
    // Adaptive, the quadrature's energies fall anywhere: both are the range's.
    p.Quadrature = "adaptive";
    p.tol = 1e-6;
    EXPECT_EQ(quadrature::looked_up_broadening(p, table, 0).q,
              quadrature::range_broadening(p.eta, table, quadrature::looked_up_range(p, 0)).q);
}

// What the energies a frequency looks up hold of the broadening, from the
// table's block maxima, is what a pass over them with the lookup gives, to
// the bit: on a table of 5000 lines (ten blocks) with repeated values, a
// stretch where Im Sigma reaches eta, and ranges inside one block and across
// several.
TEST(AdaptiveIntegral, BroadeningLookedUpIsThatOfAPassOverTheEnergies)
{
    Sigma table;
    d_vector grid;
    cd_vector values;
    for (int i = 0; i < 5000; ++i) {
        grid.push_back(-30 + 0.012 * i);
        // Im Sigma in steps of 1e-3 (equal maxima in every block); where only
        // the widest ranges reach, eta = 0.02 itself on [12, 12.2] and above
        // it on [13.1, 13.3], a block further (the first energy where
        // eta - Im Sigma <= 0 is not where it is least).
        const double x = grid.back();
        const double im = x >= 12 && x <= 12.2    ? 0.02
                          : x >= 13.1 && x <= 13.3 ? 0.05
                                                   : -0.001 * std::round(20 * (1 + std::sin(0.37 * i)));
        values.emplace_back(std::cos(0.11 * i) * (1 + 0.5 * std::sin(1.7 * i)), im);
    }
    table.mod_values(grid, values);
    for (const bool adaptive : {true, false})
        for (const double beta : {1.0, 10.0, 300.0})
            for (const double w : {-2.0, 0.0, 0.003, 1.0, 6.0}) {
                Parameters p{};
                p.beta = beta;
                p.eta = 0.02;
                p.mu = 0.1;
                p.Interaction = true;
                p.Quadrature = adaptive ? "adaptive" : "window";
                p.Nw = 41;
                SCOPED_TRACE(p.Quadrature + " beta " + std::to_string(beta) + " w " + std::to_string(w));
                // Every energy looked up, in order, and what the table holds there.
                std::vector<std::pair<double, cx_dl>> seen;
                quadrature::for_each_looked_up_energy(p, {w}, table,
                                                      [&](double x, double) { seen.emplace_back(x, table.at(x)); });
                ASSERT_FALSE(seen.empty());
                const auto im_less = [](const auto& a, const auto& b) { return a.second.imag() < b.second.imag(); };
                const auto most = std::max_element(seen.begin(), seen.end(), im_less);  // the first largest
                double shift = 0;
                for (const auto& [x, s] : seen) shift = std::max(shift, std::abs(s.real()));
                const auto bad = std::find_if(seen.begin(), seen.end(),
                                              [&](const auto& v) { return !(p.eta - v.second.imag() > 0); });
                const quadrature::LookedUp r = quadrature::looked_up_broadening(p, table, w);
                EXPECT_EQ(r.q, p.eta - most->second.imag());
                EXPECT_EQ(r.im, most->second.imag());
                EXPECT_EQ(r.x, most->first);
                EXPECT_EQ(r.shift, shift);
                EXPECT_EQ(std::isnan(r.bad_x), bad == seen.end());
                if (bad != seen.end()) {
                    EXPECT_EQ(r.bad_x, bad->first);
                    EXPECT_EQ(r.bad_im, bad->second.imag());
                }
            }
}

}  // namespace

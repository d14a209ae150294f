#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "accuracy.h"
#include "fermi.h"
#include "quadrature.h"
#include "sigma_tables.h"
#include "config.h"
#include "tools.h"
#include "window.h"

namespace {

d_vector sampled(double a, double b, int n, double (*f)(double))
{
    d_vector x = linspace(a, b, n, true), y;
    for (double v : x) y.push_back(f(v));
    return y;
}

// The window grid of a frequency w, T on it and the integrand (the Fermi
// factor's weight times T), as the run samples them.
struct WindowSamples {
    d_vector e, t, y;
    double width;  // Wmax - Wmin
};

template <class F>
WindowSamples window_samples(double beta, double w, double cut, int Nw, const F& T)
{
    double Wmin, Wmax;
    get_boundary(beta, w, Wmin, Wmax, cut);
    WindowSamples s;
    s.e = linspace(Wmin, Wmax, Nw, false);
    s.width = Wmax - Wmin;
    for (const double x : s.e) {
        s.t.push_back(T(x));
        s.y.push_back((w == 0 ? dnFdw(beta, x) : diff_nF(beta, x, w)) * T(x));
    }
    return s;
}

// ---- Richardson estimate of the window integral --------------------------------

TEST(QuadratureEstimate, ZeroWhereSimpsonIsExact)
{
    // Constants and cubics are integrated exactly on every grid; a subgrid
    // that missed part of the range would show here as a non-zero estimate.
    for (int n = 5; n <= 14; ++n) {
        SCOPED_TRACE(n);
        const d_vector x = linspace(-1, 2, n, true);
        EXPECT_NEAR(quadrature_error_estimate(d_vector(n, 3.0), x), 0, 1e-14);
        const d_vector y = sampled(-1, 2, n, [](double t) { return t * t * t - 2 * t + 1; });
        EXPECT_NEAR(quadrature_error_estimate(y, x), 0, 1e-13);
    }
}

TEST(QuadratureEstimate, QuarticGivesSimpsonsErrorExactly)
{
    // For x^4 the error of composite Simpson is -(b - a) h^4 24/180 whatever
    // the grid: Richardson is exact for it, on any count.
    const double a = 0.5, b = 2;
    for (int n = 5; n <= 14; ++n) {
        SCOPED_TRACE(n);
        const d_vector x = linspace(a, b, n, true);
        const d_vector y = sampled(a, b, n, [](double t) { return t * t * t * t; });
        const double h = (b - a) / (n - 1);
        const double want = -(b - a) * std::pow(h, 4) * 24 / 180;
        EXPECT_NEAR(quadrature_error_estimate(y, x), want, 1e-12 * std::abs(want) + 1e-15);
        if (n % 2 == 1) {  // plain Simpson: the estimate is the true error
            const double exact = (std::pow(b, 5) - std::pow(a, 5)) / 5;
            EXPECT_NEAR(exact - simps(y, x), want, 1e-12);
        }
    }
}

TEST(QuadratureEstimate, SeesAnUnresolvedPeak)
{
    // A Lorentzian of half-width q on the run's kind of grid (end excluded):
    // well resolved the estimate is negligible, at step 2q it is large.
    const double q = 0.05;
    auto estimate = [&](int n) {
        const d_vector x = linspace(-1, 1, n, false);
        d_vector y;
        for (double e : x) y.push_back(q / (e * e + q * q));
        return std::abs(quadrature_error_estimate(y, x) / simps(y, x));
    };
    EXPECT_LT(estimate(201), 1e-4);  // step 0.2 q
    EXPECT_GT(estimate(21), 1e-2);   // step 2 q
}

TEST(QuadratureEstimate, TooFewSamplesGiveNoEstimate)
{
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(std::isnan(quadrature_error_estimate(d_vector(n, 1.0), linspace(0, 1, n, true))));
}

// ---- the checks before the frequency loop --------------------------------------

accuracy::RunGrids grids(double beta, double eta, int Nw, int Nk, d_vector ws)
{
    return {beta, eta, Nw, Nk, 5.5, ws};
}

TEST(GridWarnings, EnergyStepAgainstTheBroadening)
{
    // beta 5, eta 0.05, Nw 41 at w = 4: a step of 3 eta.
    const auto w = accuracy::grid_warnings(grids(5, 0.05, 41, 400, {0, 2, 4}), nullptr);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind("energy step 0.151 is 3 x the broadening eta 0.05 at w = 4; the window "
                         "integral can be off by ~", 0), 0u) << w[0];
    const double need = std::ceil(6.2 / (accuracy::max_step_ratio * 0.05));
    EXPECT_NE(w[0].find("; use Nw >= " + std::to_string(int(need))), std::string::npos) << w[0];
}

TEST(GridWarnings, RiskNamedIsAboveTheThreshold)
{
    // A warning names a risk above 1e-3 however little the step exceeds the
    // threshold, and a larger step never a smaller one.
    EXPECT_LT(accuracy::step_error(accuracy::max_step_ratio), 1e-3);
    double last = 0;
    for (double r : {1.0001, 1.1, 1.5, 2.0, 3.0, 10.0, 100.0}) {
        const double risk = accuracy::step_error(r * accuracy::max_step_ratio);
        EXPECT_GT(risk, 1e-3) << r;
        EXPECT_GE(risk, last) << r;
        last = risk;
    }
    EXPECT_LE(last, 1.0);
    // Step 0.115 against eta 0.3 (0.38 widths) is inside the rule: no warning.
    d_vector ws;
    for (int i = 0; i < 11; ++i) ws.push_back(-2 + 0.5 * i);
    EXPECT_TRUE(accuracy::grid_warnings(grids(4, 0.3, 50, 40, ws), nullptr).empty());
}

// The step rule on both sides of its threshold of 0.4 widths: beta 20, eta
// 0.05, w = 4 spans 4.55; Nw 202 steps 0.45 eta (a risk of up to 1.5 %),
// Nw 234 steps 0.39 eta.
TEST(GridWarnings, StepThresholdOnBothSides)
{
    const struct {
        int Nw;
        bool warned;
    } cases[] = {{202, true}, {228, false}, {234, false}, {160, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Nw " + std::to_string(c.Nw));
        const auto w = accuracy::grid_warnings(grids(20, 0.05, c.Nw, 200, {0, 4}), nullptr);
        EXPECT_EQ(w.size(), c.warned ? 1u : 0u);
        if (c.warned && !w.empty()) {
            EXPECT_EQ(w[0].rfind("energy step ", 0), 0u) << w[0];
        }
    }
}

TEST(GridWarnings, RemedyBeyondAnyIntegerIsStillNamed)
{
    // eta 1e-300 asks for about 1e301 points, more than an integer holds.
    const auto w = accuracy::grid_warnings(grids(5, 1e-300, 41, 8, {0, 2}), nullptr);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].find("; use Nw >= 1.05e+301"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("; use Nk >= 1e+301"), std::string::npos) << w[1];
}

TEST(GridWarnings, ThermalWidthWhenNarrowerThanTheBroadening)
{
    // eta 0.5 against pi/beta = 0.0628: the Fermi edges set the step.
    const auto w = accuracy::grid_warnings(grids(50, 0.5, 21, 200, {0, 4}), nullptr);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("x the thermal width pi/beta 0.0628 at w = 4"), std::string::npos) << w[0];
}

TEST(GridWarnings, MomentumGridAgainstTheBroadening)
{
    const auto w = accuracy::grid_warnings(grids(20, 0.05, 4001, 128, {0, 4}), nullptr);
    ASSERT_EQ(w.size(), 1u);
    const std::string head = "momentum grid Nk = 128 gives Nk * eta = 6.4 for the broadening eta "
                             "0.05; the momentum sum can be off by ~";
    ASSERT_EQ(w[0].rfind(head, 0), 0u) << w[0];
    // The size of the risk, in per cent, from the measured envelope.
    EXPECT_NEAR(std::stod(w[0].substr(head.size())), 100 * accuracy::momentum_error(6.4, 1),
                0.05 * 100 * accuracy::momentum_error(6.4, 1));
    const int need = int(std::ceil(accuracy::min_Nk_broadening(20, 0.05) / 0.05));
    EXPECT_NE(w[0].find(" %; use Nk >= " + std::to_string(need)), std::string::npos) << w[0];
}

TEST(GridWarnings, WellResolvedRunsAreSilent)
{
    const double step = accuracy::max_step_ratio;
    // Exactly at the thresholds, and well inside them.
    const int Nw = int(std::ceil((11 / 20.0 + 4) / (step * 0.05)));
    const int Nk = int(std::ceil(accuracy::min_Nk_broadening(20, 0.05) / 0.05));
    EXPECT_TRUE(accuracy::grid_warnings(grids(20, 0.05, Nw, Nk, {0, 1, 4}), nullptr).empty());
    EXPECT_TRUE(accuracy::grid_warnings(grids(1, 1, 201, 64, {0, 1}), nullptr).empty());
    // No frequency: nothing to check.
    EXPECT_TRUE(accuracy::grid_warnings(grids(5, 0.05, 3, 1, {}), nullptr).empty());
}

TEST(GridWarnings, InteractingBroadeningIsTheSmallestVisited)
{
    // Im Sigma from -0.5 at 0 up to -0.02 beyond |x| = 1; a window reaching
    // past |x| = 1 meets eta + 0.02.
    const Sigma s = sampled_table(-10, 0.5, 41, [](double x) {
        return cx_dl(0.1, std::abs(x) < 1 ? -0.5 : -0.02);
    });
    accuracy::RunGrids run = grids(20, 0.01, 4001, 64, {0});
    // w = 0 visits [-0.275, 0.275): Im Sigma is -0.5 between the nodes -0.5 .. 0.5,
    // and -0.26 at +-0.275 by interpolation from -0.5 at +-0.5 to -0.02 at +-1.
    EXPECT_NEAR(accuracy::smallest_broadening(run, 0, &s), 0.01 + 0.5, 1e-12);
    EXPECT_NEAR(accuracy::smallest_broadening(run, 2, &s), 0.01 + 0.02, 1e-12);
    EXPECT_DOUBLE_EQ(accuracy::smallest_broadening(run, 2, nullptr), 0.01);
    // A dip of the broadening at the last table point inside the window
    // (0.2, below its end 0.2725), and at the first (-0.2).
    for (const double at : {0.2, -0.2}) {
        SCOPED_TRACE(at);
        const Sigma dip = sampled_table(-10, 0.1, 201, [at](double x) {
            return cx_dl(0.0, std::abs(x - at) < 1e-9 ? -0.001 : -0.5);
        });
        EXPECT_NEAR(accuracy::smallest_broadening(run, 0, &dip), 0.01 + 0.001, 1e-12);
    }
    run.frequencies = {0, 2};
    const auto w = accuracy::grid_warnings(run, &s);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].rfind("momentum grid Nk = 64 gives Nk * (eta - Im Sigma) = 1.92 for the smallest "
                         "broadening eta - Im Sigma 0.03;", 0), 0u) << w[0];
}

// Where Im Sigma rises toward one end of the range a frequency looks up, the
// narrowest broadening is at that end, between two table points: either end,
// on the window grid and on the adaptive interval.
TEST(GridWarnings, InteractingBroadeningAtEitherEndOfTheRange)
{
    for (const double slope : {0.005, -0.005}) {
        const Sigma s = sampled_table(-10, 0.5, 41, [slope](double x) { return cx_dl(0.0, -0.1 + slope * x); });
        for (const bool adaptive : {false, true}) {
            SCOPED_TRACE(std::string(adaptive ? "adaptive" : "window") + ", slope " + std::to_string(slope));
            accuracy::RunGrids run = grids(20, 0.01, 4001, 64, {0, 1});
            run.adaptive = adaptive;
            run.tol = 1e-6;
            for (const double w : run.frequencies) {
                const quadrature::Interval r =
                    quadrature::looked_up_range(run.beta, w, run.adaptive, run.tol, run.Nw, run.cut);
                const double end = slope > 0 ? r.hi : r.lo;
                ASSERT_NE(std::fmod(end, 0.5), 0.0) << end;  // between table points
                EXPECT_NEAR(accuracy::smallest_broadening(run, w, &s), 0.01 + 0.1 - slope * end, 1e-12)
                    << "w = " << w;
            }
        }
    }
}

// ---- the window's half-width ----------------------------------------------------

TEST(CutKey, OptionalPositiveAndFinite)
{
    const std::string base = "emin 0 emax 1 Ne 2 Nw 5 Nk 2 beta 1 eta 0.1 mu 0 Interaction F";
    struct Case {
        const char* value;  // nullptr: key absent
        double want;        // the cut read, when accepted
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {nullptr, 5.5, ""},
        {"8", 8, ""},
        {"1e-3", 1e-3, ""},
        {"0", 0, "param.dat: key \"cut\" has value 0; it must be a positive finite number"},
        {"-2", 0, "param.dat: key \"cut\" has value -2; it must be a positive finite number"},
        {"inf", 0, "param.dat: key \"cut\" has value inf; it must be a positive finite number"},
        {"nan", 0, "param.dat: key \"cut\" has value nan; it must be a positive finite number"},
        {"wide", 0, "param.dat: key \"cut\" has value \"wide\", which is not a number (stod)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        std::istringstream in(base + (c.value ? std::string(" cut ") + c.value : ""));
        Parameters p;
        std::string error = parse_params(in, p);
        if (error.empty()) error = check_params(p);
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(p.cut, c.want);
        }
    }
}

// ---- the check after the frequency loop ----------------------------------------

TEST(QuadratureWarning, NamesTheFrequenciesTheCauseAndTheRemedy)
{
    using accuracy::WindowLoss;
    const d_vector w = {0, 1, 2, 3, 4};
    const d_vector sigma = {1, 2, 2, 1e-9, 1};
    const WindowLoss none{0, 0, 0};
    struct Case {
        const char* name;
        std::vector<WindowLoss> losses;
        std::string want;  // empty: no warning
    };
    const Case cases[] = {
        // The grid counts three times its Richardson estimate.
        {"all small", {{1e-4, 0, 0}, {2e-4, 5e-4, 4e-4}, {-3e-4, 0, 0}, {1e-12, 0, 0}, {-1e-4, 0, 0}}, ""},
        {"no grid estimate, nothing dropped", {{NAN, 0, 0}, {NAN, 0, 0}, {NAN, 0, 0}, {NAN, 0, 0}, {NAN, 0, 0}}, ""},
        // 3e-3 outside the grid against 1e-3 of sigma = 2: a cut wider by
        // ln 3 (rounded up to a half), Nw widened with the window.
        {"the window's loss", {none, {2e-4 / 3, 2.4e-3, 0.6e-3}, none, none, none},
         "the window integral at 1 of 5 frequencies (w = 1) is off by an estimated 0.16 % or "
         "more at w = 1 (thermal weight outside the window 0.12 %, its missing last step "
         "0.03 %, the grid 0.01 %); use cut >= 7, Nw >= 500, or Quadrature adaptive"},
        // 2.1e-3 outside the grid: cut 5.5 + ln 2.1 = 6.24, up to the next
        // half, not the next integer; Nw widened with the window to 6.5.
        {"the window's loss, to a half", {none, {1e-4 / 3, 1.6e-3, 0.5e-3}, none, none, none},
         "the window integral at 1 of 5 frequencies (w = 1) is off by an estimated 0.11 % or "
         "more at w = 1 (thermal weight outside the window 0.08 %, its missing last step "
         "0.025 %, the grid 0.005 %); use cut >= 6.5, Nw >= 467, or Quadrature adaptive"},
        // Near a zero of sigma the scale is 1e-3 of the largest sigma (2e-3);
        // the grid's error falls as Nw^-4.
        {"tiny sigma, the grid", {none, none, none, {1e-6, 0, 0}, {-2e-3 / 3, 0, 0}},
         "the window integral at 2 of 5 frequencies (w = 3 to 4) is off by an estimated 0.2 % "
         "or more at w = 4 (thermal weight outside the window 0 %, its missing last step 0 %, "
         "the grid 0.2 %); use Nw >= 566, or Quadrature adaptive"},
        {"below 1e-3 of the largest", {none, none, none, {0.6e-6, 0, 0}, none}, ""},
        // 10 % dropped asks for cut 10.8, beyond the clamp of the Fermi function.
        {"beyond the clamp", {{0, 0.1, 0}, none, none, none, none},
         "the window integral at 1 of 5 frequencies (w = 0) is off by an estimated 10 % or more "
         "at w = 0 (thermal weight outside the window 10 %, its missing last step 0 %, the grid "
         "0 %); use Quadrature adaptive (no cut reaches it: the Fermi function is clamped beyond "
         "10/beta)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accuracy::quadrature_warning(w, sigma, c.losses, 5.5, 400), c.want);
    }
}

TEST(QuadratureWarning, AdaptiveFrequenciesShortOfTheirTolerance)
{
    const d_vector w = {0, 1, 2};
    const d_vector sigma = {1, 0.5, 1e-9};
    struct Case {
        const char* name;
        d_vector estimates;
        bool interacting;
        double eps_error;  // the continuum road's share of each estimate, relative to sigma
        std::string want;
    };
    const std::string head = "the adaptive energy integral ";
    const std::string mild =
        ", within the estimate's factor 2 of reserve: sigma there is most likely within tol still; ";
    const std::string free_limit =
        "the refinement stopped at its limit of rounds and points on the peaks of width eta: a "
        "larger tol removes it";
    const std::string table_step =
        "the self-energy table's step can be the cause (its linear interpolation bends at every "
        "table point, and the refinement bisects down to each bend): a larger tol removes it";
    const std::string eps_part =
        "; that part is the road's own and no finer energy integral lowers it: sigma there is "
        "within tol plus it, and a larger tol removes the warning";
    // tol 1e-6 of |sigma|, or of the floor 2.65e-5 where sigma is below it.
    const Case cases[] = {
        {"all within, free", {1e-6, 4e-7, 2.6e-11}, false, 0, ""},
        {"all within, interacting", {1e-6, 4e-7, 2.6e-11}, true, 0, ""},
        // A 1 % overshoot, well inside the reserve: a milder word.
        {"1 % above, free", {1.01e-6, 0, 0}, false, 0,
         head + "stopped just above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 1.01 x "
                "tol at w = 0 (estimated error 1.01e-06)" + mild + free_limit},
        {"1 % above, interacting", {1.01e-6, 0, 0}, true, 0,
         head + "stopped just above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 1.01 x "
                "tol at w = 0 (estimated error 1.01e-06)" + mild + table_step},
        {"twice tol, the reserve's edge", {2e-6, 0, 0}, false, 0,
         head + "stopped just above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 2 x "
                "tol at w = 0 (estimated error 2e-06)" + mild + free_limit},
        // Beyond the reserve the warning keeps its strong word.
        {"past the reserve, free", {2.02e-6, 0, 0}, false, 0,
         head + "stopped above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 2.02 x tol "
                "at w = 0 (estimated error 2.02e-06); the integrand is not resolved there: check "
                "the broadening"},
        {"4 x tol, interacting", {1e-6, 2e-6, 0}, true, 0,
         head + "stopped above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 4 x tol at "
                "w = 1 (estimated error 2e-06); the integrand is not resolved there: check the "
                "broadening and the self-energy table, whose step can be the cause (its linear "
                "interpolation bends at every table point)"},
        {"near zero, the floor", {0, 0, 1.1e-10}, false, 0,
         head + "stopped above its tolerance tol = 1e-06 at 1 of 3 frequencies, up to 4.15 x tol "
                "at w = 2 (estimated error 1.1e-10); the integrand is not resolved there: check "
                "the broadening"},
        // The refinement met tol; the eps-integral's 2.3e-8 added after it
        // tips two frequencies over: not the table, not the broadening.
        {"the eps-integral's share, free", {1.01e-6, 5.1e-7, 0}, false, 2.3e-8,
         head + "met its tolerance tol = 1e-06, but with the continuum road's eps-integral error "
                "(2.3e-08 relative) added its estimate is above tol at 2 of 3 frequencies, up to "
                "1.02 x tol at w = 1 (estimated error 5.1e-07)" + eps_part},
        {"the eps-integral's share, interacting", {1.01e-6, 5.1e-7, 0}, true, 2.3e-8,
         head + "met its tolerance tol = 1e-06, but with the continuum road's eps-integral error "
                "(2.3e-08 relative) added its estimate is above tol at 2 of 3 frequencies, up to "
                "1.02 x tol at w = 1 (estimated error 5.1e-07)" + eps_part +
             " (the self-energy table's step is not the cause)"},
        // One frequency more than the share explains: the refinement stopped short.
        {"more than the eps-integral's share", {1.01e-6, 5.5e-7, 0}, true, 2.3e-8,
         head + "stopped just above its tolerance tol = 1e-06 at 2 of 3 frequencies, up to 1.1 x "
                "tol at w = 1 (estimated error 5.5e-07)" + mild + table_step},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got =
            accuracy::tolerance_warning(w, sigma, c.estimates, 1e-6, c.interacting, c.eps_error);
        EXPECT_EQ(got, c.want);
        // A free run has no table to blame.
        if (!c.interacting) {
            EXPECT_EQ(got.find("table"), std::string::npos);
        }
    }
}

// The window's loss from its own integrand, against the same integral done
// without the window (the unclamped weight over all energies, finely): on a
// smooth T the estimate is of the loss's size and at least as large.
TEST(QuadratureWarning, WindowLossBoundsWhatTheWindowLeavesOut)
{
    const struct {
        double beta, w, cut;
        int Nw;
    } cases[] = {{2.42, 0, 5.5, 780}, {2.42, 1, 5.5, 780}, {26, 0, 5.5, 32}, {5, 0.5, 9, 201}, {20, 2, 7, 401}};
    // A T that grows away from e = 0, as the Kubo trace does toward the bands.
    const auto T = [](double e) { return 0.02 + 0.01 * e * e + 0.004 * e; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beta);
        [[maybe_unused]] const auto [e, t, y, width] = window_samples(c.beta, c.w, c.cut, c.Nw, T);
        const double computed = simps(y, e);
        // The converged value: the unclamped weight, far out, fine steps.
        const double lo = std::min(0.0, -c.w) - 60 / c.beta, hi = std::max(0.0, -c.w) + 60 / c.beta;
        const int n = 200001;
        d_vector x = linspace(lo, hi, n, true), f;
        for (const double v : x) f.push_back(thermal::weight(c.beta, v, c.w) * T(v));
        const double exact = simps(f, x);
        const accuracy::WindowLoss loss = accuracy::window_loss(c.beta, c.w, c.cut, e, t, y);
        const double missed = exact - computed;
        EXPECT_GT(missed, 0);
        EXPECT_GE(loss.total(), missed);
        EXPECT_LE(loss.total(), 3 * missed);
    }
}

}  // namespace

namespace {

// A window integral of a Lorentzian peak of half-width q in T, against the
// same integral converged (the unclamped weight over all energies, finely).
struct PeakWindow {
    double beta, w, cut, q;
    int Nw;
};

double converged_peak(const PeakWindow& c, const std::function<double(double)>& T)
{
    const double lo = std::min(0.0, -c.w) - 60 / c.beta, hi = std::max(0.0, -c.w) + 60 / c.beta;
    const d_vector x = linspace(lo, hi, 400001, true);
    d_vector f;
    for (const double v : x) f.push_back(thermal::weight(c.beta, v, c.w) * T(v));
    return simps(f, x);
}

}  // namespace

// The estimate is a sum of magnitudes (never below the largest part, never
// negative) and bounds the error whether the step resolves the peak or not,
// and where the clamp acts inside the window (w above 20/beta).
TEST(QuadratureWarning, WindowEstimateBoundsAPeakResolvedOrNot)
{
    const PeakWindow cases[] = {
        {20, 1, 10, 0.05, 2001},  // resolved: Richardson
        {20, 1, 10, 0.05, 601},
        {20, 1, 10, 0.05, 101},   // 2.4 widths a step: the measured worst case
        {20, 1, 10, 0.05, 31},
        {5, 6, 10, 0.2, 801},     // w = 30/beta: the clamp between the steps
        {2.42, 3, 10, 0.065, 128},
        {100, 2, 5.5, 0.2, 64},   // thermal-limited
    };
    for (const PeakWindow& c : cases) {
        SCOPED_TRACE("beta " + std::to_string(c.beta) + " w " + std::to_string(c.w) + " Nw " +
                     std::to_string(c.Nw));
        const double centre = -0.3 - 0.5 * c.w;
        const auto T = [&](double e) {
            const double x = e - centre;
            return 0.01 + c.q / (x * x + c.q * c.q) / 3.141592653589793;
        };
        const auto [e, t, y, width] = window_samples(c.beta, c.w, c.cut, c.Nw, T);
        const double missed = converged_peak(c, T) - simps(y, e);
        const accuracy::WindowLoss loss = accuracy::window_loss(c.beta, c.w, c.cut, e, t, y, c.q);
        EXPECT_GE(loss.total(), std::abs(missed));
        EXPECT_LE(loss.total(), 1e3 * std::abs(missed));
        for (const double part : {loss.grid_part(), std::abs(loss.dropped), std::abs(loss.end), std::abs(loss.clamp)})
            EXPECT_LE(part, loss.total());
        const double ratio = width / c.Nw / std::min(c.q, 3.141592653589793 / c.beta);
        EXPECT_EQ(loss.step > 0, ratio > accuracy::max_step_ratio);
        if (c.w > 20 / c.beta) {
            EXPECT_LT(loss.clamp, 0);
        }
    }
}

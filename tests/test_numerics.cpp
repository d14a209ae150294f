/*
 * Checks the numerical helpers against closed forms and hand-worked values: grids, Simpson
 * integration, Lagrange weights, the thermal window and factors, and lastly the serial drivers
 * sigmaDC and sigmaAC. The later tests lean on the earlier helpers: linspace supplies the
 * abscissae for the polynomial integrals and the momentum grid for the drivers, whose expected
 * values are rebuilt from Trace_integrande, dnFdw and diff_nF. A broken helper can therefore fail
 * several tests, and the earliest failure is the one to read first. Clamped or otherwise exact
 * results are compared with EXPECT_EQ, rounded ones within a tolerance.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "lagrange.h"
#include "tools.h"

namespace {

constexpr double pi = 3.141592653589793;
const double inf = std::numeric_limits<double>::infinity();

// ---- linspace -------------------------------------------------------------------

TEST(Linspace, TableOfCases)
{
    struct Case {
        const char* name;
        double start, end;
        int count;
        bool endpoint;
        d_vector want;
    };
    // The step is (end - start) / (count - 1) with the endpoint and (end - start) / count without:
    // -1 to 2 in 4 points without it steps by 0.75. Equal ends are decided before the count is
    // looked at, so they give one value even for counts of 0 and -3.
    const Case cases[] = {
        {"periodic momentum grid", 0, 2 * pi, 4, false, {0, pi / 2, pi, 3 * pi / 2}},
        {"with endpoint", 0, 1, 5, true, {0, 0.25, 0.5, 0.75, 1}},
        {"without endpoint, shifted", -1, 2, 4, false, {-1, -0.25, 0.5, 1.25}},
        {"descending", 1, 0, 5, true, {1, 0.75, 0.5, 0.25, 0}},
        {"two points with endpoint", 3, 7, 2, true, {3, 7}},
        {"count 1 gives start", 3, 7, 1, true, {3}},
        {"count 1 gives start, no endpoint", 3, 7, 1, false, {3}},
        {"start == end, count 5", 1, 1, 5, true, {1}},
        {"start == end, count 5, no endpoint", 1, 1, 5, false, {1}},
        {"start == end, count 0", 1, 1, 0, false, {1}},
        {"start == end, count -3", 1, 1, -3, true, {1}},
        {"count 0 gives empty", 0, 1, 0, true, {}},
        {"count 0 gives empty, no endpoint", 0, 1, 0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vectors compare element by element with ==, so the grid values must match to the last
        // bit.
        EXPECT_EQ(linspace(c.start, c.end, c.count, c.endpoint), c.want);
    }
}

TEST(Linspace, EqualEndsCompareAsDoubles)
{
    // +0 == -0: the single value is end, with its sign.
    const d_vector g = linspace(0.0, -0.0, 5, true);
    ASSERT_EQ(g.size(), 1u);
    // The sign bit has to be read directly, because == cannot tell -0 from +0.
    EXPECT_TRUE(std::signbit(g[0]));
}

TEST(Linspace, NegativeCountThrows)
{
    // The ends must differ here; with equal ends a negative count returns one value instead of
    // throwing.
    EXPECT_THROW(linspace(0, 1, -1, true), std::length_error);
    EXPECT_THROW(linspace(0, 1, -7, false), std::length_error);
}

// ---- Simpson ----------------------------------------------------------------------

TEST(Simps, ExactUpToCubics)
{
    struct Poly {
        const char* name;
        double (*f)(double);
        double (*F)(double);  // antiderivative
    };
    const Poly polys[] = {
        {"constant", [](double) { return 2.5; }, [](double x) { return 2.5 * x; }},
        {"x^2", [](double x) { return x * x; }, [](double x) { return x * x * x / 3; }},
        {"cubic", [](double x) { return 4 * x * x * x - 3 * x * x + x - 2; },
         [](double x) { return x * x * x * x - x * x * x + x * x / 2 - 2 * x; }},
    };
    // Odd sample counts give an even number of intervals, which Simpson's rule takes in pairs.
    // Even counts leave one over (4 samples make 3 intervals), and the treatment of that remainder
    // must be exact for cubics too.
    const int counts[] = {3, 5, 11, 4, 6, 10};
    // The interval is not symmetric about 0, where the odd powers would integrate to zero and hide
    // an error in them.
    const double a = -0.5, b = 1.7;
    for (const auto& p : polys)
        for (int n : counts) {
            SCOPED_TRACE(testing::Message() << p.name << ", N = " << n);
            const d_vector x = linspace(a, b, n, true);
            d_vector y;
            for (double xi : x) y.push_back(p.f(xi));
            EXPECT_NEAR(simps(y, x), p.F(b) - p.F(a), 1e-12);
        }
}

TEST(Simps, SmallCounts)
{
    struct Case {
        const char* name;
        d_vector y, x;
        double want;
    };
    // Ordinates come before abscissae. The first case is 0.5/3 * (0 + 4 * 0.25 + 1) = 1/3, and the
    // two-sample one (1 + 3)/2 * 2 = 4. With no ordinates the result is 0, whatever abscissae are
    // passed.
    const Case cases[] = {
        {"x^2 at 0, 0.5, 1", {0, 0.25, 1}, {0, 0.5, 1}, 1.0 / 3},
        {"constant over 5 samples on [0, 2]", {3, 3, 3, 3, 3}, {0, 0.5, 1, 1.5, 2}, 6},
        {"2 samples: trapezoid", {1, 3}, {0, 2}, 4},
        {"1 sample", {5}, {1}, 0},
        {"no samples", {}, {}, 0},
        {"no samples, abscissae given", {}, {0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(simps(c.y, c.x), c.want);
    }
}

// ---- Lagrange weights -----------------------------------------------------------

// Both forms of the weights on the density road's cubic stencil and the
// continuum densities' sixth-order one: the product is 1 at its own node and
// 0 at the others, exactly; the monomial coefficients, by Horner's rule, give
// the same weights; and both interpolate a polynomial of the stencil's degree
// (whose value at n + t the weights must rebuild from its nodes).
template <std::size_t N>
void check_stencil(const lagrange::Offsets<N>& o)
{
    const auto c = lagrange::coefficients(o);
    // Horner's rule from the highest power down; for N = 4 this is x^3 - 0.75 x^2 + x/3 - 0.375.
    // No coefficient vanishes, so every power up to N - 1 is exercised.
    const auto poly = [](double x) {  // degree N - 1
        double y = 0;
        for (std::size_t p = 0; p < N; ++p) y = y * x + (p % 2 ? -1.5 : 1.0) / (p + 1);
        return y;
    };
    for (std::size_t j = 0; j < N; ++j)
        for (std::size_t k = 0; k < N; ++k) {
            double w;
            // The weight is written through the first argument, so w needs no starting value.
            lagrange::weight(w, o, k, static_cast<double>(o[j]));
            EXPECT_EQ(w, j == k ? 1.0 : 0.0) << "node " << o[j] << ", weight " << k;
        }
    // The polynomial is sampled around 7 while the weights see only the offset t, which checks
    // that they do not depend on where the stencil sits.
    const double n = 7;
    for (const double t : {0.0, 0.125, 0.5, 0.71, 0.999}) {
        SCOPED_TRACE(testing::Message() << N << " nodes, t = " << t);
        std::array<double, N> v;
        double horner = 0;
        for (std::size_t k = 0; k < N; ++k) {
            v[k] = poly(n + o[k]);
            double product, h = 0;
            lagrange::weight(product, o, k, t);
            // The test comes before the decrement, so p runs from N - 1 to 0 and the unsigned
            // index stops without wrapping. c[k][p] is the coefficient of t^p in weight k.
            for (std::size_t p = N; p-- > 0;) h = h * t + c[k][p];
            EXPECT_NEAR(h, product, 1e-15);
            horner += v[k] * h;
        }
        double sum;
        lagrange::interpolate(sum, o, v, t);
        // The tolerance is relative because the values are large: the N = 4 polynomial is about
        // 308 at 7.
        EXPECT_NEAR(sum, poly(n + t), 1e-12 * std::abs(poly(n + t)));
        EXPECT_NEAR(horner, poly(n + t), 1e-12 * std::abs(poly(n + t)));
    }
}

TEST(Lagrange, BothFormsAreTheWeightsOfTheStencil)
{
    check_stencil(lagrange::cubic);
    // Six nodes, three on either side of the interval from 0 to 1 that holds t, so the test
    // polynomial has degree 5.
    check_stencil(lagrange::Offsets<6>{-2, -1, 0, 1, 2, 3});
}

// ---- window and thermal factors ------------------------------------------------

TEST(GetBoundary, TableOfWindows)
{
    struct Case {
        double beta, w, cut, lower, upper;
    };
    // The window holds the energies where e or e + w is within cut/beta of 0. For beta 2, w 1, cut
    // 5.5 the half-width is 2.75, and a positive w lowers the bottom to -3.75; a negative w raises
    // the top instead.
    const Case cases[] = {
        {1, 2, 5.5, -7.5, 5.5},
        {1, -2, 5.5, -5.5, 7.5},
        {1, 0, 5.5, -5.5, 5.5},
        {2, 1, 5.5, -3.75, 2.75},
        {4, -0.5, 10, -2.5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "beta " << c.beta << " w " << c.w << " cut " << c.cut);
        // Starting from NaN makes an output that is never written fail the comparison.
        double lower = std::nan(""), upper = std::nan("");
        get_boundary(c.beta, c.w, lower, upper, c.cut);
        EXPECT_DOUBLE_EQ(lower, c.lower);
        EXPECT_DOUBLE_EQ(upper, c.upper);
    }
}

TEST(ThermalFactors, ClampsAndFormulas)
{
    // Clamps are strict: beta e = +-10 uses the formula, the next double
    // beyond it the clamp.
    const double above10 = std::nextafter(10.0, inf);
    const double fermi10 = 1 / (std::exp(10.0) + 1), fermim10 = 1 / (std::exp(-10.0) + 1);
    struct Case {
        const char* name;
        double got, want;
        // True where the result must match to the last bit, as for the clamped values; false
        // allows the few units in the last place of EXPECT_DOUBLE_EQ.
        bool exact;
    };
    // diff_nF(beta, e, w) is (nF(e) - nF(e + w)) / w, with the clamp applied to either term on its
    // own: from -11 to 11 it is (1 - 0)/22, and from -20 to 5 only the first term is clamped.
    const Case cases[] = {
        {"nF at 10: formula", nF(1, 10), fermi10, false},
        {"nF at -10: formula", nF(1, -10), fermim10, false},
        {"nF just above 10", nF(1, above10), 0, true},
        {"nF just below -10", nF(1, -above10), 1, true},
        {"nF far above", nF(2, 50), 0, true},
        {"nF far below", nF(2, -50), 1, true},
        {"nF beta e = 10.02", nF(2, 5.01), 0, true},
        {"nF at 0", nF(3, 0), 0.5, true},
        {"dnFdw at 0, beta 1", dnFdw(1, 0), 0.25, false},
        {"dnFdw at 0, beta 7.5", dnFdw(7.5, 0), 7.5 / 4, false},
        {"dnFdw at 10: formula", dnFdw(1, 10), 1 / (4 * std::pow(std::cosh(5.0), 2)), false},
        {"dnFdw at -10: formula", dnFdw(1, -10), 1 / (4 * std::pow(std::cosh(5.0), 2)), false},
        {"dnFdw at 10.5", dnFdw(1, 10.5), 0, true},
        {"dnFdw at -10.5", dnFdw(1, -10.5), 0, true},
        {"dnFdw just above 10", dnFdw(1, above10), 0, true},
        {"dnFdw beta e = -12", dnFdw(3, -4), 0, true},
        {"diff_nF both above 10", diff_nF(1, 20, 1), 0, true},
        {"diff_nF both below -10", diff_nF(1, -20, 1), 0, true},
        {"diff_nF from below -10 to 5", diff_nF(1, -20, 25), (1 - 1 / (std::exp(5.0) + 1)) / 25, false},
        {"diff_nF -10 to 10: formulas", diff_nF(1, -10, 20), (fermim10 - fermi10) / 20, false},
        {"diff_nF across both clamps", diff_nF(1, -11, 22), 1.0 / 22, true},
        {"diff_nF beta 2", diff_nF(2, 0.1, 0.3), (1 / (std::exp(0.2) + 1) - 1 / (std::exp(0.8) + 1)) / 0.3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exact)
            EXPECT_EQ(c.got, c.want);
        else
            EXPECT_DOUBLE_EQ(c.got, c.want);
    }
}

TEST(ThermalFactors, DerivativeMatchesFermiFunction)
{
    // -dnF/de by central difference (error ~ h^2 beta^3 ~ 1e-9) and the
    // difference quotient of diff_nF as w -> 0.
    const double pts[][2] = {{1, 0.3}, {4, -0.9}, {10, 0.05}, {0.5, 7}};
    // The products beta e are 0.3, -3.6, 0.5 and 3.5, well inside +-10, so no difference straddles
    // the jump at a clamp.
    for (const auto& p : pts) {
        const double beta = p[0], e = p[1], h = 1e-5;
        SCOPED_TRACE(testing::Message() << "beta " << beta << " e " << e);
        const double fd = -(nF(beta, e + h) - nF(beta, e - h)) / (2 * h);
        EXPECT_NEAR(dnFdw(beta, e), fd, 1e-8);
        // Starting at e - h with width 2h centres the quotient on e, which keeps its error of
        // second order in h.
        EXPECT_NEAR(diff_nF(beta, e - h, 2 * h), dnFdw(beta, e), 1e-8);
    }
}

// ---- serial drivers ---------------------------------------------------------------

TEST(SerialDrivers, WeightedTraceInTheOrderOfE)
{
    model m{2.0, 0.3, 0.2, false};
    // The endpoint is left out because 2 pi is the same momentum as 0 and would be counted twice.
    const d_vector K = linspace(0, 2 * pi, 4, false);
    // beta E = 30 and -60 are clamped; the others not, and all distinct.
    const d_vector E = {0.7, -0.2, 15, 1.3, -30, 0};
    const d_vector dc = sigmaDC(m, E, K);
    ASSERT_EQ(dc.size(), E.size());
    for (std::size_t i = 0; i < E.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "DC, E = " << E[i]);
        // The result at index i must belong to E[i]. The energies are unsorted and distinct, so
        // output in sorted order would fail here.
        const double want = Trace_integrande(m, E[i], 0.0, K) * dnFdw(m.beta, E[i]);
        EXPECT_DOUBLE_EQ(dc[i], want);
        if (std::abs(m.beta * E[i]) > 10)
            EXPECT_EQ(dc[i], 0.0);
        else
            EXPECT_GT(dc[i], 0.0);
    }

    const double w = 0.5;
    // beta (E, E + w): (24, 25) and (-60, -59) clamped on both sides.
    const d_vector Eac = {0.3, -1, 12, -0.4, -30};
    const d_vector ac = sigmaAC(m, w, Eac, K);
    ASSERT_EQ(ac.size(), Eac.size());
    for (std::size_t i = 0; i < Eac.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "AC, E = " << Eac[i]);
        const double want = Trace_integrande(m, Eac[i], w, K) * diff_nF(m.beta, Eac[i], w);
        EXPECT_DOUBLE_EQ(ac[i], want);
        // Testing E alone is enough for this grid: none of its energies has E clamped and E + w
        // not, or the reverse. A new entry near the clamp would need both checked.
        if (std::abs(m.beta * Eac[i]) > 10)
            EXPECT_EQ(ac[i], 0.0);
        else
            EXPECT_GT(ac[i], 0.0);
    }
}

TEST(SerialDrivers, SpecialEnergyGrids)
{
    model m{3.0, -0.1, 0.25, false};
    const d_vector K = linspace(0, 2 * pi, 5, false);
    const d_vector dc = sigmaDC(m, {0.0}, K);
    ASSERT_EQ(dc.size(), 1u);
    // At E = 0 the thermal weight is beta/4, here 0.75.
    EXPECT_DOUBLE_EQ(dc[0], Trace_integrande(m, 0.0, 0.0, K) * m.beta / 4);
    EXPECT_TRUE(sigmaDC(m, {}, K).empty());
    EXPECT_TRUE(sigmaAC(m, 0.4, {}, K).empty());
    // w = 0 is the DC case: the AC weight is 0/0.
    const d_vector ac0 = sigmaAC(m, 0.0, {0.1, -0.2}, K);
    ASSERT_EQ(ac0.size(), 2u);
    // NaN compares unequal even to itself, so isnan is needed in place of an equality check.
    EXPECT_TRUE(std::isnan(ac0[0]));
    EXPECT_TRUE(std::isnan(ac0[1]));
}

}  // namespace

/*
 * Checks the trace integrands against a reference namespace, against a 2x2 matrix sum written out
 * below, and at their limits: slabs that add up, empty grids, not-a-number input and exact
 * singularities. Table rows supply mu, eta, e, w, the two Sigma values and the momentum grids, and
 * the small helpers turn them into a model and point lists. A full call averages over kz while a
 * slab call only sums over its kz list, so slab results are divided by the grid size before the
 * two are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_singular.h"
#include "tools.h"

namespace {

constexpr double pi = 3.141592653589793;
const double nan_ = std::nan("");

// Leaves out 2 pi because it is the same momentum as 0 and would count that point twice. For n = 4
// the points are 0, pi/2, pi and 3 pi/2.
d_vector periodic(int n)
{
    return linspace(0, 2 * pi, n, false);
}

// The points are unsorted and follow no symmetry. A fixed seed repeats them from run to run, but
// the standard does not fix the distribution's algorithm, so another standard library may give
// other points.
d_vector random_grid(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> k(0, 2 * pi);
    d_vector g;
    for (int i = 0; i < n; ++i) g.push_back(k(gen));
    return g;
}

// Copies the half-open range [first, last), so part(K, 2, 5) holds points 2, 3 and 4. Nothing
// checks the bounds: first <= last <= K.size() must hold.
d_vector part(const d_vector& K, std::size_t first, std::size_t last)
{
    return d_vector(K.begin() + first, K.begin() + last);
}

model make_model(double mu, double eta)
{
    // mu goes in before eta; both are doubles, so swapping them would still compile.
    return model{1.0, mu, eta, false};
}

// want must not be zero, which is why the tests assert that it is positive before calling this. If
// got is not a number the result is too, and the EXPECT_LE around it fails.
double rel_diff(double got, double want)
{
    return std::abs(got - want) / std::abs(want);
}

using FullFn = double (*)(model, double, double, d_vector);
using SlabFn = double (*)(model, double, double, d_vector, d_vector);
using IntFn = double (*)(model, double, double, cx_dl, cx_dl, d_vector, d_vector);

// The pointer types also select the overload: &Trace_integrande is written twice per row below,
// and the member's parameter list decides whether the full or the slab version is taken.
struct Impl {
    const char* name;
    FullFn full;
    SlabFn slab;
    IntFn inter;
};

const Impl impls[] = {
    {"production", &Trace_integrande, &Trace_integrande, &Trace_integrandeInt},
    {"plain", &plain::Trace_integrande, &plain::Trace_integrande, &plain::Trace_integrandeInt},
};

// ---- (a) production integrands against the point-by-point matrices ------------

enum class Kind { Full, Slab, Int };

struct AccuracyCase {
    const char* name;
    Kind kind;
    double mu, eta, e, w;
    // Read for Kind::Int alone; the other two integrands have no Sigma parameter.
    cx_dl S_e, S_ew;
    d_vector K, Kz;  // Kz unused for Full
};

// The reference path loses digits in i(G - G^dagger) as 1/(eta - Im Sigma);
// with broadening >= 0.01 the two agree to ~1e-14, so 1e-12 has margin.
TEST(TraceAccuracy, ProductionMatchesPlain)
{
    // Steps of 0.7 from 0.1 to 4.3. No point is the mirror image 2 pi - k of another, unlike on
    // the periodic grid.
    const d_vector off_grid = linspace(0.1, 5, 7, false);
    const d_vector wide_off_grid = linspace(0.05, 6.1, 50, false);
    // The numbers in a row are mu, eta, e, w, S_e, S_ew. A new row must keep eta - Im Sigma at
    // 0.01 or more at both energies, or the reference itself may miss the tolerance: the first int
    // row has 0.01 + 0.3 = 0.31 at e and 0.01 + 0.05 = 0.06 at e + w. With eta = 0, Im Sigma has
    // to supply the broadening alone.
    const AccuracyCase cases[] = {
        {"full Nk 5, w = 0", Kind::Full, 0, 0.1, 0.3, 0, 0, 0, periodic(5), {}},
        {"full Nk 6, mu != 0", Kind::Full, 0.4, 0.05, -0.7, 1.2, 0, 0, periodic(6), {}},
        {"full Nk 7, w < 0", Kind::Full, -1, 0.5, 1.0, -0.8, 0, 0, periodic(7), {}},
        {"full Nk 8, small eta, w = 0", Kind::Full, 0.2, 0.02, 0.1, 0, 0, 0, periodic(8), {}},
        {"full Nk 10, outside the band", Kind::Full, 0, 0.2, 2.5, 7, 0, 0, periodic(10), {}},
        {"full Nk 3", Kind::Full, 0.1, 0.3, -0.5, 0.9, 0, 0, periodic(3), {}},
        {"full Nk 4 (Weyl points on the grid)", Kind::Full, 0, 0.1, 0, 0.6, 0, 0, periodic(4), {}},
        {"full, grid not periodic", Kind::Full, 0.3, 0.1, 0.2, 0.5, 0, 0, off_grid, {}},
        {"full, grid with endpoint", Kind::Full, 0, 0.15, -0.3, 0, 0, 0, linspace(0, 2 * pi, 6, true), {}},
        {"full, random grid", Kind::Full, -0.6, 0.08, 0.4, 1.5, 0, 0, random_grid(6, 7), {}},
        {"slab Nk 8, middle part", Kind::Slab, 0.1, 0.05, 0.3, 0.7, 0, 0, periodic(8), part(periodic(8), 2, 5)},
        {"slab Nk 7, one kz", Kind::Slab, 0, 0.1, -1.1, 0, 0, 0, periodic(7), part(periodic(7), 3, 4)},
        {"slab Nk 6, kz off the grid", Kind::Slab, 0.5, 0.2, 0.2, 2, 0, 0, periodic(6), {0.37, 2.9, -1.3}},
        {"slab Nk 10, last part", Kind::Slab, -0.2, 0.03, 0.05, 0.25, 0, 0, periodic(10), part(periodic(10), 7, 10)},
        {"slab Nk 2", Kind::Slab, 0, 0.1, 0.5, 0.5, 0, 0, periodic(2), {1.1}},
        {"slab, grid not periodic", Kind::Slab, 0.2, 0.1, -0.4, 0.3, 0, 0, off_grid, part(off_grid, 1, 4)},
        {"int Nk 6, complex Sigma", Kind::Int, 0.1, 0.01, 0.2, 0.4, {0.1, -0.3}, {-0.2, -0.05}, periodic(6), part(periodic(6), 1, 4)},
        {"int Nk 5, w = 0, eta = 0", Kind::Int, 0.5, 0, -0.3, 0, {0.3, -0.2}, {0.3, -0.2}, periodic(5), periodic(5)},
        {"int Nk 7, Sigma = 0", Kind::Int, -0.3, 0.1, 0.6, 1.0, 0, 0, periodic(7), part(periodic(7), 0, 3)},
        {"int Nk 8, real Sigma at e", Kind::Int, 0, 0.05, 0.1, 0.8, {0.4, 0}, {0.1, -0.6}, periodic(8), part(periodic(8), 4, 8)},
        {"int Nk 10, w < 0", Kind::Int, 0.2, 0.02, 1.5, -1.0, {-0.1, -0.1}, {0.2, -0.4}, periodic(10), part(periodic(10), 3, 6)},
        {"int, grid not periodic", Kind::Int, 0.1, 0.05, 0.3, 0.6, {0.05, -0.2}, {-0.1, -0.3}, off_grid, random_grid(3, 11)},
        // The kernel works through the distinct in-plane points in blocks
        // sized for the L1 cache; a second block starts only at Nk of about
        // 88 on the periodic grid and about 46 off it. Thin slabs keep the
        // reference affordable at the grid sizes of real runs.
        {"slab Nk 96, two kz", Kind::Slab, 0.3, 0.05, 0.2, 0.6, 0, 0, periodic(96), part(periodic(96), 17, 19)},
        {"slab Nk 128, one kz", Kind::Slab, 0.3, 0.05, -0.4, 1.3, 0, 0, periodic(128), part(periodic(128), 40, 41)},
        {"int Nk 130, one kz", Kind::Int, -0.1, 0.02, 0.5, 0.9, {0.1, -0.1}, {-0.05, -0.2}, periodic(130), part(periodic(130), 95, 96)},
        {"slab, 50-point grid not periodic", Kind::Slab, 0.1, 0.05, 0.1, 0.4, 0, 0, wide_off_grid, part(wide_off_grid, 10, 12)},
        {"int, 51-point grid not periodic", Kind::Int, 0.2, 0.03, -0.2, 0, {0.02, -0.05}, {0.02, -0.05}, linspace(0.05, 6.1, 51, false), {0.7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const model m = make_model(c.mu, c.eta);
        // Starting from 0 means that a Kind without a branch below fails the ASSERT_GT on want
        // instead of comparing two zeros.
        double got = 0, want = 0;
        switch (c.kind) {
        case Kind::Full:
            got = Trace_integrande(m, c.e, c.w, c.K);
            want = plain::Trace_integrande(m, c.e, c.w, c.K);
            break;
        case Kind::Slab:
            got = Trace_integrande(m, c.e, c.w, c.K, c.Kz);
            want = plain::Trace_integrande(m, c.e, c.w, c.K, c.Kz);
            break;
        case Kind::Int:
            got = Trace_integrandeInt(m, c.e, c.w, c.S_e, c.S_ew, c.K, c.Kz);
            want = plain::Trace_integrandeInt(m, c.e, c.w, c.S_e, c.S_ew, c.K, c.Kz);
            break;
        }
        // v A v is positive semi-definite, so every term is >= 0.
        ASSERT_GT(want, 0.0);
        EXPECT_LE(rel_diff(got, want), 1e-12) << "got " << got << " want " << want;
    }
}

// ---- (b) slabs add up to the full grid --------------------------------------------

TEST(TraceSlabs, ConsecutiveSlabsAddUpToTheFullGrid)
{
    struct Case {
        const char* name;
        d_vector K;
        std::vector<std::size_t> cuts;  // slab boundaries, 0 ... n
        double mu, eta, e, w;
    };
    // Each cut list has to rise from 0 to K.size(), since neighbouring entries bound one slab: {0,
    // 2, 3, 6} gives points 0-1, 2 and 3-5. A shorter list would leave planes out of the sum.
    const Case cases[] = {
        {"Nk 6 in 3 slabs", periodic(6), {0, 2, 3, 6}, 0.1, 0.1, 0.3, 0.5},
        {"Nk 7 in 2 slabs, w = 0", periodic(7), {0, 4, 7}, -0.2, 0.05, -0.4, 0},
        {"Nk 8 in 4 slabs", periodic(8), {0, 2, 4, 6, 8}, 0, 0.2, 1.1, 2.0},
        {"grid not periodic, slabs of 1", linspace(0.1, 5, 5, false), {0, 1, 2, 3, 4, 5}, 0.3, 0.1, 0.2, 0.7},
    };
    for (const auto& impl : impls)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << impl.name << ": " << c.name);
            const model m = make_model(c.mu, c.eta);
            // Turns a slab's sum over kz into its share of the full average. The divisor is the
            // size of the whole grid, not of the slab, or the shares would not add up.
            const double n = static_cast<double>(c.K.size());
            const double full = impl.full(m, c.e, c.w, c.K);
            ASSERT_GT(full, 0.0);
            // The slab integrand over K itself differs only in the last bits.
            EXPECT_LE(rel_diff(impl.slab(m, c.e, c.w, c.K, c.K) / n, full), 1e-14);
            double sum = 0, sum_int = 0;
            for (std::size_t s = 0; s + 1 < c.cuts.size(); ++s) {
                const d_vector Kz = part(c.K, c.cuts[s], c.cuts[s + 1]);
                sum += impl.slab(m, c.e, c.w, c.K, Kz) / n;
                // With both Sigma values zero this integrand must reduce to the slab one, so it is
                // held to the same total.
                sum_int += impl.inter(m, c.e, c.w, 0.0, 0.0, c.K, Kz) / n;
            }
            // Only the summation order differs.
            EXPECT_LE(rel_diff(sum, full), 1e-12);
            EXPECT_LE(rel_diff(sum_int, full), 1e-12);
        }
}

// ---- (c) empty and trivial grids --------------------------------------------------

TEST(TraceEdges, EmptyAndZeroGrids)
{
    const model m = make_model(0.2, 0.1);
    const d_vector K = periodic(6);
    const d_vector off_grid = linspace(0.1, 5, 5, false);
    for (const auto& impl : impls) {
        SCOPED_TRACE(impl.name);
        EXPECT_EQ(impl.slab(m, 0.3, 0.5, K, {}), 0.0);
        EXPECT_EQ(impl.inter(m, 0.3, 0.5, {0.1, -0.2}, {0, -0.1}, K, {}), 0.0);
        // Without in-plane points the average has no value, and the call must return a
        // not-a-number. It must not trip the reality check, which ends the process on one, as part
        // (e) shows.
        EXPECT_TRUE(std::isnan(impl.full(m, 0.3, 0.5, {})));
        EXPECT_TRUE(std::isnan(impl.slab(m, 0.3, 0.5, {}, {0.5, 1.0})));
        EXPECT_TRUE(std::isnan(impl.inter(m, 0.3, 0.5, 0.0, 0.0, {}, {0.5})));
        // The vertex 2 sin kz vanishes at kz = 0.
        EXPECT_EQ(impl.slab(m, 0.3, 0.5, K, {0, 0, 0}), 0.0);
        // Exact equality holds because sin(0) is exactly 0. At kz = pi the rounded sine is about
        // 1.2e-16, so such a point would not belong in these checks.
        EXPECT_EQ(impl.slab(m, -0.1, 0, off_grid, {0}), 0.0);
        EXPECT_EQ(impl.inter(m, 0.3, 0.5, {0.1, -0.2}, {0, -0.1}, K, {0, 0}), 0.0);
        // Nk = 1: the only kz is 0.
        EXPECT_EQ(impl.full(m, 0.3, 0.5, {0.0}), 0.0);
    }
}

// ---- (d) second route: explicit 2x2 algebra written here ------------------------

// Row-major 2x2 complex matrix.
struct M2 {
    cx_dl a, b, c, d;  // [[a, b], [c, d]]
};

M2 operator*(const M2& x, const M2& y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

// Adjugate over determinant, with no test for zero. In spectral the determinant is z^2 - E^2 with
// E^2 real and not negative, so a positive Im z keeps it away from zero.
M2 inverse(const M2& x)
{
    const cx_dl det = x.a * x.d - x.b * x.c;
    return {x.d / det, -x.b / det, -x.c / det, x.a / det};
}

M2 dagger(const M2& x)
{
    return {std::conj(x.a), std::conj(x.c), std::conj(x.b), std::conj(x.d)};
}

// H = 2 sin kx sx + 2 sin ky sy - 2 (cos kx + cos ky + cos kz) sz.
M2 hamiltonian(double kx, double ky, double kz)
{
    // At k = 0 the sum is 3 and the sines vanish, so the energies are -6 and 6. At (0, pi, pi/2)
    // the sum and both sines vanish, and the two bands touch at zero energy.
    const double c = std::cos(kx) + std::cos(ky) + std::cos(kz);
    const cx_dl off(2 * std::sin(kx), -2 * std::sin(ky));  // (0, 1) element
    return {-2 * c, off, std::conj(off), 2 * c};
}

// i (G - G^dagger), G = [(omega + mu + i eta - Sigma) 1 - H]^-1.
M2 spectral(cx_dl z, const M2& h)
{
    const M2 G = inverse({z - h.a, -h.b, -h.c, z - h.d});
    const M2 Gd = dagger(G);
    const cx_dl i(0, 1);
    // For Im z > 0 this is Hermitian and positive. In one dimension, with x the distance to the
    // level and g = Im z, it is 2g / (x^2 + g^2), so x = 0 and g = 0.1 give 20.
    return {i * (G.a - Gd.a), i * (G.b - Gd.b), i * (G.c - Gd.c), i * (G.d - Gd.d)};
}

double brute_force_trace(double mu, double eta, double e, double w, cx_dl S_e, cx_dl S_ew,
                         const d_vector& K)
{
    // The same eta enters at both energies, while each has its own Sigma. eta - Im Sigma must be
    // positive in both.
    const cx_dl z_e = cx_dl(e + mu, eta) - S_e, z_ew = cx_dl(e + w + mu, eta) - S_ew;
    cx_dl sum = 0;
    for (double kx : K)
        for (double ky : K)
            for (double kz : K) {
                const M2 h = hamiltonian(kx, ky, kz);
                const double s = 2 * std::sin(kz);
                // The derivative of the Hamiltonian with respect to kz: only the -2 cos kz sz term
                // depends on it, which leaves 2 sin kz sz.
                const M2 v = {s, 0, 0, -s};
                const M2 P = v * spectral(z_e, h) * v * spectral(z_ew, h);
                sum += P.a + P.d;
            }
    const double n = static_cast<double>(K.size());
    // The trace is real in exact arithmetic, being that of a product of the Hermitian matrices v A
    // v and A, so taking the real part drops only rounding. The three factors of n average over
    // kx, ky and kz.
    return sum.real() / (4 * pi * n * n * n);
}

TEST(TracePhysics, MatchesBruteForceSum)
{
    struct Case {
        int Nk;
        double mu, eta, e, w;
        cx_dl S_e, S_ew;
    };
    const Case cases[] = {
        {4, 0, 0.1, 0, 0, 0, 0},
        {4, 0.3, 0.2, -0.5, 1.5, 0, 0},
        {5, -0.4, 0.05, 1.2, 0.3, 0, 0},
        {6, 0, 0.3, 0.4, 4, 0, 0},
        {6, 0.1, 0.02, -2.0, 0, 0, 0},
        {5, 0.2, 0.05, 0.3, 0.8, {0.2, -0.3}, {-0.1, -0.15}},
        {6, 0, 0, -0.2, 0, {0.1, -0.4}, {0.1, -0.4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Nk " << c.Nk << " mu " << c.mu << " eta " << c.eta << " e "
                                        << c.e << " w " << c.w << " Sigma " << c.S_e << ", " << c.S_ew);
        const model m = make_model(c.mu, c.eta);
        const d_vector K = periodic(c.Nk);
        const double want = brute_force_trace(c.mu, c.eta, c.e, c.w, c.S_e, c.S_ew, K);
        ASSERT_GT(want, 0.0);
        // The full integrand takes no Sigma, so it can only be compared on rows where both are
        // zero.
        if (c.S_e == 0.0 && c.S_ew == 0.0) {
            EXPECT_LE(rel_diff(Trace_integrande(m, c.e, c.w, K), want), 1e-12);
        }
        const double got_int = Trace_integrandeInt(m, c.e, c.w, c.S_e, c.S_ew, K, K) / c.Nk;
        EXPECT_LE(rel_diff(got_int, want), 1e-12);
    }
}

// ---- (e) the reality check stops on a not-a-number -------------------------------

class TraceDeathTest : public testing::Test {
protected:
    // Makes each death test start the test program anew in a child process rather than go on from
    // a fork, which is unreliable once threads exist. It must be set before the first EXPECT_DEATH
    // runs.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TraceDeathTest, NotANumberFailsTheRealityCheck)
{
    // These are regular expressions, hence the escaped parentheses. The closing one after the last
    // d_vector tells the full overload from the slab one. Changing a parameter list or the spacing
    // of the checked condition means changing the patterns too.
    const std::string full_sig = "double Trace_integrande\\(model, double, double, d_vector\\)";
    const std::string slab_sig = "double Trace_integrande\\(model, double, double, d_vector, d_vector\\)";
    const std::string int_sig =
        "double Trace_integrandeInt\\(model, double, double, cx_dl, cx_dl, d_vector, d_vector\\)";
    const d_vector K = periodic(4);
    const model bad_mu = make_model(nan_, 0.1);
    const model ok = make_model(0, 0.1);
    // A comparison with a not-a-number is false, so a check of the form x < 1e-10 fails on it. It
    // enters through mu where there is no Sigma, and otherwise through one part of one Sigma at a
    // time, so that each energy is covered by itself.
    for (const auto& impl : impls) {
        SCOPED_TRACE(impl.name);
        EXPECT_DEATH(impl.full(bad_mu, 0.2, 0.3, K), full_sig + ".*res\\.imag\\(\\)<1e-10");
        EXPECT_DEATH(impl.slab(bad_mu, 0.2, 0, K, part(K, 1, 3)), slab_sig + ".*res\\.imag\\(\\)<1e-10");
        EXPECT_DEATH(impl.inter(ok, 0.2, 0.3, {nan_, 0}, 0.0, K, K), int_sig + ".*res\\.imag\\(\\)<1e-10");
        EXPECT_DEATH(impl.inter(ok, 0.2, 0.3, 0.0, {0, nan_}, K, K), int_sig + ".*res\\.imag\\(\\)<1e-10");
    }
}

// ---- (f) an exactly singular resolvent on the grid -------------------------------

TEST(TraceSingular, ThrowsThroughTheProductionIntegrands)
{
    // eta = 0 and k = 0 on the grid: omega + mu - Re Sigma = 6 is the upper band
    // edge at k = 0, where the resolvent has an exact zero.
    const model m = make_model(1.0, 0.0);
    const d_vector K = periodic(4);
    // 5 + 1 = 6. All numbers here are exact in binary, so the zero is hit exactly and not just
    // approached.
    expect_singular([&] { Trace_integrande(m, 5.0, 0.0, K); });
    expect_singular([&] { Trace_integrande(m, 2.0, 3.0, K); });  // at e + w
    expect_singular([&] { Trace_integrande(m, 5.0, 0.5, K, part(K, 0, 2)); });
    // 5.5 + 1 - 0.5 = 6, reached by way of Re Sigma.
    expect_singular([&] { Trace_integrandeInt(m, 5.5, 0.0, 0.5, 0.5, K, K); });
    // Only e + w is singular: 0 + 1 + 1 + 4 = 6, against 1 at e. The slab holds just kz = 0, where
    // the vertex vanishes, so skipping planes of zero weight would lose the error expected here.
    expect_singular([&] { Trace_integrandeInt(m, 0.0, 1.0, 0.0, -4.0, K, part(K, 0, 1)); });
}

}  // namespace

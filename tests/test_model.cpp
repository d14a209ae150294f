/*
 * Checks the 2x2 matrices of a model (Hamiltonian, kz velocity, retarded Green's function,
 * spectral function) against closed forms and algebraic identities. Listed cases sit where the
 * result is known by hand, and random_points supplies generic inputs for relations that must hold
 * anywhere. The Hamiltonian is tested first, because the velocity, resolvent and inverse checks
 * further down use H or its known value at k = 0 as their reference. The tests share no state:
 * each builds its own models. Bounds of exactly 0 and EXPECT_EQ demand bit-identical results; the
 * other tolerances allow for rounding or finite-difference error.
 */
#include <gtest/gtest.h>

#include <armadillo>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Model.h"
#include "expect_singular.h"

namespace {

// The nearest double to pi, not pi itself: std::sin(pi) is about 1.2e-16, so cases that rely on it
// need a tolerance.
constexpr double pi = 3.141592653589793;
const cx_dl I(0.0, 1.0);

// Fixes beta at 1 and the last field at false, so the tests in this file vary only mu and eta.
model make_model(double mu, double eta)
{
    return model{1.0, mu, eta, false};
}

// Takes the elements row by row, as a matrix is written on paper. Armadillo stores columns first,
// so the elements are set by index and not copied in sequence.
arma::cx_mat mat2(cx_dl a00, cx_dl a01, cx_dl a10, cx_dl a11)
{
    arma::cx_mat m(2, 2);
    m(0, 0) = a00;
    m(0, 1) = a01;
    m(1, 0) = a10;
    m(1, 1) = a11;
    return m;
}

// Largest modulus of the element-wise difference. It is an absolute error, so callers that compare
// large matrices scale their bound with max_abs.
double max_abs_diff(const arma::cx_mat& a, const arma::cx_mat& b)
{
    return arma::abs(a - b).max();
}

double max_abs(const arma::cx_mat& a)
{
    return arma::abs(a).max();
}

// Random inputs, fixed seed: omega around and beyond the band [-6, 6],
// momenta also outside [0, 2 pi), Im Sigma <= 0 (causal).
struct Point {
    double omega, kx, ky, kz, mu, eta;
    cx_dl Sigma;
};

// The generator is seeded anew in each call, so random_points(4) gives the first four points of
// random_points(16), and a failing point comes back on the next run of the same build.
std::vector<Point> random_points(int n)
{
    std::mt19937 gen(20240611);
    // eta starts at 0.01, which keeps the resolvent norm at or below 1/eta = 100. The tolerances
    // of the inverse and spectral tests are derived from that, so a smaller lower end would need
    // looser bounds there.
    std::uniform_real_distribution<double> om(-9, 9), k(-1, 7), mu(-2, 2), eta(0.01, 1),
        sr(-1.5, 1.5), si(-1, 0);
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) {
        Point q;
        // Each draw advances the shared generator, so the order of these statements is part of the
        // test data: moving one changes the points.
        q.omega = om(gen);
        q.kx = k(gen);
        q.ky = k(gen);
        q.kz = k(gen);
        q.mu = mu(gen);
        q.eta = eta(gen);
        q.Sigma = cx_dl(sr(gen), si(gen));
        p.push_back(q);
    }
    return p;
}

// ---- Hamiltonian ----------------------------------------------------------------

struct HCase {
    const char* name;
    double kx, ky, kz;
    arma::cx_mat h;
    double tol;  // 0: exact; else the rounding of sin(pi), cos(pi/2) (~1e-16, times 2)
};

TEST(ModelH, ListedMomenta)
{
    const arma::cx_mat zero(2, 2, arma::fill::zeros);
    // The diagonal is -2c and 2c with c = cos kx + cos ky + cos kz; the upper right element is 2
    // sin kx - 2i sin ky. At kx = pi/2, c = 0 + 1 + 1 = 2 gives -4 and 4, and the off-diagonal is
    // 2. At (0, pi, pi/2), c = 1 - 1 + 0 and both sines vanish, so the whole matrix is zero.
    const HCase cases[] = {
        {"origin: band edges", 0, 0, 0, mat2(-6, 0, 0, 6), 0.0},
        {"kx = pi/2: real off-diagonal", pi / 2, 0, 0, mat2(-4, 2, 2, 4), 1e-15},
        {"ky = pi/2: imaginary off-diagonal", 0, pi / 2, 0, mat2(-4, -2.0 * I, 2.0 * I, 4), 1e-15},
        {"kz = pi/2: diagonal only", 0, 0, pi / 2, mat2(-4, 0, 0, 4), 1e-15},
        {"Weyl point (0, pi, pi/2)", 0, pi, pi / 2, zero, 1e-15},
        {"Weyl point (0, pi, 3pi/2)", 0, pi, 3 * pi / 2, zero, 1e-15},
        {"Weyl point (pi, 0, pi/2)", pi, 0, pi / 2, zero, 1e-15},
        {"Weyl point (pi, 0, 3pi/2)", pi, 0, 3 * pi / 2, zero, 1e-15},
    };
    model m = make_model(0, 0.1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const arma::cx_mat h = m.H(c.kx, c.ky, c.kz);
        // The size comes first, because Armadillo treats the difference of matrices of unequal
        // size as an error and the comparison below would not be reached.
        ASSERT_EQ(h.n_rows, 2u);
        ASSERT_EQ(h.n_cols, 2u);
        EXPECT_LE(max_abs_diff(h, c.h), c.tol) << h;
    }
}

TEST(ModelH, PauliStructureAtRandomMomenta)
{
    model m = make_model(0, 0.1);
    for (const Point& p : random_points(16)) {
        SCOPED_TRACE(testing::Message() << "k = " << p.kx << ", " << p.ky << ", " << p.kz);
        const arma::cx_mat h = m.H(p.kx, p.ky, p.kz);
        // Hermitian and traceless by construction of each element.
        EXPECT_EQ(h(1, 0), std::conj(h(0, 1)));
        EXPECT_EQ(h(1, 1), -h(0, 0));
        EXPECT_EQ(h(0, 0).imag(), 0.0);
        // H = d.sigma, so H^2 = |d|^2 1 with the band energies +-|d|.
        const double c = std::cos(p.kx) + std::cos(p.ky) + std::cos(p.kz);
        // The largest possible value is 36, at k = 0, where neighbouring doubles are about 7e-15
        // apart; the bound of 1e-13 leaves room for the rounding of the matrix product.
        const double d2 = 4 * (std::pow(std::sin(p.kx), 2) + std::pow(std::sin(p.ky), 2) + c * c);
        EXPECT_LE(max_abs_diff(h * h, d2 * arma::eye<arma::cx_mat>(2, 2)), 1e-13);
    }
}

TEST(ModelH, PeriodicInEachComponent)
{
    model m = make_model(0, 0.1);
    for (const Point& p : random_points(8)) {
        const arma::cx_mat h = m.H(p.kx, p.ky, p.kz);
        // sin, cos at arguments shifted by 2 pi differ by a few ulps of 2 pi.
        EXPECT_LE(max_abs_diff(m.H(p.kx + 2 * pi, p.ky, p.kz), h), 1e-13);
        // ky is shifted down and the other two up, so the check covers both directions and
        // negative arguments.
        EXPECT_LE(max_abs_diff(m.H(p.kx, p.ky - 2 * pi, p.kz), h), 1e-13);
        EXPECT_LE(max_abs_diff(m.H(p.kx, p.ky, p.kz + 2 * pi), h), 1e-13);
    }
}

TEST(ModelH, HIntAddsSigmaToTheDiagonalOnly)
{
    // mu is not zero here, so a chemical potential that entered HInt but not H would show up on
    // the diagonal.
    model m = make_model(0.3, 0.1);
    // Covers zero, real and complex values, both signs of the imaginary part and very different
    // sizes. HInt is plain addition, so it must also accept Im Sigma > 0, which is not causal.
    const cx_dl sigmas[] = {0.0, cx_dl(1, -2), cx_dl(-0.3, 0.7), cx_dl(0, -1e-3), cx_dl(1e3, 0)};
    for (const Point& p : random_points(4))
        for (cx_dl s : sigmas) {
            SCOPED_TRACE(testing::Message() << "Sigma = " << s);
            const arma::cx_mat h = m.H(p.kx, p.ky, p.kz);
            const arma::cx_mat hs = m.HInt(p.kx, p.ky, p.kz, s);
            // Exact equality works because the expected value is the same single addition, rounded
            // the same way.
            EXPECT_EQ(hs(0, 0), h(0, 0) + s);
            EXPECT_EQ(hs(1, 1), h(1, 1) + s);
            EXPECT_EQ(hs(0, 1), h(0, 1));
            EXPECT_EQ(hs(1, 0), h(1, 0));
        }
}

// ---- velocity vertex ----------------------------------------------------------------

TEST(ModelVertex, ListedMomenta)
{
    struct Case {
        double kz, s;  // v = diag(2 s, -2 s)
        double tol;
    };
    // s is sin kz, so kz = pi/6 gives diag(1, -1). The sine of pi/2 rounds to exactly 1 and allows
    // a tolerance of 0, whereas those of pi/6 and pi miss 0.5 and 0 by about 1e-16.
    const Case cases[] = {{0, 0, 0}, {pi / 2, 1, 0}, {-pi / 2, -1, 0}, {pi / 6, 0.5, 1e-15},
                          {pi, 0, 1e-15}};
    model m = make_model(0, 0.1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kz = " << c.kz);
        EXPECT_LE(max_abs_diff(m.vitesse_zz(c.kz), mat2(2 * c.s, 0, 0, -2 * c.s)), c.tol);
    }
}

TEST(ModelVertex, OddInKz)
{
    model m = make_model(0, 0.1);
    for (const Point& p : random_points(8))
        EXPECT_LE(max_abs_diff(m.vitesse_zz(-p.kz), -m.vitesse_zz(p.kz)), 1e-15);
}

TEST(ModelVertex, IsTheKzDerivativeOfH)
{
    // Central difference: truncation h^2/6 |H'''| ~ 1e-10, rounding
    // 6 eps / h ~ 1e-10, both well below 1e-8.
    const double step = 1e-5;
    // The third point is a Weyl point: H vanishes there, but its kz slope is largest, diag(2, -2).
    // The last has kz = 0, where the slope is zero.
    const double ks[][3] = {{0.3, 1.1, 0.7}, {2.0, -0.4, 3.0}, {0, pi, pi / 2}, {5.9, 4.4, -2.2},
                            {1.0, 2.0, 0.0}};
    model m = make_model(0, 0.1);
    for (const auto& k : ks) {
        SCOPED_TRACE(testing::Message() << "k = " << k[0] << ", " << k[1] << ", " << k[2]);
        const arma::cx_mat fd =
            (m.H(k[0], k[1], k[2] + step) - m.H(k[0], k[1], k[2] - step)) / (2 * step);
        EXPECT_LE(max_abs_diff(m.vitesse_zz(k[2]), fd), 1e-8);
    }
}

// ---- Green's and spectral functions ---------------------------------------------

TEST(ModelGreen, ClosedFormsAtTheOrigin)
{
    // H(0) = diag(-6, 6): G and A are diagonal, one Lorentzian per band.
    struct Case {
        double omega, mu, eta;
    };
    // The last case is on resonance: x + 6 = 0, so the first diagonal element of G is 1/(0.05i) =
    // -20i and that of A is 2 * 0.05 / 0.0025 = 40.
    const Case cases[] = {{0.5, 0, 0.1}, {-3, 1.2, 0.01}, {5.9, 0, 0.5}, {7, -1, 2}, {-6, 0, 0.05}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "omega " << c.omega << " mu " << c.mu << " eta " << c.eta);
        model m = make_model(c.mu, c.eta);
        const double x = c.omega + c.mu;
        const arma::cx_mat G = m.GreenR(c.omega, 0, 0, 0);
        const arma::cx_mat G_want =
            mat2(1.0 / cx_dl(x + 6, c.eta), 0, 0, 1.0 / cx_dl(x - 6, c.eta));
        // The bound is relative, since the largest element ranges from below 1 to about 20 over
        // these cases.
        EXPECT_LE(max_abs_diff(G, G_want), 1e-14 * max_abs(G_want));
        // At k = 0 the off-diagonal of H is exactly zero, so the inverse must not bring in even a
        // rounding error.
        EXPECT_EQ(G(0, 1), 0.0);
        EXPECT_EQ(G(1, 0), 0.0);

        const arma::cx_mat A = m.A(c.omega, 0, 0, 0);
        const arma::cx_mat A_want = mat2(2 * c.eta / ((x + 6) * (x + 6) + c.eta * c.eta), 0, 0,
                                         2 * c.eta / ((x - 6) * (x - 6) + c.eta * c.eta));
        EXPECT_LE(max_abs_diff(A, A_want), 1e-14 * max_abs(A_want));
        EXPECT_EQ(A(0, 1), 0.0);
        EXPECT_EQ(A(1, 0), 0.0);
    }
}

TEST(ModelGreen, ExactlySingularResolventThrows)
{
    // eta = 0 and omega + mu - Sigma at a band edge +-6 of k = 0: a zero on
    // the diagonal of omega + mu - H - Sigma.
    struct Case {
        double omega, mu;
        cx_dl Sigma;
    };
    // The sums omega + mu - Sigma are 6, 6, -6, -6 and 6. These inputs are exact in binary, so the
    // subtraction from the band edge gives a true zero and not a tiny remainder.
    const Case cases[] = {{6, 0, 0}, {4, 2, 0}, {-6, 0, 0}, {-7, 1, 0}, {6.5, 0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "omega " << c.omega << " mu " << c.mu);
        model m = make_model(c.mu, 0.0);
        // GreenR and A take no Sigma. With omega = 6.5 the last case is singular only once Sigma =
        // 0.5 is subtracted, so it applies to the Int variants alone.
        if (c.Sigma == 0.0) {
            expect_singular([&] { m.GreenR(c.omega, 0, 0, 0); });
            expect_singular([&] { m.A(c.omega, 0, 0, 0); });
        }
        expect_singular([&] { m.GreenRInt(c.omega, 0, 0, 0, c.Sigma); });
        expect_singular([&] { m.AInt(c.omega, 0, 0, 0, c.Sigma); });
    }
}

TEST(ModelGreen, NearlySingularAtAWeylPointIsInverted)
{
    // H vanishes at (0, pi, pi/2) only up to ~1e-16: the inverse exists and
    // is huge.
    model m = make_model(0, 0.0);
    arma::cx_mat G;
    // Counterpart of the test above: only an exact zero may count as singular. Elements of order
    // 1e-16 must still be inverted, giving about 1e16, so a size threshold in the singularity
    // check would fail here.
    ASSERT_NO_THROW(G = m.GreenR(0, 0, pi, pi / 2));
    EXPECT_GT(max_abs(G), 1e12);
}

TEST(ModelGreen, GreenIsTheInverseOfTheResolventMatrix)
{
    const arma::cx_mat one = arma::eye<arma::cx_mat>(2, 2);
    for (const Point& p : random_points(12)) {
        model m = make_model(p.mu, p.eta);
        const cx_dl z(p.omega + p.mu, p.eta);
        // |G| <= 1/eta <= 100 and |z - H| <= ~20: residual below ~1e-12.
        EXPECT_LE(max_abs_diff(m.GreenR(p.omega, p.kx, p.ky, p.kz) * (z * one - m.H(p.kx, p.ky, p.kz)), one),
                  1e-11);
        // Im Sigma <= 0 adds to the broadening, so the interacting resolvent obeys the same 1/eta
        // bound and can share the tolerance.
        EXPECT_LE(max_abs_diff(m.GreenRInt(p.omega, p.kx, p.ky, p.kz, p.Sigma) *
                                   (z * one - m.HInt(p.kx, p.ky, p.kz, p.Sigma)),
                               one),
                  1e-11);
    }
}

TEST(ModelSpectral, RelationsBetweenVariants)
{
    // Perturbing omega by rounding (~1e-15) moves A by at most ~ (2/eta) of
    // itself, eta >= 0.01: relative 1e-11 bounds it with margin.
    const double tol = 1e-11;
    for (const Point& p : random_points(12)) {
        SCOPED_TRACE(testing::Message() << "omega " << p.omega << " eta " << p.eta << " Sigma " << p.Sigma);
        model m = make_model(p.mu, p.eta);
        const arma::cx_mat A = m.A(p.omega, p.kx, p.ky, p.kz);
        const double scale = max_abs(A);

        // A bound of 0 means equality: with Sigma = 0 the interacting variants must reproduce the
        // free ones bit for bit.
        EXPECT_LE(max_abs_diff(m.AInt(p.omega, p.kx, p.ky, p.kz, 0.0), A), 0.0);
        EXPECT_LE(max_abs_diff(m.GreenRInt(p.omega, p.kx, p.ky, p.kz, 0.0),
                               m.GreenR(p.omega, p.kx, p.ky, p.kz)),
                  0.0);

        // Sigma = -i Gamma is extra broadening.
        const double Gamma = -p.Sigma.imag();
        // Subtracting Sigma = -i Gamma turns i eta into i (eta + Gamma). With eta = 0.1 and Gamma
        // = 0.4, both sides have a broadening of 0.5.
        model wide = make_model(p.mu, p.eta + Gamma);
        const arma::cx_mat A_wide = wide.A(p.omega, p.kx, p.ky, p.kz);
        EXPECT_LE(max_abs_diff(m.AInt(p.omega, p.kx, p.ky, p.kz, cx_dl(0, -Gamma)), A_wide),
                  tol * max_abs(A_wide));

        // A real Sigma = s shifts the frequency.
        const double s = p.Sigma.real();
        EXPECT_LE(max_abs_diff(m.AInt(p.omega, p.kx, p.ky, p.kz, s), m.A(p.omega - s, p.kx, p.ky, p.kz)),
                  tol * scale);

        // Only omega + mu matters.
        const double delta = 0.37;
        // The sum omega + mu is unchanged except for rounding in the two shifts, which is why this
        // comparison needs a tolerance and the Sigma = 0 one does not.
        model shifted = make_model(p.mu + delta, p.eta);
        EXPECT_LE(max_abs_diff(shifted.A(p.omega - delta, p.kx, p.ky, p.kz), A), tol * scale);
        EXPECT_LE(max_abs_diff(shifted.GreenR(p.omega - delta, p.kx, p.ky, p.kz),
                               m.GreenR(p.omega, p.kx, p.ky, p.kz)),
                  tol * max_abs(m.GreenR(p.omega, p.kx, p.ky, p.kz)));
    }
}

TEST(ModelSpectral, HermitianAndPositive)
{
    std::vector<Point> points = random_points(24);
    // Also eta = 0 with Sigma real (A ~ 0) and Im Sigma > 0 (not causal):
    // Hermiticity holds for any input.
    points[0].eta = 0;
    points[0].Sigma = 0.4;
    // This point keeps its random eta, so its net broadening eta - 0.5 may have either sign.
    points[1].Sigma = cx_dl(0.2, 0.5);
    points[2].eta = 1e-6;
    for (const Point& p : points) {
        SCOPED_TRACE(testing::Message() << "omega " << p.omega << " eta " << p.eta << " Sigma " << p.Sigma);
        model m = make_model(p.mu, p.eta);
        // Index 0 is the free variant and index 1 the interacting one, here and in the two arrays
        // below; the loop over v relies on that common order.
        const arma::cx_mat As[] = {m.A(p.omega, p.kx, p.ky, p.kz),
                                   m.AInt(p.omega, p.kx, p.ky, p.kz, p.Sigma)};
        const double broadening[] = {p.eta, p.eta - p.Sigma.imag()};
        const arma::cx_mat Gs[] = {m.GreenR(p.omega, p.kx, p.ky, p.kz),
                                   m.GreenRInt(p.omega, p.kx, p.ky, p.kz, p.Sigma)};
        for (int v = 0; v < 2; ++v) {
            const arma::cx_mat& A = As[v];
            EXPECT_EQ(A(1, 0), std::conj(A(0, 1)));
            EXPECT_EQ(A(0, 0).imag(), 0.0);
            EXPECT_EQ(A(1, 1).imag(), 0.0);
            // trace A = -2 Im trace G.
            EXPECT_NEAR(arma::trace(A).real(), -2 * arma::trace(Gs[v]).imag(), 1e-13 * (1 + max_abs(A)));
            // The sign of A follows the net broadening eta - Im Sigma. At zero or below, A need
            // not be positive, so only Hermiticity and the trace relation are tested there.
            if (broadening[v] > 0) {
                // Positive semi-definite: non-negative trace and determinant.
                const double det = (A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0)).real();
                EXPECT_GE(A(0, 0).real(), 0.0);
                EXPECT_GE(A(1, 1).real(), 0.0);
                // The determinant is a difference of products of order |A|^2 and can nearly
                // cancel, so rounding may leave it slightly negative; the allowance scales with
                // |A|^2 to match.
                EXPECT_GE(det, -1e-12 * max_abs(A) * max_abs(A));
            }
        }
    }
}

}  // namespace

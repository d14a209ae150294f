// The optics unit: the Kramers-Kronig transform against a Drude-Lorentz
// conductivity in closed form, its high-frequency limit, the clean limit's
// Drude part, the transform at and beside a node, and the optical constants
// and units by a second route.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "config.h"
#include "optics.h"
#include "transport.h"

namespace {

using cx = std::complex<double>;

// sigma(w) = sum_j A_j (-i w) / (w_j^2 - w^2 - i g_j w), e^{-i w t}: a Drude
// term (w_j = 0) and a Lorentz oscillator; int_0^inf Re sigma = (pi/2) sum A_j.
struct Oscillator {
    double A, w0, g;
};
const std::vector<Oscillator> drude_lorentz = {{1.0, 0.0, 0.2}, {2.0, 3.0, 0.6}};

cx sigma_of(double w)
{
    cx s = 0;
    for (const Oscillator& o : drude_lorentz) s += o.A * cx(0, -w) / cx(o.w0 * o.w0 - w * w, -o.g * w);
    return s;
}

optics::Spectrum sampled(double s, double band_top, double reach)
{
    optics::Spectrum sp;
    sp.x = optics::internal_grid(s, s, band_top, reach);
    for (const double x : sp.x) sp.re.push_back(x == 0 ? 1.0 / 0.2 : sigma_of(x).real());
    double total = 0;
    for (const Oscillator& o : drude_lorentz) total += 0.5 * M_PI * o.A;
    sp.tail = total - optics::grid_weight(sp);
    return sp;
}

TEST(Optics, TransformOfDrudeLorentzToOneInTenThousand)
{
    const optics::Spectrum sp = sampled(0.02, 10, 2000);
    const double eps_inf = 3, scale = 2;
    for (const double w : {0.01, 0.1, 0.2, 0.5, 1.0, 2.0, 2.9, 3.0, 3.3, 5.0, 8.0}) {
        SCOPED_TRACE(w);
        const cx exact = sigma_of(w);
        const double im = optics::im_sigma(sp, w);
        EXPECT_GT(std::abs(exact), 0);
        EXPECT_NEAR(im, exact.imag(), 1e-4 * std::abs(exact));
        // Odd in w.
        EXPECT_EQ(optics::im_sigma(sp, -w), -im);
        // R to 1e-4 from the transformed sigma.
        const double R = optics::constants({exact.real(), im}, w, eps_inf, scale).reflectivity;
        const double R_exact = optics::constants(exact, w, eps_inf, scale).reflectivity;
        EXPECT_NEAR(R, R_exact, 1e-4);
    }
    // A Drude metal's Im sigma is positive.
    EXPECT_GT(optics::im_sigma(sp, 0.1), 0);
}

// Far above the grid, sigma_2 -> (2/pi) (int_0^inf sigma_1) / w, the f-sum
// rule's weight: the grid's, the tail's and the delta function's; the next
// term, (2/pi) int x^2 sigma_1 / w^3, is of the order (X/w)^2 of it.
TEST(Optics, HighFrequencyLimitIsTheSumRule)
{
    optics::Spectrum sp = sampled(0.05, 10, 40);
    sp.delta_half = 0.3;
    const double total = optics::grid_weight(sp) + sp.tail + sp.delta_half;
    for (const double w : {1e4, 1e6}) {
        SCOPED_TRACE(w);
        const double limit = 2 / M_PI * total;
        EXPECT_NEAR(optics::im_sigma(sp, w) * w, limit, 10 * limit * (40 / w) * (40 / w));
    }
}

// The clean limit's D delta(w), weight D/2 on w >= 0, is D/(pi w) exactly;
// with it sigma_2(0) is infinite, said as NaN; without it 0.
TEST(Optics, CleanLimitDrudePart)
{
    optics::Spectrum sp;
    sp.x = optics::internal_grid(0.05, 0.05, 4, 10);
    sp.re.assign(sp.x.size(), 0.0);
    sp.delta_half = 0.5 * 0.7;
    for (const double w : {0.01, 0.3, 2.0}) EXPECT_NEAR(optics::im_sigma(sp, w), 0.7 / (M_PI * w), 1e-15 / w);
    EXPECT_TRUE(std::isnan(optics::im_sigma(sp, 0)));
    sp.delta_half = 0;
    EXPECT_EQ(optics::im_sigma(sp, 0), 0);
}

// At a node the two segments' logarithms cancel: the value there is the
// limit from either side.
TEST(Optics, TransformIsContinuousThroughANode)
{
    const optics::Spectrum sp = sampled(0.05, 10, 40);
    for (const std::size_t j : {std::size_t{1}, std::size_t{7}, std::size_t{100}, sp.x.size() / 2}) {
        SCOPED_TRACE(j);
        const double at = optics::im_sigma(sp, sp.x[j]);
        EXPECT_TRUE(std::isfinite(at));
        for (const double d : {-1e-9, 1e-9}) EXPECT_NEAR(optics::im_sigma(sp, sp.x[j] + d), at, 1e-6 * std::abs(at) + 1e-9);
    }
}

// The grid's steps: s/8 at 0, growing, the band's step through the band,
// then a tenth more each node; it reaches the requested end.
TEST(Optics, InternalGridSteps)
{
    const d_vector x = optics::internal_grid(1e-4, 0.02, 12.5, 25);
    EXPECT_EQ(x.front(), 0);
    EXPECT_DOUBLE_EQ(x[1], 1e-4 / 8);
    EXPECT_GE(x.back(), 25);
    EXPECT_LT(x.size(), 12.5 / 0.02 + 100);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double h = x[i + 1] - x[i];
        if (x[i] < 12.5) EXPECT_LE(h, 0.02 + 1e-15);
        else EXPECT_GT(h, 0.02);
    }
}

// 4 pi e^2/(a E) by hand from e^2/(4 pi eps0) = 14.3996454784 eV A: at
// a = 3 A, E = 0.5 eV, spin factor 2; sigma in S/cm from e^2/hbar; eps, n,
// kappa and R by the textbook's real formulas.
TEST(Optics, UnitsAndConstantsByHand)
{
    Parameters p{0, 1, 2, 11, 8, 0.05, 0, false, 0, 10};
    p.lattice_constant = 3;
    p.energy_unit = 0.5;
    p.spin_factor = 2;
    const double scale = 4 * M_PI * 14.3996454784 / (3 * 0.5) * 2;
    EXPECT_NEAR(transport::dielectric_scale(p), scale, 1e-6 * scale);
    EXPECT_NEAR(transport::siemens_per_cm(p, 0.01), 0.01 * 2.434135e-4 / 3e-8 * 2, 1e-9);

    const cx sigma(0.01, 0.02);
    const double w = 0.5, eps_inf = 4;
    const optics::Constants c = optics::constants(sigma, w, eps_inf, scale);
    const double e1 = eps_inf - scale * 0.02 / w, e2 = scale * 0.01 / w;
    EXPECT_NEAR(c.eps.real(), e1, 1e-12 * std::abs(e1));
    EXPECT_NEAR(c.eps.imag(), e2, 1e-12 * e2);
    const double m = std::hypot(e1, e2);
    const double n = std::sqrt((m + e1) / 2), kappa = std::sqrt((m - e1) / 2);
    EXPECT_NEAR(c.N.real(), n, 1e-12 * n);
    EXPECT_NEAR(c.N.imag(), kappa, 1e-12 * kappa);
    const double R = ((n - 1) * (n - 1) + kappa * kappa) / ((n + 1) * (n + 1) + kappa * kappa);
    EXPECT_NEAR(c.reflectivity, R, 1e-12);
    EXPECT_NEAR(c.loss, e2 / (m * m), 1e-12 * e2 / (m * m));
}

}  // namespace

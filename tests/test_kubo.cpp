// The Kubo kernel (kubo.h) at single points against the 2x2 matrices, for
// any d and vertex u (not only the lattice's), in every form the roads use;
// its vector widths against its scalar; and the per-set versions a hot loop
// is stamped into (simd.h).
#include <gtest/gtest.h>

#include <armadillo>

#include <cmath>
#include <cstring>
#include <string>

#include "kubo.h"
#include "simd.h"

namespace {

struct Vec3 {
    double x, y, z;
};

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

arma::cx_mat along(const Vec3& v)
{
    const cx_dl i(0, 1);
    arma::cx_mat m(2, 2);
    m(0, 0) = v.z;
    m(1, 1) = -v.z;
    m(0, 1) = v.x - i * v.y;
    m(1, 0) = v.x + i * v.y;
    return m;
}

// A = i (G - G^dagger), G = (zeta - d.s)^-1.
arma::cx_mat spectral(cx_dl zeta, const Vec3& d)
{
    const arma::cx_mat G = arma::inv(zeta * arma::eye<arma::cx_mat>(2, 2) - along(d));
    return cx_dl(0, 1) * (G - G.t());
}

// The band projectors (1 + s d.s / |d|) / 2.
arma::cx_mat projector(int s, const Vec3& d)
{
    const double n = std::sqrt(dot(d, d));
    return 0.5 * (arma::eye<arma::cx_mat>(2, 2) + (s / n) * along(d));
}

double band(int s, cx_dl zeta, const Vec3& d)
{
    const double x = zeta.real() - s * std::sqrt(dot(d, d));
    return 2 * zeta.imag() / (x * x + zeta.imag() * zeta.imag());
}

struct Case {
    const char* what;
    Resolvents z;
    Vec3 d, u;
};

const Case cases[] = {
    {"vertex along z", {0.3, 0.05, 0.9, 0.08}, {0.4, -1.1, 0.7}, {0, 0, 1.3}},
    {"vertex in the xz plane, p_e < 0", {-0.7, 0.02, 1.4, 0.2}, {2.1, 0.3, -1.7}, {1.2, 0, -0.8}},
    {"on the peak |d| = p, w = 0", {0.5, 1e-3, 0.5, 1e-3}, {0.3, 0.4, 0}, {0.6, -0.2, 0.9}},
    {"next to a Weyl node", {0.2, 0.1, -0.3, 0.15}, {1e-4, 2e-4, -1e-4}, {0.5, 0.9, 1.1}},
    {"near the band top", {5.8, 0.3, -5.9, 0.4}, {2, -2, -5.3}, {-1.5, 0.4, 0.7}},
};

// Every form of a point's term and of its band parts gives the matrices'
// trace: the denominator in r and in eps, a = 1 left out with b scaled, the
// products with b/r given or from b with the division folded in, and the
// halves.
TEST(KuboKernel, EveryFormGivesTheMatrixTrace)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const cx_dl ze(c.z.pe, c.z.qe), zw(c.z.pw, c.z.qw);
        const arma::cx_mat U = along(c.u);
        const double total = std::real(arma::trace(U * spectral(ze, c.d) * U * spectral(zw, c.d)));
        double intra = 0, inter = 0;
        for (int s : {1, -1})
            for (int t : {1, -1}) {
                const double T = std::real(arma::trace(U * projector(s, c.d) * U * projector(t, c.d)));
                (s == t ? intra : inter) += band(s, ze, c.d) * band(t, zw, c.d) * T;
            }
        ASSERT_GT(total, 0);
        ASSERT_NEAR(intra + inter, total, 1e-12 * total);  // the reference's own split

        const double r = dot(c.d, c.d), eps = std::sqrt(r);
        const double a = dot(c.u, c.u) / 4, b = dot(c.u, c.d) * dot(c.u, c.d) / 2 - a * r;
        const double q32 = 32 * c.z.qe * c.z.qw, q16 = 16 * c.z.qe * c.z.qw, tol = 1e-12 * total;
        const kubo::Point p = kubo::point(c.z);
        double den_r, den_eps;
        kubo::Denominator<double, kubo::InR>(p, r, kubo::in_r).get(den_r, p);
        kubo::Denominator<double, kubo::AtEps<double>>(p, r, kubo::at_eps(eps)).get(den_eps, p);
        const double den = std::norm(ze * ze - r) * std::norm(zw * zw - r);
        EXPECT_NEAR(den_r, den, 1e-12 * den);
        EXPECT_NEAR(den_eps, den, 1e-12 * den);
        const auto check = [&](const auto& D) {
            double weighted = 0, plain = 0, unit_a = 0;
            kubo::add(weighted, p, r, D, a, b, 0.25);
            kubo::add(plain, p, r, D, a, b, kubo::one);
            kubo::add(unit_a, p, r, D, kubo::one, b / a, 1.0);
            EXPECT_NEAR(q32 * weighted, 0.25 * total, 0.25 * tol);
            EXPECT_NEAR(q32 * plain, total, tol);
            EXPECT_NEAR(q32 * a * unit_a, total, tol);

            double given_in = 0, given_out = 0, of_b_in = 0, of_b_out = 0, X = 0, Y = 0;
            kubo::add_parts(given_in, given_out, p, r, D, a, b / r, 1.0);
            kubo::add_parts_of_b(of_b_in, of_b_out, p, r, D, b / a, 1.0);
            kubo::add_halves(X, Y, p, r, D, a, b / r);
            EXPECT_NEAR(q16 * given_in, intra, tol);
            EXPECT_NEAR(q16 * given_out, inter, tol);
            EXPECT_NEAR(q16 * a * of_b_in, intra, tol);
            EXPECT_NEAR(q16 * a * of_b_out, inter, tol);
            EXPECT_NEAR(q16 * (X + Y), intra, tol);
            EXPECT_NEAR(q16 * (X - Y), inter, tol);
            EXPECT_NEAR(q32 * X, total, tol);
        };
        {
            SCOPED_TRACE("denominator in r");
            check(kubo::in_r);
        }
        {
            SCOPED_TRACE("denominator in eps");
            check(kubo::at_eps(eps));
        }
    }
}

// At a Weyl node (d = 0, so b = 0) the bands are degenerate: every form of
// the split gives each part half of the unsplit term, also at the rounding
// residue r < node_r that the grid leaves there.
TEST(KuboKernel, AWeylNodeIsSharedEquallyByTheParts)
{
    const kubo::Point p = kubo::point({0.3, 0.05, -0.2, 0.08});
    for (const double r : {0.0, 1e-31}) {
        SCOPED_TRACE(r);
        const double a = 0.7, b = 0;
        double total = 0, in1 = 0, out1 = 0, in2 = 0, out2 = 0, X = 0, Y = 0;
        kubo::add(total, p, r, kubo::in_r, a, b, kubo::one);
        kubo::add_parts(in1, out1, p, r, kubo::in_r, a, kubo::over_r(b, r), 1.0);
        kubo::add_parts_of_b(in2, out2, p, r, kubo::in_r, b, 1.0);
        kubo::add_halves(X, Y, p, r, kubo::in_r, a, kubo::over_r(b, r));
        ASSERT_GT(total, 0);
        EXPECT_NEAR(in1, out1, 1e-14 * total);
        EXPECT_NEAR(in2, out2, 1e-14 * total);
        EXPECT_NEAR(X + Y, X - Y, 1e-14 * total);
        EXPECT_NEAR(in1 + out1, 2 * total, 1e-14 * total);
        EXPECT_NEAR(a * (in2 + out2), 2 * total, 1e-14 * total);
        EXPECT_NEAR(X, total, 1e-14 * total);
    }
}

// The kernel in vectors of V: lane l of every result the scalar kernel's
// bits for point l, the roads' promise that the instruction set changes no
// bit (the widest set runs here even where the machine lacks it).
template <class V>
void expect_scalar_bits(const kubo::Point& p, const double (&r)[8], const double (&a)[8],
                        const double (&b)[8], const double (&w)[8])
{
    constexpr int W = sizeof(V) / sizeof(double);
    for (int g = 0; g < 8; g += W) {
        V rv, av, bv, wv, ev, den, den_eps, c;
        V sum = {}, in = {}, out = {}, in_b = {}, out_b = {}, X = {}, Y = {};
        simd::load(rv, r + g);
        simd::load(av, a + g);
        simd::load(bv, b + g);
        simd::load(wv, w + g);
        for (int l = 0; l < W; ++l) ev[l] = std::sqrt(r[g + l]);
        kubo::Denominator<V, kubo::InR>(p, rv, kubo::in_r).get(den, p);
        kubo::Denominator<V, kubo::AtEps<V>>(p, rv, kubo::at_eps(ev)).get(den_eps, p);
        kubo::over_r(c, bv, rv);
        kubo::add(sum, p, rv, kubo::in_r, av, bv, wv);
        kubo::add_parts(in, out, p, rv, kubo::at_eps(ev), av, c, wv);
        kubo::add_parts_of_b(in_b, out_b, p, rv, kubo::in_r, bv, wv);
        kubo::add_halves(X, Y, p, rv, kubo::in_r, av, c);
        for (int l = 0; l < W; ++l) {
            const int k = g + l;
            double d1, d2, s = 0, i1 = 0, o1 = 0, i2 = 0, o2 = 0, x1 = 0, y1 = 0;
            kubo::Denominator<double, kubo::InR>(p, r[k], kubo::in_r).get(d1, p);
            const double e = std::sqrt(r[k]);
            kubo::Denominator<double, kubo::AtEps<double>>(p, r[k], kubo::at_eps(e)).get(d2, p);
            const double ck = kubo::over_r(b[k], r[k]);
            kubo::add(s, p, r[k], kubo::in_r, a[k], b[k], w[k]);
            kubo::add_parts(i1, o1, p, r[k], kubo::at_eps(e), a[k], ck, w[k]);
            kubo::add_parts_of_b(i2, o2, p, r[k], kubo::in_r, b[k], w[k]);
            kubo::add_halves(x1, y1, p, r[k], kubo::in_r, a[k], ck);
            const double got[] = {den[l], den_eps[l], c[l],     sum[l], in[l],
                                  out[l], in_b[l],    out_b[l], X[l],   Y[l]};
            const double want[] = {d1, d2, ck, s, i1, o1, i2, o2, x1, y1};
            EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << "width " << W << ", point " << k;
        }
    }
}

TEST(KuboKernel, EveryVectorWidthGivesTheScalarBits)
{
    const kubo::Point p = kubo::point({0.37, 0.011, -1.29, 0.053});
    // A node (r = 0) and its rounding residue (r < node_r), points on and
    // near both peaks, the band top.
    const double r[8] = {0, 1e-25, 0.1369, 0.2, 1.6641, 2.5, 17.3, 36};
    const double a[8] = {0.3, 1, 0.7, 0.01, 1, 0.45, 0.2, 0.9};
    const double b[8] = {0, -2e-35, 0.05, -0.3, 0.8, 1.7, -4.1, 2.2};
    const double w[8] = {1, 0.5, 0.25, 2, 0.125, 1, 3, 0.75};
    expect_scalar_bits<simd::v2d>(p, r, a, b, w);
    expect_scalar_bits<simd::v4d>(p, r, a, b, w);
    expect_scalar_bits<simd::v8d>(p, r, a, b, w);
}

template <class V>
OPTCOND_BODY int width_body()
{
    return sizeof(V) / sizeof(double);
}

OPTCOND_VERSIONS(int, width, (), width_body<V>())

// Each version of a loop is its set's width, and the one picked the active
// set's.
TEST(Dispatch, EachVersionHasItsSetsWidthAndTheActiveOneIsPicked)
{
    const std::string set = simd::active_name();
#if !OPTCOND_DISPATCH && defined(__AVX512F__)
    const int native = 8;
#elif !OPTCOND_DISPATCH && defined(__AVX2__)
    const int native = 4;
#else
    const int native = 2;
#endif
    const int want = set == "avx512" ? 8 : set == "avx2" ? 4 : set == "native" ? native : 2;
    EXPECT_EQ(OPTCOND_PICK(width)(), want) << set;
    EXPECT_EQ(width_generic(), 2);
    if (want >= 4) {
        EXPECT_EQ(width_avx2(), 4);
    }
    if (want == 8) {
        EXPECT_EQ(width_avx512(), 8);
    }
}

}  // namespace

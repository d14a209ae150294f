// How small a tolerance the adaptive energy integral meets in double
// precision: the refinement of quadrature::Adaptive on the Kubo-like model
// integrand of tests/test_quadrature.cpp (Lorentzians of width q at the band
// edges and the node, their products, a growing background) at ten (beta, q,
// mu, w), against references in long double (the thermal weight and the
// integrand in long double, 30-point Gauss-Legendre on pieces of q/10 and a
// quarter of 1/beta over +-80/beta, summed compensated). Per tol: how many
// cases meet it, how many have their estimate bound the true error, the
// largest true error and estimate in units of tol, the most points. Behind
// optcond::smallest_tol. Seconds:
//   build/bench/adaptive_floor
#include <boost/math/quadrature/gauss.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quadrature.h"

namespace {

template <class R>
struct Shape {
    R q, mu;
    R operator()(R e, R w) const
    {
        const auto L = [&](R x) { return q / (x * x + q * q); };
        return L(e + mu) * L(e + mu + w) * q + R(0.3) * L(e + mu + R(0.5) * w) +
               R(0.05) * (1 + e * e) + R(0.2) * L(e + mu - R(0.8)) * L(e + w + mu - R(0.8)) * q;
    }
};

struct Case {
    double beta, q, mu, w;
};

long double weight(long double beta, long double e, long double w)
{
    if (w == 0) {
        const long double c = std::cosh(0.5L * beta * e);
        return beta / (4 * c * c);
    }
    const auto nF = [&](long double x) { return 1.0L / (std::exp(beta * x) + 1.0L); };
    return (nF(e) - nF(e + w)) / w;
}

long double reference(const Case& c)
{
    const Shape<long double> T{c.q, c.mu};
    const auto f = [&](long double e) { return weight(c.beta, e, c.w) * T(e, c.w); };
    const long double lo = std::min(0.0, -c.w) - 80 / c.beta, hi = std::max(0.0, -c.w) + 80 / c.beta;
    const long n = static_cast<long>(std::ceil((hi - lo) / std::min(0.1 * c.q, 0.25 / c.beta)));
    long double sum = 0, lost = 0;  // Kahan
    for (long i = 0; i < n; ++i) {
        const long double a = lo + (hi - lo) * i / n, b = lo + (hi - lo) * (i + 1) / n;
        const long double y = boost::math::quadrature::gauss<long double, 30>::integrate(f, a, b) - lost;
        const long double t = sum + y;
        lost = (t - sum) - y;
        sum = t;
    }
    return sum;
}

}  // namespace

int main()
{
    // The cases of the adaptive integral's tests: beta 2 .. 500, q 0.003 ..
    // 0.5, mu -1 .. 1, w 0 to many widths, and w < 0.
    const Case cases[] = {{2, 0.3, 0.4, 0},        {2.42, 0.0653, 0.43, 0}, {20, 0.05, 0.3, 0.6},
                          {20, 0.003, 0, 0.02},    {217, 0.236, -0.181, 0}, {500, 0.01, -1, 2.5},
                          {500, 0.5, 0.2, 0.004},  {50, 0.02, 1, -1.3},     {5, 0.003, -0.4, 3},
                          {360, 0.003, 0.05, 0.1}};
    constexpr int n = sizeof cases / sizeof cases[0];
    long double exact[n];
    for (int i = 0; i < n; ++i) exact[i] = reference(cases[i]);
    std::printf("# tol  met  bounded  worst_error/tol  worst_estimate/tol  most_points\n");
    for (const double tol : {1e-8, 1e-10, 1e-12, 1e-13, 3e-14, 1e-14, 3e-15, 1e-15, 1e-16}) {
        int met = 0, bounded = 0;
        double worst = 0, worst_estimate = 0;
        std::size_t most = 0;
        for (int i = 0; i < n; ++i) {
            const Case& c = cases[i];
            const Shape<double> T{c.q, c.mu};
            quadrature::Adaptive plan({c.beta, c.mu, c.w, c.q, tol});
            while (!plan.finished()) {
                d_vector values;
                for (const double e : plan.energies()) values.push_back(T(e, c.w));
                plan.take(ChannelValues(Channels(), values.size(), values));
            }
            const quadrature::Integral r = plan.result();
            const double scale = std::max(std::abs(r.sigma), quadrature::sigma_floor);
            const double error = static_cast<double>(std::abs(r.sigma - exact[i]));
            met += r.reached;
            bounded += error <= r.error;
            worst = std::max(worst, error / scale / tol);
            worst_estimate = std::max(worst_estimate, r.error / scale / tol);
            most = std::max(most, r.points);
        }
        std::printf("%-6g %2d/%d  %2d/%d  %15.3g  %18.3g  %11zu\n", tol, met, n, bounded, n, worst,
                    worst_estimate, most);
    }
}

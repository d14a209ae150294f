/*
 * Builds uniform grids, integrates equally spaced samples and weights Kubo traces with Fermi
 * factors. Single occupations and their differences go through one clamped helper, so they cut off
 * at the same place, while the derivative applies its own test. The functions share no state, so
 * calls may come in any order.
 */
#include "tools.h"

#include <cmath>

d_vector linspace(double start, double end, int count, bool endpoint)
{
    // Taken first because with endpoint set the divisor below would be 0.
    if (count == 1) return {start};
    if (start == end) return {end};
    d_vector grid;
    // A negative count fails here with std::length_error ("vector::reserve").
    grid.reserve(count);
    // With the end included, count points span count - 1 steps: 0 to 1 with count 5 steps by 1/4;
    // without it by 1/5, stopping at 0.8.
    const double d = endpoint ? count - 1 : count;
    for (int i = 0; i < count; ++i) grid.push_back((end - start) * i / d + start);
    return grid;
}

double simpson(const d_vector& y, std::size_t first, std::size_t intervals, std::size_t stride,
               double h, SimpsonOrder order)
{
    const std::size_t last = first + intervals;
    double odd = 0, even = 0;
    // For four intervals and stride 1, odd collects y[1] and y[3], even collects y[2]; both ends
    // stay out.
    for (std::size_t i = first + stride; i < last; i += 2 * stride) odd += y[i];
    for (std::size_t i = first + 2 * stride; i < last; i += 2 * stride) even += y[i];
    const double weighted = order == SimpsonOrder::integral ? (2 * even + y[first]) + 4 * odd + y[last]
                                                            : y[first] + 4 * odd + 2 * even + y[last];
    return weighted * (stride * h) / 3;
}

double simps(d_vector y, d_vector x)
{
    const int N = static_cast<int>(y.size());
    if (N < 2 || x.empty()) return 0;
    const double h = (x.back() - x.front()) / (N - 1);
    if (N == 2) return (y[0] + y[1]) * h / 2;
    if (N % 2 == 1) return simpson(y, 0, N - 1, 1, h, SimpsonOrder::integral);
    // Even count: Simpson up to sample N-4, Simpson's 3/8 rule on the last
    // three intervals; both parts are exact for cubics.
    const double tail = (y[N - 4] + 3 * y[N - 3] + 3 * y[N - 2] + y[N - 1]) * 3 * h / 8;
    return (N > 4 ? simpson(y, 0, N - 4, 1, h, SimpsonOrder::integral) : 0.0) + tail;
}

void get_boundary(double beta, double w, double& lower, double& upper, double cut)
{
    const double d = cut / beta;
    if (w > 0) {
        // At beta 10, cut 10 and w 0.5 the window runs from -1.5 to 1.
        lower = -w - d;
        upper = d;
    } else {
        lower = -cut / beta;
        upper = d - w;
    }
}

namespace {

double fermi(double x)
{
    if (x > 10) return 0;
    if (x < -10) return 1;
    return 1 / (std::exp(x) + 1);
}

}  // namespace

double nF(double beta, double e)
{
    return fermi(beta * e);
}

double dnFdw(double beta, double e)
{
    if (std::abs(beta * e) > 10) return 0;
    const double t = (beta * 0.5) * e;
    return beta / ((std::cosh(t) * 4) * std::cosh(t));
}

double diff_nF(double beta, double e, double w)
{
    const double f1 = fermi(beta * e);
    const double f2 = fermi((e + w) * beta);
    // w must not be 0 here; sigmaDC covers that limit with dnFdw.
    return (f1 - f2) / w;
}

d_vector sigmaDC(model m, d_vector E, d_vector K)
{
    d_vector result(E.size(), 0.0);
    for (std::size_t i = 0; i < E.size(); ++i)
        result[i] = Trace_integrande(m, E[i], 0.0, K) * dnFdw(m.beta, E[i]);
    return result;
}

d_vector sigmaAC(model m, double w, d_vector E, d_vector K)
{
    d_vector result(E.size(), 0.0);
    for (std::size_t i = 0; i < E.size(); ++i)
        result[i] = Trace_integrande(m, E[i], w, K) * diff_nF(m.beta, E[i], w);
    return result;
}

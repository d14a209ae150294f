#include "fermi.h"

#include <algorithm>
#include <cmath>

namespace thermal {

double weight(double beta, double e, double w)
{
    const double d = std::abs(0.5 * beta * w), s = std::abs(0.5 * beta * (2 * e + w));
    const double m = std::max(s, d);
    // sinh(d)/d scaled by exp(-d): (1 - exp(-2d)) / (2d), 1 at d = 0.
    const double shape = d > 0 ? -std::expm1(-2 * d) / (2 * d) : 1.0;
    const double denominator =
        std::exp(s - m) + std::exp(-s - m) + std::exp(d - m) + std::exp(-d - m);
    return beta * shape * std::exp(d - m) / denominator;
}

namespace {

// (1/(beta w)) ln[(1 + exp(-x)) / (1 + exp(-x - beta w))] for w > 0 and its
// limit nF at w = 0, where x = beta b: the weight of g above b.
double upper_tail(double x, double bw)
{
    if (bw == 0) return x > 0 ? std::exp(-x) / (1 + std::exp(-x)) : 1 / (1 + std::exp(x));
    // ln(1 + exp(-x)) - ln(1 + exp(-x - bw)) = log1p(exp(-x) (1 - exp(-bw)) / (1 + exp(-x - bw))),
    // with the exponentials of large -x taken out where they would overflow.
    if (x >= 0) {
        const double ex = std::exp(-x), exb = std::exp(-x - bw);
        return std::log1p(ex * -std::expm1(-bw) / (1 + exb)) / bw;
    }
    // x < 0: ln(1 + e^-x) = -x + ln(1 + e^x); likewise for x + bw when negative.
    const double y = x + bw;
    const double lower_term = y >= 0 ? std::log1p(std::exp(-y)) : -y + std::log1p(std::exp(y));
    return (-x + std::log1p(std::exp(x)) - lower_term) / bw;
}

}  // namespace

double weight_above(double beta, double b, double w)
{
    // g(e, w) = g(e + w, -w): a negative w is the positive one shifted by w.
    if (w < 0) return weight_above(beta, b + w, -w);
    return upper_tail(beta * b, beta * w);
}

double weight_below(double beta, double a, double w)
{
    // g(e, w) = g(-e - w, w): the lower tail is the upper one reflected.
    if (w < 0) return weight_below(beta, a + w, -w);
    return upper_tail(-beta * (a + w), beta * w);
}

double reach(double tol)
{
    return std::log(1e4 / tol);
}

}  // namespace thermal

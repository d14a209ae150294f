// Gauss-Legendre rules of a fixed even number of points on [-1, 1], in
// ascending order, from Boost's half rule (abscissae >= 0; tabulated for
// some N, computed for the others): exact for polynomials of degree 2N - 1. Built once per N, on first use, on a
// thread of its own (x87.h).
#pragma once

#include <array>
#include <boost/math/quadrature/gauss.hpp>

#include "x87.h"

namespace gauss_legendre {

template <int N>
struct Rule {
    static_assert(N % 2 == 0, "the full rule is built from Boost's half of an even rule");
    std::array<double, N> x, w;
    Rule()
    {
        const auto& a = boost::math::quadrature::gauss<double, N>::abscissa();
        const auto& b = boost::math::quadrature::gauss<double, N>::weights();
        const int half = N / 2;
        for (int i = 0; i < half; ++i) {
            x[half - 1 - i] = -a[i];
            w[half - 1 - i] = b[i];
            x[half + i] = a[i];
            w[half + i] = b[i];
        }
    }
};

template <int N>
const Rule<N>& rule()
{
    static const Rule<N> r = x87::on_own_thread([] { return Rule<N>(); });
    return r;
}

}  // namespace gauss_legendre

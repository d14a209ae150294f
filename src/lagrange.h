// Lagrange interpolation on integer nodes o_0 .. o_(N-1), offsets from the
// node left of the point: at n + t the node n + o_k has the weight
//
//   L_k(t) = prod_(m != k) (t - o_m) / prod_(m != k) (o_k - o_m).
//
// Two forms of the same weights: the monomial coefficients, for a polynomial
// stored per cell or evaluated by Horner's rule, and the product itself,
// evaluated at a point. They round differently: each caller keeps its form.
#pragma once

#include <array>
#include <cstddef>

#include "simd.h"

namespace lagrange {

template <std::size_t N>
using Offsets = std::array<int, N>;

// The cubic stencil of a point in the cell [n, n + 1]: nodes n - 1 .. n + 2.
constexpr Offsets<4> cubic = {-1, 0, 1, 2};

// prod_(m != k) (o_k - o_m), an integer held exactly.
template <std::size_t N>
constexpr double denominator(const Offsets<N>& o, std::size_t k)
{
    double d = 1;
    for (std::size_t m = 0; m < N; ++m)
        if (m != k) d *= o[k] - o[m];
    return d;
}

// Row k: the coefficients of t^0 .. t^(N-1) in L_k(t). The numerators are
// integers, so each coefficient is one rounding of its exact value; a zero
// is +0.
template <std::size_t N>
constexpr std::array<std::array<double, N>, N> coefficients(const Offsets<N>& o)
{
    std::array<std::array<double, N>, N> basis{};
    for (std::size_t k = 0; k < N; ++k) {
        std::array<double, N> c{};
        c[0] = 1;
        for (std::size_t m = 0; m < N; ++m) {
            if (m == k) continue;
            // c *= (t - o_m)
            for (std::size_t p = N - 1; p >= 1; --p) c[p] = c[p - 1] - o[m] * c[p];
            c[0] *= -o[m];
        }
        const double d = denominator(o, k);
        for (std::size_t p = 0; p < N; ++p) basis[k][p] = c[p] / d + 0.0;
    }
    return basis;
}

// w = L_k(t) as the product, factors in the order of the nodes, for t of
// any type with double arithmetic (a vector of lanes too: inlined into the
// caller's instruction set, the result written out as the vector bodies of
// simd.h do).
template <std::size_t N, class T>
OPTCOND_BODY void weight(T& w, const Offsets<N>& o, std::size_t k, const T& t)
{
    const std::size_t first = k == 0 ? 1 : 0;
    T p = t - static_cast<double>(o[first]);
    for (std::size_t m = first + 1; m < N; ++m)
        if (m != k) p = p * (t - static_cast<double>(o[m]));
    w = p / denominator(o, k);
}

// sum = sum_k v_k L_k(t), added in the order of the nodes.
template <std::size_t N, class T>
OPTCOND_BODY void interpolate(T& sum, const Offsets<N>& o, const std::array<T, N>& v, const T& t)
{
    T w;
    weight(w, o, 0, t);
    sum = v[0] * w;
    for (std::size_t k = 1; k < N; ++k) {
        weight(w, o, k, t);
        sum = sum + v[k] * w;
    }
}

}  // namespace lagrange

// The Kubo kernel: what one momentum point (or one node of a density, or one
// point of an eps-integral) adds to the trace, written once for every road.
//
// With zeta = omega + mu + i eta - Sigma = p + i q at the energies e and
// e + w, the weights a, b of the component (component.h) and r = |d|^2 =
// eps^2, a point adds
//
//   Tr[(u.s) A_e (u.s) A_w] = 32 q_e q_w (a E + 4 p_e p_w b) / (|D_e|^2 |D_w|^2),
//   E = (|zeta_e|^2 + r)(|zeta_w|^2 + r),
//   |D|^2 = (p^2 - q^2 - r)^2 + 4 p^2 q^2 = ((p - eps)^2 + q^2)((p + eps)^2 + q^2),
//
// and its band parts, with F = 4 p_e p_w r,
//
//   intra = 16 q_e q_w (a + b/r)(E + F) / (|D_e|^2 |D_w|^2),
//   inter = 16 q_e q_w (a - b/r)(E - F) / (|D_e|^2 |D_w|^2).
//
// The factors 32 q_e q_w and 16 q_e q_w stay outside the sums (the caller's).
//
// Each function is a template over the vector type, double or simd.h's v2d,
// v4d, v8d (lanes are independent points), inlined into the hot loops, with
// vectors passed by reference (no vector crosses a call). The roads
// evaluate the formula in orders of their own, each kept to the bit (the
// loops are compiled without contraction): the denominator in r (the grid
// roads) or factored in eps (the continuum road); a weight per point or none,
// a = 1 left out (`one`: no multiplication, not a multiplication by 1); the
// band parts as the products above or as the halves X = (a E + c F)/|D|^2,
// Y = (a F + c E)/|D|^2 with c = b/r, intra and inter 16 q_e q_w (X +- Y).
#pragma once

#include <type_traits>

#include "component.h"
#include "simd.h"
#include "types.h"

namespace kubo {

// The terms of the trace that depend on the energy point alone: C = p^2 -
// q^2, Y2 = 4 p^2 q^2 and R2 = |zeta|^2 at e and e + w, P4 = 4 p_e p_w, and
// for the denominator in eps p and q^2.
struct Point {
    double Ce, Ye2, Re2, Cw, Yw2, Rw2, P4;
    double pe, qe2, pw, qw2;
};

inline Point point(const Resolvents& z)
{
    const double pe = z.pe, qe = z.qe, pw = z.pw, qw = z.qw;
    return {pe * pe - qe * qe, 4 * pe * pe * qe * qe, pe * pe + qe * qe,
            pw * pw - qw * qw, 4 * pw * pw * qw * qw, pw * pw + qw * qw, 4 * pe * pw,
            pe, qe * qe, pw, qw * qw};
}

// A factor 1 left out of a product.
struct One {};
constexpr One one{};
template <class T>
constexpr bool is_one = std::is_same_v<T, One>;

// The two forms of the denominator |D_e|^2 |D_w|^2 a term takes: in r (the
// grid roads, `in_r`) as (X^2 + Y^2) with X = p^2 - q^2 - r, or at eps (the
// continuum road, `at_eps(eps)`) as |zeta - eps|^2 |zeta + eps|^2, with no
// cancellation near the peak eps = |p|. A term takes X, or the factors at
// e and e + w, when it starts and their product where it divides.
struct InR {};
constexpr InR in_r{};

template <class V>
struct AtEps {
    const V& eps;
};

template <class V>
OPTCOND_BODY AtEps<V> at_eps(const V& eps)
{
    return {eps};
}

template <class V, class Form>
struct Denominator;

template <class V>
struct Denominator<V, InR> {
    V Xe, Xw;
    OPTCOND_BODY Denominator(const Point& p, const V& r, InR) : Xe(p.Ce - r), Xw(p.Cw - r) {}
    OPTCOND_BODY void get(V& den, const Point& p) const { den = (Xe * Xe + p.Ye2) * (Xw * Xw + p.Yw2); }
};

template <class V>
struct Denominator<V, AtEps<V>> {
    V De, Dw;
    OPTCOND_BODY Denominator(const Point& p, const V&, const AtEps<V>& at)
        : De(((p.pe - at.eps) * (p.pe - at.eps) + p.qe2) * ((p.pe + at.eps) * (p.pe + at.eps) + p.qe2)),
          Dw(((p.pw - at.eps) * (p.pw - at.eps) + p.qw2) * ((p.pw + at.eps) * (p.pw + at.eps) + p.qw2))
    {
    }
    OPTCOND_BODY void get(V& den, const Point&) const { den = De * Dw; }
};

// E = (|zeta_e|^2 + r)(|zeta_w|^2 + r).
template <class V>
OPTCOND_BODY void energies(V& E, const Point& p, const V& r)
{
    E = (p.Re2 + r) * (p.Rw2 + r);
}

// The numerator w (a E + P4 b), a and w either values or `one`.
template <class V, class A, class W>
OPTCOND_BODY void numerator(V& num, const Point& p, const V& r, const A& a, const V& b, const W& w)
{
    V E;
    energies(E, p, r);
    if constexpr (is_one<A>) num = E + p.P4 * b;
    else num = a * E + p.P4 * b;
    if constexpr (!is_one<W>) num = w * num;
}

// sum += w (a E + P4 b) / den.
template <class V, class D, class A, class W>
OPTCOND_BODY void add(V& sum, const Point& p, const V& r, const D& d, const A& a, const V& b,
                      const W& w)
{
    const Denominator<V, D> D_of(p, r, d);
    V num, den;
    numerator(num, p, r, a, b, w);
    D_of.get(den, p);
    sum += num / den;
}

// intra += (A + B)(E + F) inv, inter += (A - B)(E - F) inv.
template <class V>
OPTCOND_BODY void products(V& intra, V& inter, const V& A, const V& B, const V& E, const V& F,
                           const V& inv)
{
    intra += (A + B) * (E + F) * inv;
    inter += (A - B) * (E - F) * inv;
}

// The band parts as products, c = b/r given:
//   intra += (a + c)(E + F) w / den,  inter += (a - c)(E - F) w / den.
template <class V, class D>
OPTCOND_BODY void add_parts(V& intra, V& inter, const Point& p, const V& r, const D& d, const V& a,
                            const V& c, const V& w)
{
    const Denominator<V, D> D_of(p, r, d);
    V E;
    energies(E, p, r);
    const V F = p.P4 * r;
    V den;
    D_of.get(den, p);
    const V inv = w / den;
    products(intra, inter, a, c, E, F, inv);
}

// The same for a = 1 from b itself, the division by r folded into the
// denominator's: with R = r, or 1 at a Weyl node (r < node_r, b = 0 there),
//   intra += (R + b)(E + F) w / (R den),  inter += (R - b)(E - F) w / (R den).
template <class V, class D>
OPTCOND_BODY void add_parts_of_b(V& intra, V& inter, const Point& p, const V& r, const D& d,
                                 const V& b, const V& w)
{
    const Denominator<V, D> D_of(p, r, d);
    const V R = r < node_r ? V{} + 1.0 : r;
    V E;
    energies(E, p, r);
    const V F = p.P4 * r;
    V den;
    D_of.get(den, p);
    const V inv = w / (R * den);
    products(intra, inter, R, b, E, F, inv);
}

// The band parts as halves, c = b/r:
//   X += (a E + c F) / den,  Y += (a F + c E) / den,
// multiplied by the reciprocal of den: one division for both. X is the
// unsplit sum's terms to rounding.
template <class V, class D>
OPTCOND_BODY void add_halves(V& X, V& Y, const Point& p, const V& r, const D& d, const V& a,
                             const V& c)
{
    const Denominator<V, D> D_of(p, r, d);
    V den;
    D_of.get(den, p);
    const V inv = 1 / den;
    V E;
    energies(E, p, r);
    const V F = p.P4 * r;
    X += (a * E + c * F) * inv;
    Y += (a * F + c * E) * inv;
}

// b/r for the band parts, 0 at r = 0: a Weyl node (b = 0 there) gives both
// parts the same share.
OPTCOND_BODY double over_r(double b, double r) { return r > 0 ? b / r : 0; }

template <class V>
OPTCOND_BODY void over_r(V& c, const V& b, const V& r)
{
    constexpr int W = sizeof(V) / sizeof(double);
    for (int l = 0; l < W; ++l) c[l] = over_r(b[l], r[l]);
}

}  // namespace kubo

// One axis of the periodic Nk grid reduced by its symmetries, as the
// density build and the f-sum rule's grid average walk it.
#pragma once

#include "component.h"
#include "simd.h"
#include "types.h"

// The values j of 0 .. Nk/2 (k -> 2 pi - k) with sin^2 k_j, 4 sin^2 k_j,
// 2 cos k_j, the multiplicity and twice it (the factor 2 of an in-plane pair
// x < y), padded by 7 copies of the last value at weight 0 so that rows can
// be read eight at a time. As a kz axis, plane j stands for plane[j] grid
// planes: on even Nk, k -> pi - k in all three axes pairs plane j with
// plane Nk/2 - j (the in-plane rows are mapped onto themselves), so only
// the planes j <= Nk/4 are distinct (distinct_planes).
struct HalfAxis {
    int R;  // Nk/2 + 1
    d_vector s4, c2, w2, s2, mult, plane;
    explicit HalfAxis(int Nk);
};

// The kz planes that stand for all: 0 .. Nk/2, or 0 .. Nk/4 on even Nk.
int distinct_planes(int Nk);

// The f-sum rule's weight f (sum_rule::weight) of grid points in vectors V,
// from the terms the walks over a HalfAxis make: d_xy^2, 2 (cos kx + cos ky)
// (cxy), 2 cos kz (cz2) and cc = cxy + cz2 = -d_z. For sigma_zz 2 cos kz d_z,
// for sigma_xx -d_xy^2/2 + (cos kx + cos ky) d_z. (An out-parameter, as
// simd::load: no vector crosses a call.)
template <Component C, class V>
OPTCOND_BODY void f_weight(V& f, const V& dxy2, const V& cxy, double cz2, const V& cc)
{
    if constexpr (C == Component::zz) f = -(cz2 * cc);
    else f = -0.5 * dxy2 - 0.5 * (cxy * cc);
}

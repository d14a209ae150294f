// One axis of the periodic Nk grid reduced by its symmetries, as the
// density build and the f-sum rule's grid average walk it.
#pragma once

#include "lattice.h"
#include "types.h"

// The values j of 0 .. Nk/2 (k -> 2 pi - k) with sin^2 k_j, 4 sin^2 k_j,
// 2 cos k_j, the multiplicity and twice it (the factor 2 of an in-plane pair
// x < y), padded by 7 copies of the last value at weight 0 so that rows can
// be read eight at a time; as a kz plane, the lattice's plane terms (lattice.h)
// 2 Z_j = 2 (tz cos k_j - mass), a_z = tz^2 sin^2 k_j and 2 tz cos k_j. As a
// kz axis, plane j stands for plane[j] grid planes: on even Nk and a lattice
// that pairs kz planes, k -> pi - k in all three axes pairs plane j with
// plane Nk/2 - j (the in-plane rows are mapped onto themselves), so only the
// planes j <= Nk/4 are distinct (distinct_planes). The walks take y >= x
// (kx <-> ky): a lattice without the mirrors or that swap is refused
// (std::logic_error).
struct HalfAxis {
    int R;  // Nk/2 + 1
    d_vector s4, c2, w2, s2, mult, plane;
    d_vector z2, za, zf;
    explicit HalfAxis(int Nk, const Lattice& lattice = Lattice::weyl());
};

// The kz planes that stand for all: 0 .. Nk/2, or 0 .. Nk/4 on even Nk when
// the lattice pairs them.
int distinct_planes(int Nk, const Lattice& lattice = Lattice::weyl());

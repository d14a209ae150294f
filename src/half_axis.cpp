/*
 * Tabulates the trigonometric and lattice terms of half an axis, with weights that let a walk over
 * the half count the whole periodic grid.
 */
#include "half_axis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "constants.h"
#include "tools.h"

HalfAxis::HalfAxis(int Nk, const Lattice& lattice)
{
    if (!lattice.mirrors_kz() || !lattice.mirrors_in_plane() || !lattice.swaps_kx_ky())
        throw std::logic_error("half axis: the reduced grid needs the lattice's mirrors and kx <-> ky");
    const d_vector K = linspace(0, optcond::two_pi, Nk, false);
    R = Nk / 2 + 1;
    for (int j = 0; j < R + 7; ++j) {
        const int i = std::min(j, R - 1);
        double s, c;
        sincos(K[i], &s, &c);
        // k = 0 and k = pi mirror onto themselves and count once: Nk = 8 gives 1, 2, 2, 2, 1.
        const double m = j >= R ? 0.0 : (i == 0 || 2 * i == Nk) ? 1.0 : 2.0;
        s2.push_back(s * s);
        s4.push_back(4 * (s * s));
        c2.push_back(2 * c);
        mult.push_back(m);
        w2.push_back(2 * m);
        z2.push_back(2 * lattice.plane(c));
        za.push_back(lattice.z_weight(s * s));
        zf.push_back(lattice.z_f(c));
    }
    plane = mult;
    // Nk = 8 gives planes 0, 1, 2 the weights 2, 4, 2. Later planes keep theirs, so a walk must
    // stop at distinct_planes.
    if (Nk % 2 == 0 && lattice.pairs_kz_planes())
        for (int j = 0; 4 * j < Nk; ++j) plane[j] += mult[Nk / 2 - j];
}

int distinct_planes(int Nk, const Lattice& lattice)
{
    return Nk % 2 == 0 && lattice.pairs_kz_planes() ? Nk / 4 + 1 : Nk / 2 + 1;
}

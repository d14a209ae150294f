/*
 * Tabulates the trigonometric factors and multiplicities of half an axis, then folds the
 * multiplicities again into plane weights when Nk is even.
 */
#include "half_axis.h"

#include <algorithm>
#include <cmath>

#include "constants.h"
#include "tools.h"

HalfAxis::HalfAxis(int Nk)
{
    const d_vector K = linspace(0, optcond::two_pi, Nk, false);
    R = Nk / 2 + 1;
    for (int j = 0; j < R + 7; ++j) {
        const int i = std::min(j, R - 1);
        double s, c;
        sincos(K[i], &s, &c);
        const double m = j >= R ? 0.0 : (i == 0 || 2 * i == Nk) ? 1.0 : 2.0;
        s2.push_back(s * s);
        s4.push_back(4 * (s * s));
        c2.push_back(2 * c);
        mult.push_back(m);
        w2.push_back(2 * m);
    }
    plane = mult;
    // The strict bound keeps a self-paired middle plane from counting twice: Nk = 8 gives 2, 4, 2,
    // summing to 8.
    if (Nk % 2 == 0)
        for (int j = 0; 4 * j < Nk; ++j) plane[j] += mult[Nk / 2 - j];
}

int distinct_planes(int Nk) { return Nk % 2 == 0 ? Nk / 4 + 1 : Nk / 2 + 1; }

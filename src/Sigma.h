// Tabulated local self-energy Sigma(omega) on a grid of real frequencies,
// evaluated by linear interpolation (real and imaginary parts separately).
#pragma once

#include <armadillo>
#include <cstdio>
#include <cstdlib>

#include "types.h"

class Sigma {
public:
    d_vector wgrid;    // real frequencies, strictly ascending for at()
    cd_vector S;       // S[k] = Sigma(wgrid[k])
    int npoints = 0;   // number of table points

    // Replaces the whole table by copies of the arguments.
    void mod_values(d_vector grid, cd_vector S);

    arma::vec convert_freq_to_arma();
    arma::vec convert_SR_to_arma();
    arma::vec convert_SI_to_arma();

    // Sigma at w; not-a-number outside [wgrid.front(), wgrid.back()].
    // Takes the grid as ascending and does not sort it.
    cx_dl at(double w);
    // Sigma at every query point, any order; the grid is sorted first.
    cd_vector interpolation(d_vector points);
};

// Defined here so that every unit including the header has its own copy.
inline void Sigma::mod_values(d_vector grid, cd_vector S)
{
    wgrid = grid;
    this->S = S;
    // Internal consistency check, kept in every build type.
    if (!(wgrid.size() == S.size())) {
        std::fprintf(stderr, "%s:%d: void Sigma::mod_values(d_vector, cd_vector): "
                             "Assertion `wgrid.size()==S.size()' failed.\n",
                     __FILE__, __LINE__);
        std::abort();
    }
    npoints = static_cast<int>(S.size());
}
